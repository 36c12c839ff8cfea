/*
** connection_test.cpp - what an open server keeps from one request and one
** run to the next: its prepared statements, and the write-ahead log beside
** the file, which must stay short and never hold what a copy of the file
** alone would miss after creating or seeding.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "srvadmin.h"
#include "srvlimits.h"
#include "srvsql.h"
#include "srvstatements.h"
#include "srvtestutil.h"

namespace {

using srvtest::lit;

/* Bytes of the log's own header and of each frame's header. */
constexpr long long kLogHeaderBytes = 32;
constexpr long long kFrameHeaderBytes = 24;
/* Pages one configuration change may add to the log. */
constexpr long long kPagesPerChange = 8;

class ConnectionTest : public srvtest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    qexsrv::Stmt s(server_->state.db, "PRAGMA Q7SRV.page_size");
    ASSERT_EQ(s.step(), SQLITE_ROW) << s.error();
    pageBytes_ = s.integer(0);
  }

  /* Frames the log beside the file holds (0 when it is absent). */
  long long logFrames() const {
    struct stat sb;
    if (stat((dbPath_ + "-wal").c_str(), &sb) != 0 || sb.st_size == 0) return 0;
    return (sb.st_size - kLogHeaderBytes) / (pageBytes_ + kFrameHeaderBytes);
  }

  /* Rows of INODESTS in a raw copy of the file alone, as a backup made
  ** with cp would see them; -1 when the copy cannot be read. */
  long long nodesInCopyOfFileAlone() {
    const std::string copy = dir_ + "/copy.db";
    std::filesystem::copy_file(dbPath_, copy, std::filesystem::copy_options::overwrite_existing);
    sqlite3 *db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt *s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM INODESTS", -1, &s, nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW) {
        n = sqlite3_column_int64(s, 0);
      }
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
  }

  std::string setConfig(int value) {
    const std::string stream = srvtest::configStream({{"sect", "key", std::to_string(value)}});
    return command(deploySql("SETCONFIG", "node1", "ab", stream)).at(0);
  }

  long long pageBytes_ = 0;
};

TEST_F(ConnectionTest, ARequestStatementIsPreparedOnceAndComesBackClean) {
  qexsrv::StatementCache &cache = server_->state.statements;
  sqlite3_stmt *first = nullptr;
  {
    qexsrv::Stmt a(cache, qexsrv::sql::kUserRights);
    a.bind(1, srvtest::currentUser());
    ASSERT_EQ(a.step(), SQLITE_ROW) << a.error();
    first = a.raw();
    /* The same text while the copy is in use runs on a statement of its own. */
    qexsrv::Stmt b(cache, qexsrv::sql::kUserRights);
    b.bind(1, "nobody");
    EXPECT_EQ(b.step(), SQLITE_DONE) << b.error();
    EXPECT_NE(b.raw(), first);
    EXPECT_EQ(a.text(0), "add");
  }
  {
    /* The kept copy again, reset and without the last request's value: an
    ** unbound name matches nobody. */
    qexsrv::Stmt c(cache, qexsrv::sql::kUserRights);
    EXPECT_EQ(c.raw(), first);
    EXPECT_EQ(c.step(), SQLITE_DONE) << c.error();
  }
  /* Equal text elsewhere is not one of the list: never handed a kept copy. */
  const std::string sameText = qexsrv::sql::kUserRights;
  qexsrv::Stmt d(cache, sameText.c_str());
  d.bind(1, srvtest::currentUser());
  EXPECT_NE(d.raw(), first);
  EXPECT_EQ(d.step(), SQLITE_ROW) << d.error();
}

/* The authorizer stays in force however many of the server's own
** statements were prepared and kept before. */
TEST_F(ConnectionTest, KeptStatementsLeaveClientStatementsGuarded) {
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", "")).at(0), "0");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(setConfig(round), "0");
    EXPECT_TRUE(query("SELECT STREAM FROM Q7SRV.CONFIGS").fault);
    EXPECT_TRUE(query("SELECT NAME FROM Q7SRV.USERS").fault);
    srvtest::Reply nodes = query("SELECT NODE FROM Q7SRV.INODESTS WHERE NODE = 'node1'");
    EXPECT_FALSE(nodes.fault) << nodes.faultString;
    EXPECT_EQ(nodes.rows.size(), 1u);
  }
}

TEST_F(ConnectionTest, ACommitOutlivesTheServerInTheLogAndIsSynced) {
  {
    qexsrv::Stmt sync(server_->state.db, "PRAGMA Q7SRV.synchronous");
    ASSERT_EQ(sync.step(), SQLITE_ROW);
    EXPECT_EQ(sync.integer(0), 2) << "each commit must reach the disk before it is answered";
  }

  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ud", "")).at(0), "0");
  close();
  EXPECT_GT(logFrames(), 0) << "closing folded the log (two more syncs per run)";
  open();
  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "ud", "")),
            (std::vector<std::string>{"5", "DPL1005E", "ud,node1"}));
}

/* Run after run, the log is folded before the next open would have to read
** back much of it, and nothing is lost on the way. */
TEST_F(ConnectionTest, TheLogStaysShortAcrossRuns) {
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", "")).at(0), "0");
  constexpr int kRuns = 60;
  long long longest = 0;
  int folds = 0;
  long long last = logFrames();
  for (int run = 0; run < kRuns; ++run) {
    open();
    ASSERT_EQ(setConfig(run), "0");
    close();
    const long long frames = logFrames();
    if (frames < last) ++folds;
    last = frames;
    if (frames > longest) longest = frames;
  }
  EXPECT_LE(longest, qexsrv::kMaxLogPages + kPagesPerChange);
  EXPECT_GT(folds, 0);
  open();
  {
    qexsrv::Stmt check(server_->state.db, "PRAGMA Q7SRV.integrity_check");
    ASSERT_EQ(check.step(), SQLITE_ROW);
    EXPECT_EQ(check.text(0), "ok");
  }
  const std::string answer = command(deploySql("GETCONFIG", "node1", "ab", "")).at(2);
  EXPECT_EQ(answer, srvtest::configStream({{"sect", "key", std::to_string(kRuns - 1)}}));
}

TEST_F(ConnectionTest, ACreatedOrSeededFileHoldsItsWholeStateAlone) {
  constexpr long long kDemoNodes = 3;
  constexpr long long kSeeded = 500;
  EXPECT_EQ(created_, 1);
  EXPECT_EQ(logFrames(), 0);
  EXPECT_EQ(nodesInCopyOfFileAlone(), kDemoNodes);

  std::string error;
  ASSERT_TRUE(qexsrv::seedNodes(server_->state, kSeeded, &error)) << error;
  EXPECT_EQ(logFrames(), 0);
  /* Every seeded node and half of them with an agent. */
  EXPECT_EQ(nodesInCopyOfFileAlone(), kDemoNodes + kSeeded + kSeeded / 2);
}

}  // namespace
