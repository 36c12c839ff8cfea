/*
** reader_test.cpp - reading servers beside the writer: they answer what
** only reads exactly as the writer does and hand back, unchanged, whatever
** would write; a login in steps whose password check holds no server; and
** the bound on each user's long statements.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "srvlong.h"
#include "srvpassword.h"
#include "srvrights.h"
#include "srvsql.h"
#include "srvstate.h"
#include "srvtestutil.h"

namespace {

using srvtest::envelope;

constexpr const char *kPassword = "reader-pass-1";
constexpr const char *kSessionEnd = "</qex:Session>";
// Ordered by both columns, so the answers of the reader and the writer can be compared as whole
// texts.
constexpr const char *kNodes = "SELECT NODE, PRODUCT FROM Q7SRV.INODESTS ORDER BY NODE, PRODUCT";
/* Goes through the LIKE of every row: long at once when longAfter is 0. */
constexpr const char *kScan = "SELECT count(*) FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*zz*'";

// Runs a second server, opened from the writer, beside it and sends requests to either one. Two
// password users, ann who may add and nora who may not read, have stored sessions that both
// servers can look up. The writer's own connection serves to check what was really stored.
class ReaderTest : public srvtest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A failed assertion in the base SetUp returns only from there, so the writer is checked again
    // before it is used.
    ASSERT_NE(server_, nullptr);
    addUser("ann", true);
    addUser("nora", false);
    ann_ = passwordLogin("ann");
    nora_ = passwordLogin("nora");
    ASSERT_FALSE(ann_.empty());
    ASSERT_FALSE(nora_.empty());
  }
  void TearDown() override {
    // The reader is closed before the base class takes down the writer it was opened from.
    closeReader();
    ServerTest::TearDown();
  }

  /* A network user with a password: the writer, with add, or no right. */
  void addUser(const char *name, bool writer) {
    std::string why;
    ASSERT_TRUE(qexsrv::setPassword(server_->state, name, kPassword, &why)) << why;
    qexsrv::Transaction txn(server_->state.statements);
    bool changed = false;
    ASSERT_TRUE(qexsrv::beginWrite(txn, &why)) << why;
    if (writer) {
      ASSERT_TRUE(qexsrv::grantRight(server_->state, name, qexsrv::kRightAdd, &changed, &why));
    } else {
      // Without the read right nora can still log in, but her reads end in QSRV_ERR_RIGHT at the
      // writer.
      ASSERT_TRUE(qexsrv::revokeRights(server_->state, name, qexsrv::kRightRead, &changed, &why));
    }
    ASSERT_TRUE(qexsrv::commitWrite(txn, &why)) << why;
  }
  /* A stored session, as the network service opens: readers see it. */
  std::string passwordLogin(const char *name) {
    char *token = nullptr;
    int may = 0;
    long long expires = 0;
    EXPECT_EQ(QSRV_LoginPassword(server_, name, kPassword, &token, &may, &expires), QSRV_OK);
    std::string t = token != nullptr ? token : "";
    QSRV_Free(token);
    return t;
  }
  void openReader() {
    char err[256] = "";
    ASSERT_EQ(QSRV_OpenReader(server_, &reader_, err, sizeof err), QSRV_OK) << err;
  }
  void closeReader() {
    QSRV_Close(reader_);
    reader_ = nullptr;
  }
  /* The whole answer of server to sql in token's session; the status in *rc. */
  static std::string send(QSRV_Server *server, const std::string &sql, const std::string &token,
                          bool plan, int *rc, std::string *outcome = nullptr) {
    std::string request = envelope(sql, token.c_str());
    if (plan) request.insert(request.find(kSessionEnd) + strlen(kSessionEnd), "<qex:Plan/>");
    char *response = nullptr;
    char user[64] = "", said[16] = "";
    *rc = QSRV_HandleOver(server, request.c_str(), "127.0.0.1", QSRV_CHANNEL_PRIVATE, &response,
                          user, sizeof user, said, sizeof said);
    if (outcome != nullptr) *outcome = said;
    std::string text = response != nullptr ? response : "";
    QSRV_Free(response);
    return text;
  }
  // Reads on the writer's connection without going through a request, so no session or right is
  // involved. The statement must give at least one row, and the first column of that row is the
  // result.
  long long scalar(const char *sql) {
    qexsrv::Stmt s(server_->state.db, sql);
    EXPECT_EQ(s.step(), SQLITE_ROW) << sql;
    return s.integer(0);
  }
  long long auditRows() { return scalar("SELECT count(*) FROM Q7SRV.AUDIT"); }

  QSRV_Server *reader_ = nullptr;
  std::string ann_, nora_;
};

TEST_F(ReaderTest, AnswersReadsAsTheWriterAndHandsBackAllThatWrites) {
  openReader();
  const std::string deploy = deploySql("SETCONFIG", "node1", "ab", "V=1;I=;S=sect;E=key=val");
  const struct {
    const char *what;
    std::string sql;
    bool nora, plan;
    int readerRc, writerRc;
    long long auditAdded; /* by the writer; the reader adds none */
  } cases[] = {
      {"a read", kNodes, false, false, QSRV_OK, QSRV_OK, 0},
      {"a statement refused as a fault", "DELETE FROM Q7SRV.INODESTS", false, false, QSRV_OK,
       QSRV_OK, 0},
      {"a read without the read right", kNodes, true, false, QSRV_ERR_WRITER, QSRV_ERR_RIGHT, 0},
      {"a read in plan mode", kNodes, false, true, QSRV_ERR_WRITER, QSRV_OK, 0},
      {"a deploy", deploy, false, false, QSRV_ERR_WRITER, QSRV_OK, 1},
      {"a deploy in plan mode", deploy, false, true, QSRV_ERR_WRITER, QSRV_OK, 0},
  };
  // The reader is asked first, and the same text then goes to the writer. The counts are taken
  // between the two sends, so a record can be put down to the right server: for the deploy the
  // trail holds n records before, n after the reader and n + 1 after the writer.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string &token = c.nora ? nora_ : ann_;
    const long long before = auditRows();
    const long long configs = scalar("SELECT count(*) FROM Q7SRV.CONFIGS");
    int readerRc = -1, writerRc = -1;
    const std::string fromReader = send(reader_, c.sql, token, c.plan, &readerRc);
    EXPECT_EQ(readerRc, c.readerRc);
    EXPECT_EQ(auditRows(), before) << "a reader writes no record";
    EXPECT_EQ(scalar("SELECT count(*) FROM Q7SRV.CONFIGS"), configs);
    const std::string fromWriter = send(server_, c.sql, token, c.plan, &writerRc);
    EXPECT_EQ(writerRc, c.writerRc);
    EXPECT_EQ(auditRows(), before + c.auditAdded);
    // The refused DELETE belongs here as well: its status is QSRV_OK and its answer a fault, the
    // same text from both servers.
    if (readerRc == QSRV_OK) {
      EXPECT_EQ(fromReader, fromWriter);
      EXPECT_FALSE(fromReader.empty());
    } else {
      EXPECT_EQ(fromReader, "") << "a handed-back request is not answered";
    }
  }
  /* What the writer committed, the reader reads. */
  int rc = -1;
  const srvtest::Reply r = srvtest::readReply(send(
      reader_, "SELECT count(*) FROM Q7SRV.INODESTS WHERE NODE = 'node1'", ann_, false, &rc));
  ASSERT_EQ(rc, QSRV_OK);
  EXPECT_FALSE(r.fault);
}

TEST_F(ReaderTest, SeesOnlyWhatIsCommitted) {
  openReader();
  const std::string count = "SELECT count(*) FROM Q7SRV.INODESTS WHERE NODE = 'fresh'";
  auto seen = [&]() {
    int rc = -1;
    const srvtest::Reply r = srvtest::readReply(send(reader_, count, ann_, false, &rc));
    EXPECT_EQ(rc, QSRV_OK);
    // Anything but a single non-null value gives a question mark, which equals none of the
    // expected counts.
    return r.rows.size() == 1 && r.rows[0].size() == 1 && r.rows[0][0] ? *r.rows[0][0] : "?";
  };
  std::string why;
  // BEGIN IMMEDIATE takes the write lock at once, and the transaction stays open on the writer's
  // connection while the reader is asked.
  ASSERT_TRUE(qexsrv::execSql(server_->state.db, "BEGIN IMMEDIATE", &why)) << why;
  ASSERT_TRUE(qexsrv::execSql(server_->state.db,
                              "INSERT INTO Q7SRV.INODESTS(NODE, PRODUCT) VALUES ('fresh', 'LZ')",
                              &why))
      << why;
  EXPECT_EQ(seen(), "0") << "an open write is not read";
  ASSERT_TRUE(qexsrv::execSql(server_->state.db, "COMMIT", &why)) << why;
  EXPECT_EQ(seen(), "1");
  ASSERT_TRUE(qexsrv::execSql(server_->state.db, "BEGIN IMMEDIATE", &why)) << why;
  ASSERT_TRUE(qexsrv::execSql(server_->state.db, "DELETE FROM Q7SRV.INODESTS WHERE NODE='fresh'",
                              &why));
  ASSERT_TRUE(qexsrv::execSql(server_->state.db, "ROLLBACK", &why)) << why;
  EXPECT_EQ(seen(), "1") << "a rolled-back write is never read";
}

TEST_F(ReaderTest, AReaderWritesNothingEvenWhenAsked) {
  openReader();
  std::string why;
  // This goes to the reader's connection directly, past the handling of requests, so the
  // connection itself must refuse the write. The row is then looked for through the writer.
  EXPECT_FALSE(qexsrv::execSql(reader_->state.db,
                               "INSERT INTO Q7SRV.INODESTS(NODE, PRODUCT) VALUES ('x', 'LZ')", &why));
  EXPECT_EQ(scalar("SELECT count(*) FROM Q7SRV.INODESTS WHERE NODE = 'x'"), 0);
}

TEST_F(ReaderTest, APasswordCheckInStepsHoldsNoServer) {
  openReader();
  QSRV_PendingLogin *pending = nullptr;
  long wait = -1;
  // The start is given the reader, the check takes only the pending login, and the finish goes to
  // the writer, after which the new session can be used. The password is thus tested in the middle
  // step, where neither server is passed in.
  ASSERT_EQ(QSRV_LoginStart(reader_, "ann", "127.0.0.1", 0, &pending, &wait), QSRV_OK);
  ASSERT_NE(pending, nullptr);
  /* Between the steps both servers answer: a write and a read. */
  int rc = -1;
  send(server_, deploySql("SETCONFIG", "node1", "ab", "V=1;I=;S=sect;E=k=v"), ann_, false, &rc);
  EXPECT_EQ(rc, QSRV_OK);
  send(reader_, kNodes, ann_, false, &rc);
  EXPECT_EQ(rc, QSRV_OK);
  QSRV_LoginCheck(pending, kPassword);
  char *token = nullptr;
  unsigned rights = 0;
  long long expires = 0;
  ASSERT_EQ(QSRV_LoginFinish(server_, pending, &token, &rights, &expires), QSRV_OK);
  ASSERT_NE(token, nullptr);
  EXPECT_NE(rights & QSRV_RIGHT_ADD, 0u);
  send(reader_, kNodes, token, false, &rc);
  EXPECT_EQ(rc, QSRV_OK) << "the new session is read by the reader";
  QSRV_Free(token);

  /* Wrong passwords count in the writer; the reader then throttles. */
  const long long now = 2000000000LL;
  // The fixed time and a client address of their own set these failures apart from the login
  // above. Each start in the loop must still pass; only the one after kLoginFreeFailures wrong
  // passwords is throttled.
  for (int i = 0; i < qexsrv::kLoginFreeFailures; ++i) {
    ASSERT_EQ(QSRV_LoginStart(reader_, "ann", "10.9.9.9", now, &pending, &wait), QSRV_OK) << i;
    QSRV_LoginCheck(pending, "not-the-password");
    EXPECT_EQ(QSRV_LoginFinish(server_, pending, &token, &rights, &expires), QSRV_ERR_SESSION);
    EXPECT_EQ(token, nullptr);
  }
  // The pointer still holds the last finished login, so it is cleared to show that a throttled
  // start hands out none.
  pending = nullptr;
  EXPECT_EQ(QSRV_LoginStart(reader_, "ann", "10.9.9.9", now, &pending, &wait),
            QSRV_ERR_THROTTLED);
  EXPECT_EQ(pending, nullptr);
  EXPECT_GT(wait, 0);
  /* A start that is never finished is released without a server. */
  ASSERT_EQ(QSRV_LoginStart(reader_, "ann", "127.0.0.2", 0, &pending, &wait), QSRV_OK);
  EXPECT_EQ(QSRV_LoginFinish(nullptr, pending, &token, &rights, &expires), QSRV_ERR_ARGUMENT);
}

TEST(LongStatements, EachUserHoldsItsOwnPlaces) {
  qexsrv::LongStatements places;
  const int bound = qexsrv::kMaxLongStatementsPerUser;
  for (int i = 0; i < bound; ++i) EXPECT_TRUE(places.claim("ann")) << i;
  EXPECT_FALSE(places.claim("ann")) << "one more than the bound";
  EXPECT_TRUE(places.claim("bob")) << "another user's places are its own";
  EXPECT_EQ(places.held("ann"), bound);
  places.release("ann");
  EXPECT_EQ(places.held("ann"), bound - 1);
  EXPECT_TRUE(places.claim("ann")) << "a place given back is free again";
  // Here ann holds exactly the bound, since the claim after the release filled the place again.
  // The loop brings her count to zero, and the extra release must not take it to -1, or one claim
  // beyond the bound would later succeed.
  for (int i = 0; i < bound; ++i) places.release("ann");
  places.release("ann"); /* more releases than claims change nothing */
  EXPECT_EQ(places.held("ann"), 0);
  EXPECT_EQ(places.held("bob"), 1);
}

TEST_F(ReaderTest, TheLongStatementBeyondTheBoundIsRefusedAndItsPlaceFreed) {
  /* Every statement that does any work is long at once. */
  server_->state.longAfter = std::chrono::milliseconds(0);
  // Opened after longAfter is set on the writer, since statements on the reader must be long at
  // once too.
  openReader();
  qexsrv::LongStatements &places = *server_->state.longStatements;
  EXPECT_EQ(&places, reader_->state.longStatements.get()) << "one count for all connections";
  /* Two long statements of ann run elsewhere. */
  const int bound = qexsrv::kMaxLongStatementsPerUser;
  // Filling all of ann's places by hand makes her next long statement the one too many, with no
  // need to keep real ones running.
  for (int i = 0; i < bound; ++i) ASSERT_TRUE(places.claim("ann"));

  int rc = -1;
  std::string outcome;
  EXPECT_EQ(send(reader_, kScan, ann_, false, &rc, &outcome), "");
  EXPECT_EQ(rc, QSRV_ERR_LIMIT);
  EXPECT_EQ(outcome, "refused");
  EXPECT_EQ(places.held("ann"), bound) << "the refused one took no place";
  send(server_, kScan, ann_, false, &rc);
  EXPECT_EQ(rc, QSRV_ERR_LIMIT) << "the writer keeps the same bound";

  /* Another user is not held back; a place given back is taken again. */
  addUser("rita", true);
  // The statement of rita counts against her own places and gives its place back when it ends, so
  // her count is zero afterwards.
  send(reader_, kScan, passwordLogin("rita"), false, &rc);
  EXPECT_EQ(rc, QSRV_OK);
  EXPECT_EQ(places.held("rita"), 0);
  // With one place free, ann's statement can take it and return it at the end, so bound - 1 places
  // are held before and after.
  places.release("ann");
  const srvtest::Reply r = srvtest::readReply(send(reader_, kScan, ann_, false, &rc));
  EXPECT_EQ(rc, QSRV_OK);
  EXPECT_FALSE(r.fault) << r.faultString;
  EXPECT_EQ(places.held("ann"), bound - 1) << "the statement gave its place back";
  // This is the second release against as many claims as the bound, so the closing zero holds only
  // while the bound is two.
  places.release("ann");
  EXPECT_EQ(places.held("ann"), 0);
}

}  // namespace
