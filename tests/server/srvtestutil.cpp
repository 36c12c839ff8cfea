/*
** srvtestutil.cpp - fixtures and helpers of the server tests.
*/
#include "srvtestutil.h"

#include <pwd.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "agt_cfg/qexagentcfg.h"
#include "cry.h"
#include "crypto_support.h"
#include "srvadmin.h"
#include "srvstate.h"
#include "xmltree.h"

namespace srvtest {

namespace {

// Replies are matched by these URIs, so the server may choose its prefixes freely. envelope()
// spells the same two URIs out in its text; a change has to be made in both places.
constexpr const char *kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char *kQexNs = "urn:qex:monitoring:1";

// Fit for element text only, since quotes are left alone. Each input character is handled once and
// the output is not scanned again, so "&lt;" comes out as "&amp;lt;" and reads back unchanged.
std::string xmlEscape(const std::string &s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// The outer quotes are added even to an empty value, which gives ''. For example, it's becomes
// 'it''s'.
std::string lit(const std::string &value) {
  std::string out = "'";
  for (char c : value) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

std::string envelope(const std::string &sql, const char *token) {
  std::string e =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:qex=\"urn:qex:monitoring:1\">";
  // Null and empty differ: an empty token still sends a Session element, with nothing in it.
  if (token != nullptr) {
    e += "<soap:Header><qex:Session>" + xmlEscape(token) + "</qex:Session></soap:Header>";
  }
  e += "<soap:Body><qex:Query><qex:SQL>" + xmlEscape(sql) +
       "</qex:SQL></qex:Query></soap:Body></soap:Envelope>";
  return e;
}

// The checks are EXPECT and not ASSERT because a function that returns a value cannot use ASSERT.
// Each failed one is followed by a return of the reply as far as it was read.
Reply readReply(const std::string &xml) {
  Reply r;
  std::unique_ptr<xmltree::Node> env = xmltree::parse(xml);
  EXPECT_NE(env, nullptr) << xml;
  if (env == nullptr) return r;
  const xmltree::Node *body = env->is(kSoapNs, "Envelope") ? env->child(kSoapNs, "Body") : nullptr;
  EXPECT_NE(body, nullptr) << xml;
  if (body == nullptr) return r;
  // The fault is looked for first. Its faultcode and faultstring are in no namespace, as SOAP 1.1
  // has them, hence the empty URI.
  if (const xmltree::Node *f = body->child(kSoapNs, "Fault")) {
    r.fault = true;
    if (const xmltree::Node *c = f->child("", "faultcode")) r.faultCode = c->content;
    if (const xmltree::Node *s = f->child("", "faultstring")) r.faultString = s->content;
  } else if (const xmltree::Node *res = body->child(kQexNs, "Result")) {
    // The counts the answer declares are checked against what it holds: the columns for each row,
    // the rows at the end.
    size_t declaredRows = std::stoul(res->attribute("", "rows"));
    size_t declaredCols = std::stoul(res->attribute("", "columns"));
    for (const auto &row : res->children) {
      if (!row->is(kQexNs, "Row")) continue;
      std::vector<std::optional<std::string>> values;
      std::vector<std::string> names;
      for (const auto &c : row->children) {
        // Undoes the writer's two column forms: a qex:Column carries the real name in its
        // attribute, for others the element name is the column name.
        names.push_back(c->is(kQexNs, "Column") ? c->attribute("", "name") : c->name);
        // A null becomes nullopt, so a test can tell it from an empty string.
        if (c->attribute(kQexNs, "null") == "true") {
          values.emplace_back(std::nullopt);
        } else {
          values.emplace_back(c->content);
        }
      }
      // The names come from the first row alone. A result without rows therefore leaves columns
      // empty, whatever count it declares.
      if (r.columns.empty()) r.columns = names;
      EXPECT_EQ(values.size(), declaredCols) << xml;
      r.rows.push_back(values);
    }
    EXPECT_EQ(r.rows.size(), declaredRows) << xml;
  } else {
    ADD_FAILURE() << "neither result nor fault: " << xml;
  }
  return r;
}

std::string encrypt(const std::string &plain) {
  char *out = nullptr;
  int outLen = 0;
  int rc = CRY_Encrypt(plain.data(), static_cast<int>(plain.size()), &out, &outLen, "default",
                       "default");
  EXPECT_EQ(rc, CRY_OK);
  if (rc != CRY_OK) return std::string();
  // Copied by its length before the buffer goes back to CRY_Free.
  std::string s(out, static_cast<size_t>(outLen));
  CRY_Free(out);
  return s;
}

std::string secretKeyText() {
  std::string path(4096, '\0');
  EXPECT_EQ(CRY_KeyPath("default", &path[0], path.size()), CRY_OK);
  // The buffer is far longer than the path. Cutting it at the first NUL matters because the rest
  // would otherwise stay part of the std::string.
  path.resize(strlen(path.c_str()));
  // This writes over the key SetUp made, so a test that needs text encrypted under that key should
  // be clear about the order of the two.
  cryptotest::writeFile(path, std::string(cryptotest::kLegacyKeyHex) + "\n", 0600);
  return cryptotest::kLegacyText;
}

// Each entry must have at least three parts, section, key and value in that order; at() throws on
// a shorter one.
std::string configStream(const std::vector<std::vector<std::string>> &entries) {
  QEX::AgentConfig config;
  QEX::InstanceConfig *inst = config.createInstance(QEX::String(""));
  for (const auto &e : entries) {
    inst->addSection(QEX::String(e.at(0).c_str()))
        ->writeEntry(QEX::String(e.at(1).c_str()), QEX::String(e.at(2).c_str()));
  }
  QEX::ConfigWriter writer(true);
  QEX::String out;
  writer.writeStream(&config, out);
  return std::string(out.data(), out.length());
}

// Goes by the effective user, and gives an empty string when the user has no passwd entry.
std::string currentUser() {
  struct passwd *pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

// The order counts: the key store variable must point into the new directory before the first CRY
// call, and the keys are made before the server opens. A failed ASSERT here keeps the test body
// from running.
void ServerTest::SetUp() {
  // A writable array, since mkdtemp puts the real name in place of the X characters.
  char tmpl[] = "/tmp/qexsrvtest.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  dbPath_ = dir_ + "/state/server.db";
  std::string keys = dir_ + "/keys";
  // The environment belongs to the whole process, so tests of this fixture cannot run side by side
  // in threads.
  setenv("QEX_KEYSTORE", keys.c_str(), 1);
  ASSERT_EQ(CRY_CreateKey("default", nullptr), CRY_OK);
  /* The server's first pair, as its first serve makes it. */
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  ASSERT_EQ(CRY_PairCreate(fingerprint, sizeof fingerprint), CRY_OK);
  open();
}

void ServerTest::TearDown() {
  // The server is closed before its database directory is removed.
  close();
  unsetenv("QEX_KEYSTORE");
  std::error_code ec;
  // The form with an error code does not throw, so a failed cleanup does not fail the test.
  std::filesystem::remove_all(dir_, ec);
}

void ServerTest::open() {
  // Lets a test call open() again to restart on the same database. On the first call server_ is
  // still null and QSRV_Close is handed that null.
  close();
  char err[256] = {0};
  ASSERT_EQ(QSRV_Open(dbPath_.c_str(), &server_, &created_, err, sizeof err), QSRV_OK) << err;
  char *token = nullptr;
  // Starts at a value that is neither yes nor no, so a login that leaves it unset fails the check
  // for 1.
  int may = -1;
  ASSERT_EQ(QSRV_Login(server_, currentUser().c_str(), &token, &may), QSRV_OK);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(may, 1);
  // A reopened server gets a new login, and query() and status() use the token of the latest one.
  token_ = token;
  QSRV_Free(token);
}

void ServerTest::close() {
  QSRV_Close(server_);
  // Cleared so that a second close, as in TearDown after a test has closed the server itself, does
  // not pass the old pointer again.
  server_ = nullptr;
}

Reply ServerTest::query(const std::string &sql) {
  char *response = nullptr;
  int rc = QSRV_Handle(server_, envelope(sql, token_.c_str()).c_str(), &response);
  EXPECT_EQ(rc, QSRV_OK) << sql;
  // The status failure is already recorded; an empty Reply lets the test go on to its own checks.
  if (rc != QSRV_OK || response == nullptr) return Reply();
  std::string xml = response;
  QSRV_Free(response);
  return readReply(xml);
}

// Unlike query(), this takes a status other than QSRV_OK as a normal outcome, but then no answer
// may have been returned with it.
int ServerTest::status(const std::string &sql) {
  char *response = nullptr;
  const int rc = QSRV_Handle(server_, envelope(sql, token_.c_str()).c_str(), &response);
  if (rc != QSRV_OK) {
    EXPECT_EQ(response, nullptr) << "an answer with status " << rc;
  }
  QSRV_Free(response);
  return rc;
}

void ServerTest::armFault(const std::string &node, const std::string &type,
                          const std::string &command, int code, int times) {
  qexsrv::FaultRule f;
  f.node = node;
  f.product = type;
  f.command = command;
  f.code = code;
  f.times = times;
  std::string error;
  // The rule is put straight into the server's state, not sent as a statement. A failed ASSERT
  // leaves only this helper; the calling test runs on.
  ASSERT_TRUE(qexsrv::addFault(server_->state, f, &error)) << error;
}

std::vector<std::string> ServerTest::command(const std::string &sql) {
  Reply r = query(sql);
  EXPECT_FALSE(r.fault) << r.faultString << " for " << sql;
  EXPECT_EQ(r.columns, (std::vector<std::string>{"RETVAL", "RETMSGID", "RETMSGPARM"})) << sql;
  EXPECT_EQ(r.rows.size(), 1u) << sql;
  // A reply of the wrong shape gives an empty vector, after the checks above have recorded why.
  if (r.rows.size() != 1 || r.rows[0].size() != 3) return {};
  std::vector<std::string> out;
  // Nulls turn into the text "<null>", so a row can be compared with plain strings.
  for (const auto &v : r.rows[0]) out.push_back(v.value_or("<null>"));
  return out;
}

std::string ServerTest::deploySql(const std::string &command, const std::string &node,
                                  const std::string &type, const std::string &context) {
  std::string sql =
      "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = " + lit(node) +
      " AND PRODUCT = " + lit(type) + " AND COMMAND = " + lit(command);
  // Without a context the condition is left out altogether, which is not the same as asking for an
  // empty one.
  if (!context.empty()) sql += " AND CONTEXT = " + lit(context);
  return sql;
}

}  // namespace srvtest
