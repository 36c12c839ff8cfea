/*
** plan_test.cpp - the plan of every statement the server runs for a request
** reaches its rows through a key or an index: none scans a table that grows
** with the nodes, agents, configurations or sessions.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "srvadmin.h"
#include "srvsql.h"
#include "srvstatements.h"
#include "srvtestutil.h"

namespace {

/* Tables that grow with the size of the managed estate. */
const char *const kGrowingTables[] = {"INODESTS", "CONFIGS", "SESSIONS", "USERS"};

class PlanTest : public srvtest::ServerTest {
 protected:
  /* The steps of the plan that read a growing table from end to end. */
  std::vector<std::string> scans(const char *sql) {
    std::vector<std::string> found;
    qexsrv::Stmt plan(server_->state.db, ("EXPLAIN QUERY PLAN " + std::string(sql)).c_str());
    EXPECT_TRUE(plan.ok()) << plan.error() << " in " << sql;
    while (plan.step() == SQLITE_ROW) {
      /* "SCAN Q7SRV.INODESTS USING INDEX ..." reads every row all the same. */
      const std::string detail = plan.text(3);
      if (detail.rfind("SCAN ", 0) != 0) continue;
      std::string table = detail.substr(5, detail.find(' ', 5) - 5);
      table = table.substr(table.find('.') + 1);
      for (const char *t : kGrowingTables) {
        if (table == t) found.push_back(detail);
      }
    }
    return found;
  }
};

TEST_F(PlanTest, NoRequestStatementScansAGrowingTable) {
  std::string error;
  ASSERT_TRUE(qexsrv::seedNodes(server_->state, 2000, &error)) << error;
  for (size_t i = 0; i < qexsrv::sql::kRequestStatementCount; ++i) {
    const char *sql = qexsrv::sql::kRequestStatements[i];
    SCOPED_TRACE(sql);
    EXPECT_EQ(scans(sql), std::vector<std::string>());
  }
  /* The check sees a scan: the agent lookup as it was, one filter for all. */
  EXPECT_FALSE(scans("SELECT NODE FROM Q7SRV.INODESTS WHERE (?1 IS NULL OR NODE = ?1)"
                     " AND (?2 IS NULL OR THRUNODE = ?2) ORDER BY NODE LIMIT 1")
                   .empty());
}

/* Files written before the indexes existed get them when opened. */
TEST_F(PlanTest, AFileOfTheFirstVersionGetsTheIndexesOnOpen) {
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", "")).at(0), "0");
  close();
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &db), SQLITE_OK);
  const char *const older =
      "DROP INDEX INODESTS_THRUNODE; DROP INDEX SESSIONS_CREATED; PRAGMA user_version = 1;";
  ASSERT_EQ(sqlite3_exec(db, older, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  open();
  EXPECT_EQ(created_, 0);
  qexsrv::Stmt version(server_->state.db, "PRAGMA Q7SRV.user_version");
  ASSERT_EQ(version.step(), SQLITE_ROW);
  EXPECT_EQ(version.integer(0), qexsrv::kSchemaVersion);
  for (size_t i = 0; i < qexsrv::sql::kRequestStatementCount; ++i) {
    SCOPED_TRACE(qexsrv::sql::kRequestStatements[i]);
    EXPECT_EQ(scans(qexsrv::sql::kRequestStatements[i]), std::vector<std::string>());
  }
  /* What the older file held is still there. */
  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "ab", "")),
            (std::vector<std::string>{"5", "DPL1005E", "ab,node1"}));
}

TEST_F(PlanTest, SeededNodesAnswerLikeTheDemoNodes) {
  std::string error;
  ASSERT_TRUE(qexsrv::seedNodes(server_->state, 10, &error)) << error;
  ASSERT_TRUE(qexsrv::seedNodes(server_->state, 10, &error)) << error; /* kept, not doubled */
  srvtest::Reply r = query("SELECT count(*) FROM Q7SRV.INODESTS WHERE NODE LIKE 'host*'");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "15"); /* ten nodes, five of them with an agent */
  EXPECT_EQ(command(deploySql("DEPLOY", "host000003", "ab", "")).at(0), "0");
  EXPECT_EQ(command(deploySql("DEPLOY", "host000002", "ab", "")),
            (std::vector<std::string>{"5", "DPL1005E", "ab,host000002"}));
  EXPECT_EQ(command(deploySql("SETCONFIG", "host000004", "ab", "")).at(0), "0");
}

}  // namespace
