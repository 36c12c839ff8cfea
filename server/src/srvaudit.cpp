/*
** srvaudit.cpp - writing the audit trail.
*/
#include "srvaudit.h"

#include <ctype.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include "srvsql.h"
#include "srvstatements.h"

namespace qexsrv {

namespace {

constexpr size_t kTimeTextBytes = 32;
constexpr const char kDatePattern[] = "dddd-dd-dd";
constexpr const char kTimePattern[] = "dddd-dd-ddTdd:dd:ddZ";

bool fits(const std::string &text, const char *pattern) {
  size_t i = 0;
  for (; pattern[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (pattern[i] == 'd' ? isdigit(c) == 0 : c != static_cast<unsigned char>(pattern[i]))
      return false;
  }
  return i == text.size();
}

}  // namespace

std::string utcTime(long long seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) return "1970-01-01T00:00:00Z";
  char buf[kTimeTextBytes];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool validAuditTime(const std::string &text) {
  return fits(text, kDatePattern) || fits(text, kTimePattern);
}

std::string localUser() {
  struct passwd *pw = getpwuid(geteuid());
  if (pw == nullptr || pw->pw_name == nullptr || pw->pw_name[0] == '\0')
    return "uid" + std::to_string(static_cast<long long>(geteuid()));
  return pw->pw_name;
}

AuditRecord adminRecord(const char *action, const std::string &subject) {
  AuditRecord r;
  r.user = localUser();
  r.peer = kPeerLocal;
  r.action = action;
  r.subject = subject;
  r.outcome = kOutcomeOk;
  return r;
}

bool writeAudit(ServerState &st, const AuditRecord &r, std::string *error) {
  Stmt s(st.statements, sql::kAddAudit);
  s.bind(1, utcTime(static_cast<long long>(time(nullptr))));
  s.bind(2, r.user.empty() ? std::string("-") : r.user);
  s.bind(3, r.peer.empty() ? std::string(kPeerLocal) : r.peer);
  s.bind(4, r.action).bind(5, r.node).bind(6, r.product).bind(7, r.agent);
  s.bind(8, r.subject).bind(9, r.detail).bind(10, r.outcome).bind(11, r.msgid);
  if (s.run()) return true;
  if (error != nullptr) *error = s.error();
  return false;
}

void writeRefusal(ServerState &st, AuditRecord r) {
  r.outcome = kOutcomeRefused;
  std::string ignored;
  Transaction txn(st.statements);
  if (beginWrite(txn, &ignored) && writeAudit(st, r, &ignored)) commitWrite(txn, &ignored);
}

bool writePendingAudit(ServerState &st, std::string *error) {
  for (const AuditRecord &r : st.audit) {
    if (!writeAudit(st, r, error)) return false;
  }
  return true;
}

bool writeAuditAfterRollback(ServerState &st, std::string *error) {
  std::vector<AuditRecord> records;
  records.swap(st.audit);
  if (records.empty()) return true;
  Transaction txn(st.statements);
  if (!beginWrite(txn, error)) return false;
  for (AuditRecord &r : records) {
    if (r.outcome == kOutcomeOk) r.outcome = kOutcomeFailed;
    if (!writeAudit(st, r, error)) return false;
  }
  return commitWrite(txn, error);
}

}  // namespace qexsrv
