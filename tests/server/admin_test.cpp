/*
** admin_test.cpp - the administration listings and the qexsrv command.
*/
#include <gtest/gtest.h>

#include <stdio.h>

#include <sstream>

#include "srvadmin.h"
#include "srvstate.h"
#include "srvtable.h"
#include "srvtestutil.h"

namespace {

using qexsrv::Listing;
using qexsrv::TextTable;

// Splits at newlines and drops the empty piece after a final one, so back() is the last printed
// line: "a\nb\n" gives a and b. Empty text gives an empty vector, on which back() must not be
// called.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(PrintTable, ColumnsLineUp) {
  // The first column is sized by a cell, not by its header: node1:AB has 8 characters, NODE only
  // 4.
  TextTable t{{"NODE", "ONLINE", "VERSION"}, {{"node1:AB", "Y", "1"}, {"n", "N", "1.0.2"}}};
  std::ostringstream out;
  qexsrv::printTable(out, t);
  std::vector<std::string> l = lines(out.str());
  ASSERT_EQ(l.size(), 4u);
  size_t second = l[0].find("ONLINE");
  size_t third = l[0].find("VERSION");
  // 8 characters plus a gap of 2 put ONLINE at offset 10.
  EXPECT_EQ(second, std::string("node1:AB").size() + 2);
  for (size_t i = 2; i < l.size(); ++i) {
    // The first space ends the first cell and the next non-space starts the second, which works
    // because no cell here contains a space.
    EXPECT_EQ(l[i].find_first_not_of(' ', l[i].find(' ')), second) << l[i];
    // Also fails if the last column is padded, since rfind would then hit a trailing space.
    EXPECT_EQ(l[i].rfind(' ') + 1, third) << l[i];
  }
  EXPECT_EQ(l[1].substr(0, 8), "--------");

  std::ostringstream empty;
  qexsrv::printTable(empty, TextTable{{"A"}, {}});
  EXPECT_EQ(lines(empty.str()).back(), "(none)");
}

class AdminTest : public srvtest::ServerTest {
 protected:
  std::string run(const std::string &args) {
    std::string cmd = std::string(QEXSRV_BIN) + " --db " + dbPath_ + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    // EXPECT_NE does not stop the function, so a null pipe has to be left here before fread uses
    // it.
    if (p == nullptr) return std::string();
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the command and gives its wait status, so each run also asserts an exit
    // code of 0.
    int status = pclose(p);
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    return out;
  }
};

TEST_F(AdminTest, ConfigListingShowsSecretsOnlyEncrypted) {
  const std::string cipher = srvtest::encrypt("hunter2-secret");
  const std::string stream =
      srvtest::configStream({{"SECT", "key", "val"}, {"db", "password", cipher}});
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", stream))[0], "0");

  TextTable t;
  std::string error;
  ASSERT_TRUE(qexsrv::listState(server_->state, Listing::kConfigs, &t, &error)) << error;
  EXPECT_EQ(t.header,
            (std::vector<std::string>{"AGENT", "PRODUCT", "INSTANCE", "SECTION", "KEY", "VALUE"}));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"node1:AB", "AB", "", "SECT", "key", "val"}));
  EXPECT_EQ(t.rows[1], (std::vector<std::string>{"node1:AB", "AB", "", "db", "password", cipher}));

  std::string shown = run("list configs");
  EXPECT_NE(shown.find(cipher), std::string::npos) << shown;
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
}

TEST_F(AdminTest, CommandChangesWhatTheServerAnswers) {
  EXPECT_EQ(lines(run("where")).back(), dbPath_);
  // The deploy below uses up one of the two, so one is left for the clear to remove.
  run("fault add --node node1 --type ab --code 1026 --times 2");
  std::string faults = run("list faults");
  EXPECT_NE(faults.find("1026"), std::string::npos) << faults;
  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "ab", ""))[0], "1026");

  run("fault clear");
  EXPECT_EQ(lines(run("list faults")).back(), "(none)");
  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "ud", ""))[0], "0");

  std::string agents = run("list agents");
  EXPECT_NE(agents.find("node1:UD"), std::string::npos) << agents;

  run("user revoke " + srvtest::currentUser());
  // A missing right refuses the whole request, so the return code is checked instead of an answer
  // row.
  EXPECT_EQ(status(deploySql("DEPLOY", "node1", "rk", "")), QSRV_ERR_RIGHT);
  run("user grant " + srvtest::currentUser());
  EXPECT_NE(run("list users").find(srvtest::currentUser()), std::string::npos);

  run("reset --yes");
  EXPECT_EQ(run("list agents").find("node1:UD"), std::string::npos);
  std::string nodes = run("list nodes");
  for (const char *n : {"node1", "node2", "node3"}) EXPECT_NE(nodes.find(n), std::string::npos);
}

}  // namespace
