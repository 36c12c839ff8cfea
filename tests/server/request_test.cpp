/*
** request_test.cpp - a request is one transaction: a failing statement
** leaves the file as it was, a busy database is reported as such, the
** right is checked by every command that changes state, and the work of
** LIKE counts against the statement's budget.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "srvadmin.h"
#include "srvtestutil.h"

namespace {

using srvtest::lit;
using srvtest::Reply;
using Row = std::vector<std::string>;

/* Every table of the file, row by row with each value quoted, read through
** a connection of its own: what another host would see. */
std::string dumpState(const std::string &dbPath) {
  sqlite3 *db = nullptr;
  std::string out;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "<cannot open>";
  }
  std::vector<std::string> tables;
  sqlite3_stmt *s = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_schema ORDER BY type, name", -1, &s,
                     nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    const char *name = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    const char *sql = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
    out += std::string(name) + ": " + (sql != nullptr ? sql : "") + "\n";
    if (sql != nullptr && std::string(sql).rfind("CREATE TABLE", 0) == 0) tables.push_back(name);
  }
  sqlite3_finalize(s);
  for (const std::string &t : tables) {
    /* The trail records failures on purpose; audit_test checks it. */
    if (t == "AUDIT") continue;
    std::string q = "SELECT * FROM \"" + t + "\" ORDER BY rowid";
    /* A table without rowid, in the order of its key. */
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      sqlite3_finalize(s);
      q = "SELECT * FROM \"" + t + "\" ORDER BY 1, 2";
    }
    if (s == nullptr && sqlite3_prepare_v2(db, q.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      out += t + ": <unreadable>\n";
      continue;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      out += t + ":";
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const unsigned char *v = sqlite3_column_text(s, c);
        out += v != nullptr ? " '" + std::string(reinterpret_cast<const char *>(v)) + "'" : " NULL";
      }
      out += "\n";
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

class RequestTest : public srvtest::ServerTest {
 protected:
  std::string dump() { return dumpState(dbPath_); }

  void loginAs(const char *user) {
    char *token = nullptr;
    int may = -1;
    ASSERT_EQ(QSRV_Login(server_, user, &token, &may), QSRV_OK);
    token_ = token;
    QSRV_Free(token);
  }

  /* A command statement with more selected after the answer columns. */
  static std::string commandThen(const std::string &extra, const std::string &command,
                                 const std::string &type, const std::string &more = "") {
    return "SELECT RETVAL, " + extra + " FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND PRODUCT = " +
           lit(type) + " AND COMMAND = " + lit(command) + more;
  }
};

/* Texts of 4^n bytes of 'a', n from 2 to 10 (1 MiB). */
std::string aaaa(int n) {
  std::string t = "'aaaa'";
  for (int i = 2; i < n + 1; ++i) t = "replace(" + t + ", 'a', 'aaaa')";
  return t;
}

/* A 50000-byte pattern that almost matches the text everywhere: the worst
** case of a backtracking '*' matcher.  rowPart keeps the call in the loop. */
std::string worstLike(int n, const std::string &rowPart = "") {
  const std::string text = rowPart.empty() ? aaaa(n) : aaaa(n) + " || " + rowPart;
  return "like('*' || substr(" + aaaa(10) + ", 1, 49998) || 'b', " + text + ")";
}

/* Five copies of the node table: 243 rows on the demo database. */
const char kManyRows[] =
    " Q7SRV.INODESTS a, Q7SRV.INODESTS b, Q7SRV.INODESTS c, Q7SRV.INODESTS d, Q7SRV.INODESTS e";

TEST_F(RequestTest, AFailingStatementLeavesTheFileAsItWas) {
  /* State worth keeping first: an agent with its configuration, a fault. */
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", srvtest::configStream({{"s", "k", "v"}})))
                .at(0),
            "0");
  armFault("node1", "ud", "DEPLOY", 1025, 2);
  const std::string newStream = srvtest::configStream({{"s", "k", "changed"}});
  const struct {
    const char *name;
    std::string sql;
  } cases[] = {
      {"overflow after a deploy",
       commandThen("abs(-9223372036854775808)", "DEPLOY", "rk")},
      {"value XML cannot carry after a deploy", commandThen("X'01'", "DEPLOY", "rk")},
      {"overflow after a reconfiguration",
       commandThen("abs(-9223372036854775808)", "SETCONFIG", "ab",
                   " AND CONTEXT = " + lit(newStream))},
      {"overflow after an uninstall",
       commandThen("abs(-9223372036854775808)", "UNINSTALL", "ab")},
      {"overflow after a fault was used", commandThen("abs(-9223372036854775808)", "DEPLOY", "ud")},
      {"work budget spent after a deploy",
       commandThen("(SELECT count(*) FROM Q7SRV.INODESTS t0, Q7SRV.INODESTS t1,"
                   " Q7SRV.INODESTS t2, Q7SRV.INODESTS t3, Q7SRV.INODESTS t4, Q7SRV.INODESTS t5,"
                   " Q7SRV.INODESTS t6, Q7SRV.INODESTS t7, Q7SRV.INODESTS t8, Q7SRV.INODESTS t9,"
                   " Q7SRV.INODESTS t10, Q7SRV.INODESTS t11, Q7SRV.INODESTS t12,"
                   " Q7SRV.INODESTS t13, Q7SRV.INODESTS t14, Q7SRV.INODESTS t15)",
                   "DEPLOY", "rk")},
      {"LIKE over its budget after a deploy",
       "SELECT x.RETVAL, " + worstLike(9, "a.NODE") + " FROM QEX.QEXDPLY x," + kManyRows +
           " WHERE x.NODEID = 'node1' AND x.PRODUCT = 'rk' AND x.COMMAND = 'DEPLOY'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = dump();
    Reply r = query(c.sql);
    EXPECT_TRUE(r.fault);
    EXPECT_EQ(dump(), before);
  }
  /* The same commands without the failure do change the file. */
  const std::string before = dump();
  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "rk", "")).at(0), "0");
  EXPECT_NE(dump(), before);
}

/* A full disk is its own status, with the file named, and nothing of the
** request is kept.  The file's page limit stands in for the disk: SQLite
** reports both alike (SQLITE_FULL) at the same boundary. */
TEST_F(RequestTest, AFullDiskIsSaidWithItsFileAndChangesNothing) {
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", "")).at(0), "0");
  std::vector<std::vector<std::string>> entries;
  for (int i = 0; i < 200; ++i) entries.push_back({"s", "k" + std::to_string(i), std::string(200, 'v')});
  const std::string big = srvtest::configStream(entries);
  const struct {
    const char *name;
    std::string sql;
  } cases[] = {
      {"deploy", deploySql("DEPLOY", "node1", "rk", big)},
      {"reconfiguration", deploySql("SETCONFIG", "node1", "ab", big)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = dump();
    sqlite3_stmt *pages = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(server_->state.db, "PRAGMA Q7SRV.page_count", -1, &pages,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(pages), SQLITE_ROW);
    const std::string limit = "PRAGMA Q7SRV.max_page_count = " +
                              std::to_string(sqlite3_column_int64(pages, 0));
    sqlite3_finalize(pages);
    ASSERT_EQ(sqlite3_exec(server_->state.db, limit.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(status(c.sql), QSRV_ERR_FULL);
    EXPECT_EQ(std::string(QSRV_LastReason()),
              "the disk holding " + dbPath_ + " is full; nothing was changed");
    ASSERT_EQ(sqlite3_exec(server_->state.db, "PRAGMA Q7SRV.max_page_count = 1073741823",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(dump(), before);
  }
  /* With room again the same request goes through. */
  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "rk", big)).at(0), "0");
}

/* A write that fails after the command's first ones leaves nothing of them:
** no agent row without its configuration, no fault used up for nothing. */
TEST_F(RequestTest, ACommandFailingHalfWayLeavesTheFileAsItWas) {
  const std::string stream = srvtest::configStream({{"s", "k", "v"}});
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", stream)).at(0), "0");
  armFault("node1", "ud", "DEPLOY", 1025, 2);
  const struct {
    const char *name;
    const char *trigger; /* the write that fails */
    std::string sql;
  } cases[] = {
      {"deploy: configuration after the agent's row", "BEFORE INSERT ON CONFIGS",
       deploySql("DEPLOY", "node1", "rk", stream)},
      {"not started: the fault after agent and configuration", "BEFORE UPDATE ON FAULTS",
       deploySql("DEPLOY", "node1", "ud", stream)},
      {"uninstall: the configuration after the agent's row", "BEFORE DELETE ON CONFIGS",
       deploySql("UNINSTALL", "node1", "ab", "")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &other), SQLITE_OK);
    const std::string create = std::string("CREATE TRIGGER refuse ") + c.trigger +
                               " BEGIN SELECT RAISE(ABORT, 'the write failed'); END";
    ASSERT_EQ(sqlite3_exec(other, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string before = dump();
    Reply r = query(c.sql);
    EXPECT_TRUE(r.fault);
    EXPECT_NE(r.faultString.find("the write failed"), std::string::npos) << r.faultString;
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(sqlite3_exec(other, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }
}

TEST_F(RequestTest, EveryStateChangingCommandNeedsTheRight) {
  const std::string stream = srvtest::configStream({{"s", "k", "v"}});
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", stream)).at(0), "0");
  loginAs("visitor");
  /* The whole request is refused, with a status of its own: a command's
  ** answer would read as the command's own refusal. */
  const struct {
    const char *command, *type;
  } cases[] = {
      {"DEPLOY", "ud"},    {"DEPLOY", "ab"},    {"SETCONFIG", "ab"},
      {"UNINSTALL", "ab"}, {"GETCONFIG", "ab"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    const std::string before = dump();
    std::string sql = deploySql(c.command, "node1", c.type, c.command == std::string("SETCONFIG")
                                                                ? stream
                                                                : std::string());
    if (c.command == std::string("GETCONFIG")) sql += " AND TARGETMSN = 'node1:AB'";
    EXPECT_EQ(status(sql), QSRV_ERR_RIGHT);
    EXPECT_EQ(dump(), before);
  }
}

TEST_F(RequestTest, LikeIsLinearAndItsWorkCountsAgainstTheStatement) {
  /* One worst-case match is cheap now and still right. */
  const std::string almost = "like('*' || substr(" + aaaa(10) + ", 1, 49998) || '*', " +
                             aaaa(10) + ")";
  Reply r = query("SELECT " + worstLike(10) + ", " + almost);
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (std::vector<std::optional<std::string>>{"0", "1"}));

  /* Hundreds of them are over the budget and end with a fault. */
  const std::string each = worstLike(9, "a.NODE");
  r = query("SELECT " + each + ", " + each + ", " + each + " FROM" + kManyRows);
  EXPECT_TRUE(r.fault);
  EXPECT_NE(r.faultString.find("too long"), std::string::npos) << r.faultString;
}

/* instr() and replace() search as LIKE does: linear, and charged. */
TEST_F(RequestTest, SearchesInTextCountAgainstTheStatement) {
  const std::string needle = "substr(" + aaaa(10) + ", 1, 49998) || 'b'";
  const std::string text = aaaa(9) + " || a.NODE";
  for (const std::string &call :
       {"instr(" + text + ", " + needle + ")", "length(replace(" + text + ", " + needle + ", 'x'))"}) {
    SCOPED_TRACE(call);
    Reply r = query("SELECT " + call + ", " + call + ", " + call + " FROM" + kManyRows);
    EXPECT_TRUE(r.fault);
    EXPECT_NE(r.faultString.find("too long"), std::string::npos) << r.faultString;
  }
}

/* Comparing each character of a long text with each of a long set is
** quadratic in one call: it is charged as it goes and stopped. */
TEST_F(RequestTest, TrimCountsEveryComparisonAgainstTheStatement) {
  /* Only the work counts here, and a smaller budget shows it as well. */
  server_->state.statementTime = std::chrono::hours(1);
  server_->state.maxWork = 1000000;
  const std::string text = "substr(" + aaaa(7) + ", 1, 5000)";
  const std::string set = "replace(substr(" + aaaa(7) + ", 1, 4999), 'a', 'b') || 'a'";
  for (const char *trim : {"trim", "ltrim", "rtrim"}) {
    SCOPED_TRACE(trim);
    Reply r = query(std::string("SELECT length(") + trim + "(" + text + ", " + set + "))");
    EXPECT_TRUE(r.fault);
    EXPECT_NE(r.faultString.find("too long"), std::string::npos) << r.faultString;
  }
  Reply r = query("SELECT length(trim(" + text + ", 'a'))");
  ASSERT_FALSE(r.fault) << r.faultString;
  EXPECT_EQ(r.rows.at(0).at(0), "0");
}

/* Few steps that each go through a long text: the step count stays low,
** the statement's time does not. */
TEST_F(RequestTest, AStatementIsStoppedAtItsTimeLimitWhateverItsWork) {
  server_->state.statementTime = std::chrono::milliseconds(100);
  std::string tables = " Q7SRV.INODESTS t0", nodes = "t0.NODE";
  for (int i = 1; i < 8; ++i) {
    tables += ", Q7SRV.INODESTS t" + std::to_string(i);
    nodes += " || t" + std::to_string(i) + ".NODE";
  }
  const std::string sql = "SELECT x.RETVAL, (SELECT count(*) FROM" + tables +
                          " WHERE length(upper(" + nodes + " || " + aaaa(9) +
                          ")) = 0) FROM QEX.QEXDPLY x WHERE x.NODEID = 'node1' AND"
                          " x.PRODUCT = 'rk' AND x.COMMAND = 'DEPLOY'";
  const std::string before = dump();
  Reply r = query(sql);
  EXPECT_TRUE(r.fault);
  EXPECT_NE(r.faultString.find("too long"), std::string::npos) << r.faultString;
  EXPECT_EQ(dump(), before);
}

/* Rows of long values or long column names, then a row that fails: the
** answer is refused for its size as soon as it is too large to send, before
** that row is reached and before the whole of it is ever held. */
TEST_F(RequestTest, AnAnswerIsRefusedAsSoonAsItIsTooLargeToSend) {
  const std::string last = "a.NODE = 'node3' AND b.NODE = 'node3' AND c.NODE = 'node3'"
                           " AND d.NODE = 'node3'";
  const std::string fails = "CASE WHEN " + last + " THEN abs(-9223372036854775808) ELSE ";
  const std::string from =
      " FROM Q7SRV.INODESTS a, Q7SRV.INODESTS b, Q7SRV.INODESTS c, Q7SRV.INODESTS d";
  auto longName = [](char c) { return "\"" + std::string(100000, c) + "\""; };
  const struct {
    const char *name;
    std::string sql;
  } cases[] = {
      {"long values", "SELECT " + fails + aaaa(9) + " || a.NODE END" + from},
      {"long column names",
       "SELECT " + fails + "a.NODE END AS " + longName('m') + ", b.NODE AS " + longName('n') +
           from},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = query(c.sql);
    EXPECT_TRUE(r.fault);
    EXPECT_NE(r.faultString.find("too large"), std::string::npos) << r.faultString;
  }
}

TEST_F(RequestTest, ALockHeldTooLongIsBusyAndChangesNothing) {
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(server_->state.db, 50); /* the real timeout is seconds */

  char *response = nullptr;
  const std::string deploy = deploySql("DEPLOY", "node1", "ab", "");
  EXPECT_EQ(QSRV_Handle(server_, srvtest::envelope(deploy, token_.c_str()).c_str(), &response),
            QSRV_ERR_BUSY);
  EXPECT_EQ(response, nullptr);
  /* Readers do not wait for the writer. */
  Reply r = query("SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE = 'node1'");
  EXPECT_FALSE(r.fault) << r.faultString;
  EXPECT_EQ(r.rows.size(), 1u);

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(command(deploy).at(0), "0");
}

}  // namespace
