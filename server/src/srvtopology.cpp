/*
** srvtopology.cpp - changes to the node table made by the administrator.
*/
#include "srvtopology.h"

#include <ctype.h>

#include "qexcommon.h"
#include "srvaudit.h"
#include "srvsql.h"

namespace qexsrv {

namespace {

// Checks, adds, removes and flips the on/off-line flag of nodes in Q7SRV.INODESTS, where a node is
// its operating-system agent row and the other agents' rows point to it through THRUNODE. Entries
// pass the text checks before any SQL runs. Each change then works inside one write transaction
// and writes its audit record before the commit, so a failed audit write stops the change.
// Refusals are recorded outside that transaction. A false return carries an error text, while
// removal and the on/off switch report a missing node through their result and return true.
constexpr const char *kAddressPrefix = "tcp:";
constexpr int kIpv4Parts = 4;
constexpr int kMaxIpv4Part = 255;
constexpr long kMaxPort = 65535;
constexpr size_t kMaxVersionBytes = 16;

// Gives back false in every case, so a caller can set the text and leave in one expression; error
// may be null.
bool fail(std::string *error, const std::string &why) {
  if (error != nullptr) *error = why;
  return false;
}

/* What the library would read as something else: blanks, controls, the
** host-name wildcard, markup and its markers. */
std::string nameProblem(const std::string &what, const std::string &s, size_t most,
                        bool agentSeparator) {
  if (s.empty()) return what + " is empty";
  if (s.size() > most) return what + " is longer than " + std::to_string(most) + " bytes";
  // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and count as
  // control characters. They pass here, so the length limit counts bytes, not letters.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return what + " holds white space or a control character";
    if (c == '*') return what + " holds *, which names every host in a lookup";
    if (c == '<' || c == '>' || c == '&') return what + " holds <, > or &";
    /* node:TYPE names an agent. */
    if (agentSeparator && c == ':') return what + " holds :, which names an agent";
  }
  return "";
}

/* Digits of s from *i on, as a number no larger than most. */
bool number(const std::string &s, size_t *i, long most, long *value) {
  const size_t start = *i;
  long v = 0;
  // Six digits at most keep v far from overflow and are still enough to see a port above 65535. A
  // longer run leaves digits behind, which the caller then meets where it wants a separator or the
  // end.
  while (*i < s.size() && isdigit(static_cast<unsigned char>(s[*i])) && *i - start < 6) {
    v = v * 10 + (s[*i] - '0');
    ++*i;
  }
  *value = v;
  return *i > start && v <= most;
}

/* tcp:A.B.C.D:PORT, as the demo nodes have it. */
bool validAddress(const std::string &a) {
  const std::string prefix = kAddressPrefix;
  if (a.compare(0, prefix.size(), prefix) != 0) return false;
  size_t i = prefix.size();
  long v = 0;
  for (int part = 0; part < kIpv4Parts; ++part) {
    if (part > 0 && (i >= a.size() || a[i++] != '.')) return false;
    if (!number(a, &i, kMaxIpv4Part, &v)) return false;
  }
  if (i >= a.size() || a[i++] != ':') return false;
  if (!number(a, &i, kMaxPort, &v)) return false;
  return i == a.size();
}

bool validVersion(const std::string &v) {
  if (v.empty() || v.size() > kMaxVersionBytes) return false;
  for (unsigned char c : v) {
    if (isdigit(c) == 0 && c != '.') return false;
  }
  return true;
}

bool knownOs(const std::string &os) { return listsProduct(QEX_OS_AGENT_TYPES, os); }

AuditRecord nodeRecord(const char *action, const std::string &node) {
  // A refused name may be over the limit, so the record keeps only its first 64 bytes.
  AuditRecord r = adminRecord(action, "");
  r.node = node.substr(0, kMaxNodeNameBytes);
  return r;
}

/* The node's operating-system agent row exists. */
bool nodeExists(ServerState &st, const std::string &name, bool *exists, std::string *error) {
  // False means that the query failed, not that the node is missing; *exists is set only on
  // success. The product filter keeps other agents' rows from counting as nodes.
  Stmt s(st.db,
         "SELECT count(*) FROM Q7SRV.INODESTS WHERE NODE = ?1"
         " AND PRODUCT IN (SELECT PRODUCT FROM Q7SRV.OSPLATFORMS)");
  s.bind(1, name);
  if (s.step() != SQLITE_ROW) return fail(error, s.error());
  *exists = s.integer(0) > 0;
  return true;
}

bool run(ServerState &st, const char *sql, const std::string &name, std::string *error) {
  Stmt s(st.db, sql);
  s.bind(1, name);
  return s.run() || fail(error, s.error());
}

}  // namespace

std::vector<std::string> productsOf(const char *list) {
  std::vector<std::string> products;
  std::string text(list != nullptr ? list : "");
  size_t at = 0;
  // Empty items are dropped: "WS,,GN" gives WS at 0, nothing at 3 and GN at 4, then at becomes 7
  // and ends the loop. Blanks are not trimmed. A null list gives no products.
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) products.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return products;
}

bool listsProduct(const char *list, const std::string &product) {
  for (const std::string &listed : productsOf(list)) {
    if (listed == product) return true;
  }
  return false;
}

std::string nodeEntryProblem(const NodeEntry &n) {
  std::string p = nameProblem("the node name", n.name, kMaxNodeNameBytes, true);
  if (p.empty()) p = nameProblem("the host name", n.host, kMaxHostNameBytes, false);
  if (!p.empty()) return p;
  if (!validAddress(n.address)) return "the address is not of the form tcp:A.B.C.D:PORT";
  if (!knownOs(n.os)) return "the operating-system type is not WS, YP or GN";
  if (!validVersion(n.version)) return "the version is not digits and dots";
  return "";
}

// Nothing is escaped here, so the host must have passed nodeEntryProblem, which refuses the markup
// characters that would blur the <NM> markers.
std::string hostAddress(const NodeEntry &n) { return n.address + "<NM>" + n.host + "</NM>"; }

bool addNodes(ServerState &st, const std::vector<NodeEntry> &nodes, const char *how,
              bool *refused, std::string *error) {
  *refused = false;
  if (st.db == nullptr) return fail(error, "no database");
  if (nodes.size() > kMaxImportNodes) {
    *refused = true;
    return fail(error, "more than " + std::to_string(kMaxImportNodes) + " nodes");
  }
  auto which = [&](size_t i) {
    return nodes.size() > 1 ? "entry " + std::to_string(i + 1) + " (" + nodes[i].name + "): "
                            : std::string();
  };
  // Every entry is checked before the transaction begins, so a bad last entry costs no inserts.
  // The first problem found ends the call.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::string p = nodeEntryProblem(nodes[i]);
    if (!p.empty()) {
      *refused = true;
      writeRefusal(st, nodeRecord("node-add", nodes[i].name));
      return fail(error, which(i) + p);
    }
  }
  Transaction txn(st.statements);
  if (!beginWrite(txn, error)) return false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeEntry &n = nodes[i];
    bool exists = false;
    // This runs on the connection that does the inserts, so it also sees rows added for earlier
    // entries: a name given twice is refused at its second entry.
    if (!nodeExists(st, n.name, &exists, error)) return false;
    Stmt s(st.db,
           "INSERT OR IGNORE INTO Q7SRV.INODESTS"
           "(NODE, PRODUCT, HOSTADDR, Q7ONLINE, VERSION, RESERVED, THRUNODE)"
           " VALUES (?1, ?2, ?3, ?4, ?5, '', 'qexsrv-relay')");
    s.bind(1, n.name).bind(2, n.os).bind(3, hostAddress(n)).bind(4, n.online ? "Y" : "N");
    s.bind(5, n.version);
    if (!exists && !s.run()) return fail(error, s.error());
    // IGNORE turns a conflicting row into zero changes instead of an error. exists is tested first
    // because the insert was then skipped, and sqlite3_changes would still tell of an earlier
    // statement.
    if (exists || sqlite3_changes(st.db) == 0) {
      // The rollback drops the nodes this call has already inserted, and must come before
      // writeRefusal so that the refusal is not undone with them.
      txn.rollback();
      *refused = true;
      writeRefusal(st, nodeRecord("node-add", n.name));
      return fail(error, which(i) + "node " + n.name + " exists already");
    }
    AuditRecord r = nodeRecord("node-add", n.name);
    r.product = n.os;
    r.detail = how;
    if (!writeAudit(st, r, error)) return false;
  }
  return commitWrite(txn, error);
}

bool removeNode(ServerState &st, const std::string &name, bool withAgents, NodeChange *result,
                std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  Transaction txn(st.statements);
  if (!beginWrite(txn, error)) return false;
  bool exists = false;
  if (!nodeExists(st, name, &exists, error)) return false;
  if (!exists) {
    *result = NodeChange::kNoSuchNode;
    return true;
  }
  // Node rows made by addNodes have THRUNODE 'qexsrv-relay'; the NOT IN filter keeps them from
  // being counted, or deleted below, as agents of a node with that name.
  Stmt agents(st.db,
              "SELECT count(*) FROM Q7SRV.INODESTS WHERE THRUNODE = ?1"
              " AND PRODUCT NOT IN (SELECT PRODUCT FROM Q7SRV.OSPLATFORMS)");
  agents.bind(1, name);
  if (agents.step() != SQLITE_ROW) return fail(error, agents.error());
  const long long deployed = agents.integer(0);
  AuditRecord r = nodeRecord("node-remove", name);
  if (deployed > 0 && !withAgents) {
    txn.rollback();
    writeRefusal(st, r);
    *result = NodeChange::kHasAgents;
    return true;
  }
  // The first failing statement stops the chain and nothing is committed. The node's own row goes
  // by NODE, its agents and their configurations by THRUNODE.
  if (!run(st, "DELETE FROM Q7SRV.CONFIGS WHERE THRUNODE = ?1", name, error) ||
      !run(st,
           "DELETE FROM Q7SRV.INODESTS WHERE THRUNODE = ?1"
           " AND PRODUCT NOT IN (SELECT PRODUCT FROM Q7SRV.OSPLATFORMS)",
           name, error) ||
      !run(st,
           "DELETE FROM Q7SRV.INODESTS WHERE NODE = ?1"
           " AND PRODUCT IN (SELECT PRODUCT FROM Q7SRV.OSPLATFORMS)",
           name, error)) {
    return false;
  }
  // The count was taken before the deletes, as the rows are gone by now; three agents give "with 3
  // agents".
  if (deployed > 0) r.detail = "with " + std::to_string(deployed) + " agents";
  if (!writeAudit(st, r, error) || !commitWrite(txn, error)) return false;
  *result = NodeChange::kDone;
  return true;
}

bool setNodeOnline(ServerState &st, const std::string &name, bool online, NodeChange *result,
                   std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  Transaction txn(st.statements);
  if (!beginWrite(txn, error)) return false;
  Stmt s(st.db,
         "UPDATE Q7SRV.INODESTS SET Q7ONLINE = ?2 WHERE NODE = ?1"
         " AND PRODUCT IN (SELECT PRODUCT FROM Q7SRV.OSPLATFORMS)");
  s.bind(1, name).bind(2, online ? "Y" : "N");
  if (!s.run()) return fail(error, s.error());
  // The update doubles as the existence test. SQLite counts matched rows even when the value stays
  // the same, so a node already on line still ends as kDone with an audit record. The count must
  // be read before writeAudit runs statements of its own.
  if (sqlite3_changes(st.db) == 0) {
    *result = NodeChange::kNoSuchNode;
    return true;
  }
  AuditRecord r = nodeRecord(online ? "node-online" : "node-offline", name);
  if (!writeAudit(st, r, error) || !commitWrite(txn, error)) return false;
  *result = NodeChange::kDone;
  return true;
}

}  // namespace qexsrv
