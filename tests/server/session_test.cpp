/*
** session_test.cpp - logins, sessions, malformed envelopes and where the
** database lives.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "srvrights.h"
#include "srvsession.h"
#include "srvsql.h"
#include "srvtestutil.h"

namespace {

using srvtest::envelope;

class SessionTest : public srvtest::ServerTest {
 protected:
  // The junk pointer makes the null checks meaningful: a refusal that left *response alone would
  // fail them. After an answered request the caller frees the response.
  int handle(const std::string &request, char **response) {
    *response = reinterpret_cast<char *>(this); /* must be cleared */
    return QSRV_Handle(server_, request.c_str(), response);
  }
};

// A query that succeeds with a live session, so in the session tests the token alone decides the
// outcome.
const char kLookup[] = "SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE='node1'";

TEST_F(SessionTest, RequestsWithoutALiveSessionAreRefused) {
  // In turn: no session element, an empty one, an unknown token, the live token with one character
  // added, and the live token without its first. The last two show that a token must match as a
  // whole, not by its beginning or end.
  const std::string requests[] = {
      envelope(kLookup, nullptr),
      envelope(kLookup, ""),
      envelope(kLookup, "0123456789abcdef"),
      envelope(kLookup, (token_ + "0").c_str()),
      envelope(kLookup, token_.substr(1).c_str()),
  };
  for (const std::string &req : requests) {
    char *response = nullptr;
    EXPECT_EQ(handle(req, &response), QSRV_ERR_SESSION) << req;
    EXPECT_EQ(response, nullptr);
  }
  char *response = nullptr;
  // The same query with the exact token is answered, so the refusals above were due to the session
  // and not to the SQL.
  ASSERT_EQ(handle(envelope(kLookup, token_.c_str()), &response), QSRV_OK);
  EXPECT_FALSE(srvtest::readReply(response).fault);
  QSRV_Free(response);
}

/* The reason a refusal leaves is the server's own, never the token. */
TEST_F(SessionTest, ARefusedRequestLeavesItsReason) {
  const std::string unknown = "0123456789abcdef";
  // The answered request stands last on purpose: it must leave an empty reason, which shows that
  // the one from the refusal before it does not linger.
  const struct {
    const char *name;
    std::string request;
    int status;
    const char *reason;
  } cases[] = {
      {"no session", envelope(kLookup, nullptr), QSRV_ERR_SESSION, "the request carries no session"},
      {"unknown token", envelope(kLookup, unknown.c_str()), QSRV_ERR_SESSION,
       "no live session has the request's token"},
      {"not XML", "<soap:Envelope", QSRV_ERR_REQUEST, "not well-formed XML"},
      {"no envelope", "<a/>", QSRV_ERR_REQUEST, "not a SOAP envelope"},
      {"answered", envelope(kLookup, token_.c_str()), QSRV_OK, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char *response = nullptr;
    EXPECT_EQ(handle(c.request, &response), c.status);
    QSRV_Free(response);
    // Copied at once, so the checks below do not depend on how long the server keeps its text.
    const std::string reason = QSRV_LastReason();
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(reason.find(unknown), std::string::npos);
    EXPECT_EQ(reason.find(token_), std::string::npos);
  }
}

/* Rows of the session table, read through a connection of its own. */
long long storedSessions(const std::string &dbPath) {
  sqlite3 *db = nullptr;
  // Stays -1 when the file cannot be opened or the query fails, so an error is never taken for an
  // empty table.
  long long n = -1;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM SESSIONS", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    // The statement goes before the connection, since sqlite3_close refuses to close while one is
    // open. Both calls accept null, so the failure paths can share them.
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return n;
}

TEST_F(SessionTest, EmbeddedSessionsLeaveNoRowAndEndWithTheServer) {
  char *response = nullptr;
  ASSERT_EQ(handle(envelope(kLookup, token_.c_str()), &response), QSRV_OK);
  QSRV_Free(response);
  EXPECT_EQ(storedSessions(dbPath_), 0);

  // Copied because open() replaces token_ with that of a new login.
  std::string first = token_;
  open(); /* reopen and log in again */
  EXPECT_NE(first, token_);
  // The first token was known only to the server that has been closed, so the new one must refuse
  // it although the database file is the same.
  EXPECT_EQ(handle(envelope(kLookup, first.c_str()), &response), QSRV_ERR_SESSION);
  EXPECT_EQ(response, nullptr);
  ASSERT_EQ(handle(envelope(kLookup, token_.c_str()), &response), QSRV_OK);
  QSRV_Free(response);
  EXPECT_EQ(storedSessions(dbPath_), 0);
}

TEST_F(SessionTest, StoredSessionsOutliveTheServerAndPurgeExpiredOnes) {
  std::string error;
  // A row that has already expired, put in by hand. The login below adds its own and must purge
  // this one, so the count is 1 and not 2.
  ASSERT_TRUE(qexsrv::execSql(server_->state.db,
                              "INSERT INTO Q7SRV.SESSIONS VALUES ('old', 'someone', 0)", &error))
      << error;
  std::string stored;
  unsigned rights = 0;
  ASSERT_TRUE(qexsrv::login(server_->state, srvtest::currentUser(), &stored, &rights, &error))
      << error;
  EXPECT_EQ(rights, qexsrv::kRightsAll); /* the creator's */
  EXPECT_EQ(storedSessions(dbPath_), 1); /* the expired row went */

  // The new server never issued this token and can know it only from the database.
  open();
  char *response = nullptr;
  EXPECT_EQ(handle(envelope(kLookup, stored.c_str()), &response), QSRV_OK);
  QSRV_Free(response);
}

TEST_F(SessionTest, MalformedEnvelopes) {
  // The head carries the live token, so the requests built on it fail for their shape and not for
  // want of a session.
  const std::string head =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Header><qex:Session>" +
      token_ + "</qex:Session></soap:Header>";
  // The faults are unclosed or missing parts, an SQL element that is absent, doubled or has a
  // child element, names outside their namespaces, and a DOCTYPE. The last is refused even though
  // its entity would expand to a plain SELECT.
  const std::string requests[] = {
      "",
      "not xml at all",
      head + "<soap:Body><qex:Query><qex:SQL>SELECT 1</qex:SQL></qex:Query></soap:Body>",
      head + "</soap:Envelope>",
      head + "<soap:Body></soap:Body></soap:Envelope>",
      head + "<soap:Body><qex:Query></qex:Query></soap:Body></soap:Envelope>",
      head +
          "<soap:Body><qex:Query><qex:SQL>a</qex:SQL><qex:SQL>b</qex:SQL></qex:Query>"
          "</soap:Body></soap:Envelope>",
      head +
          "<soap:Body><qex:Query><qex:SQL>SELECT <b>1</b></qex:SQL></qex:Query></soap:Body>"
          "</soap:Envelope>",
      head + "<soap:Body><Query><SQL>SELECT 1</SQL></Query></soap:Body></soap:Envelope>",
      "<Envelope><Body><Query><SQL>SELECT 1</SQL></Query></Body></Envelope>",
      "<!DOCTYPE x [<!ENTITY e \"SELECT 1\">]>" + head +
          "<soap:Body><qex:Query><qex:SQL>&e;</qex:SQL></qex:Query></soap:Body></soap:Envelope>",
  };
  for (const std::string &req : requests) {
    char *response = nullptr;
    EXPECT_EQ(handle(req, &response), QSRV_ERR_REQUEST) << req;
    EXPECT_EQ(response, nullptr);
  }
  /* The same head with a proper body is fine, CDATA included. */
  char *response = nullptr;
  ASSERT_EQ(handle(head + "<soap:Body><qex:Query><qex:SQL><![CDATA[SELECT PRODUCT FROM "
                          "Q7SRV.INODESTS WHERE NODE='node2']]></qex:SQL></qex:Query></soap:Body>"
                          "</soap:Envelope>",
                   &response),
            QSRV_OK);
  srvtest::Reply r = srvtest::readReply(response);
  QSRV_Free(response);
  ASSERT_EQ(r.rows.size(), 1u);
  // The row shows that the text inside the CDATA section was run as the query.
  EXPECT_EQ(r.rows[0][0], "WS");
}

TEST_F(SessionTest, ArgumentChecks) {
  char *response = nullptr;
  // A null pointer where one is required is an argument error. An empty user name or one with a
  // line break is a proper argument but an unacceptable user, so those give QSRV_ERR_SESSION.
  EXPECT_EQ(QSRV_Handle(nullptr, "x", &response), QSRV_ERR_ARGUMENT);
  EXPECT_EQ(QSRV_Handle(server_, nullptr, &response), QSRV_ERR_ARGUMENT);
  EXPECT_EQ(QSRV_Handle(server_, "x", nullptr), QSRV_ERR_ARGUMENT);
  char *token = nullptr;
  int may = 0;
  EXPECT_EQ(QSRV_Login(server_, nullptr, &token, &may), QSRV_ERR_ARGUMENT);
  EXPECT_EQ(QSRV_Login(server_, "", &token, &may), QSRV_ERR_SESSION);
  EXPECT_EQ(QSRV_Login(server_, "bad\nname", &token, &may), QSRV_ERR_SESSION);
  EXPECT_EQ(std::string(QSRV_Path(server_)), dbPath_);
  EXPECT_EQ(QSRV_Open(nullptr, nullptr, nullptr, nullptr, 0), QSRV_ERR_ARGUMENT);
}

TEST_F(SessionTest, NewDatabaseIsCreatedPrivatelyAndOnlyOnce) {
  EXPECT_EQ(created_, 1);
  struct stat sb;
  ASSERT_EQ(stat(dbPath_.c_str(), &sb), 0);
  // The mask drops the file type bits of st_mode. The database is for its owner alone, and so is
  // the directory checked next.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/state").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  // The second open finds the file in place and must report that it created nothing.
  open();
  EXPECT_EQ(created_, 0);
}

/* The path chosen without an explicit one, and the database made there. */
TEST_F(SessionTest, DefaultPathFollowsTheEnvironment) {
  const std::string xdg = dir_ + "/xdg";
  const std::string home = dir_ + "/home";
  const std::string env = dir_ + "/env/db.sqlite";
  // QEX_SERVER_DB wins and is used as it stands. Next comes XDG_DATA_HOME, but only as an absolute
  // path, so "relative/ignored" falls through to .local/share under HOME.
  const struct {
    const char *serverDb, *xdgHome, *homeDir;
    std::string expected;
  } cases[] = {
      {env.c_str(), xdg.c_str(), home.c_str(), env},
      {nullptr, xdg.c_str(), home.c_str(), xdg + "/qex/server.db"},
      {nullptr, "relative/ignored", home.c_str(), home + "/.local/share/qex/server.db"},
      {nullptr, nullptr, home.c_str(), home + "/.local/share/qex/server.db"},
  };
  const char *savedHome = getenv("HOME");
  // A copy, because setenv may invalidate the pointer from getenv. After the loop savedHome serves
  // only to tell whether HOME was set at all.
  std::string homeCopy = savedHome != nullptr ? savedHome : "";
  for (const auto &c : cases) {
    // A null value removes the variable, which is not the same as setting it to an empty string.
    auto set = [](const char *name, const char *value) {
      if (value != nullptr)
        setenv(name, value, 1);
      else
        unsetenv(name);
    };
    set("QEX_SERVER_DB", c.serverDb);
    set("XDG_DATA_HOME", c.xdgHome);
    set("HOME", c.homeDir);
    char buf[1024];
    ASSERT_EQ(QSRV_DefaultPath(buf, sizeof buf), QSRV_OK);
    EXPECT_EQ(std::string(buf), c.expected);
    char small[4];
    // Four bytes hold none of these paths, so the call must report failure and not pass off a
    // shortened path as the result.
    EXPECT_NE(QSRV_DefaultPath(small, sizeof small), QSRV_OK);

    QSRV_Server *s = nullptr;
    int created = -1;
    char err[256] = {0};
    // With a null path the server picks its own, which must be the one QSRV_DefaultPath gave.
    ASSERT_EQ(QSRV_Open(nullptr, &s, &created, err, sizeof err), QSRV_OK) << err;
    EXPECT_EQ(std::string(QSRV_Path(s)), c.expected);
    EXPECT_TRUE(std::filesystem::exists(c.expected));
    QSRV_Close(s);
    // The last two cases expect the same path. Without the removal, the file of the one would
    // satisfy the exists check of the other.
    std::filesystem::remove(c.expected);
  }
  unsetenv("QEX_SERVER_DB");
  unsetenv("XDG_DATA_HOME");
  if (savedHome != nullptr) setenv("HOME", homeCopy.c_str(), 1);
}

TEST_F(SessionTest, OpenRefusesWhatIsNotADatabase) {
  std::string bogus = dir_ + "/bogus.db";
  FILE *f = fopen(bogus.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("this is not an SQLite file, but long enough to look at its header....", f);
  fclose(f);
  // Starts out as junk so that the null check below shows that a failed open clears it. The null
  // after it shows that the created flag may be left out.
  QSRV_Server *s = reinterpret_cast<QSRV_Server *>(this);
  char err[256] = {0};
  EXPECT_EQ(QSRV_Open(bogus.c_str(), &s, nullptr, err, sizeof err), QSRV_ERR_DATABASE);
  EXPECT_EQ(s, nullptr);
  EXPECT_NE(std::string(err), "");
}

}  // namespace
