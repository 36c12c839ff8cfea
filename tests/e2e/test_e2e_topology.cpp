/*
** test_e2e_topology.cpp - a fleet of the user's own, made with qexsrv node
** and qexsrv import, and what addsystem says about it.
*/
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"

using e2e::Count;
using e2e::Outcome;
using e2e::Sandbox;

namespace {

using e2e::Describe;

// Sets up a node fleet through the server program's own commands, then checks what deploys,
// listings and the audit trail say about it. Each test owns one Sandbox, and its commands share
// that sandbox's stored state, so their order matters: a node has to be added or imported before
// anything is deployed to it. Write puts an import document into the sandbox directory and returns
// its path for the import command; its stream is a temporary, so the file is closed before the
// path is handed on.
std::string Write(const Sandbox &box, const char *name, const std::string &text) {
  std::string path = box.dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(OwnTopology, NodesAddedAndImportedServeAndAnOfflineOneRefusesADeploy) {
  Sandbox box;
  Outcome added = box.Server({"node", "add", "web01", "--host", "web01.example", "--address",
                              "tcp:10.1.0.5:7757", "--os", "WS"});
  ASSERT_EQ(added.exitCode, 0) << Describe(added);
  Outcome dark = box.Server({"node", "add", "dark", "--host", "dark", "--offline"});
  ASSERT_EQ(dark.exitCode, 0) << Describe(dark);
  // f1 gives neither an address nor an online state, f2 gives both; the deploy loop below expects
  // the two to serve alike.
  const std::string good = Write(box, "good.json", R"([{"name":"f1","host":"f1","os":"YP"},
    {"name":"f2","host":"f2","address":"tcp:10.9.9.9:7757","online":true}])");
  Outcome imported = box.Server({"import", good});
  ASSERT_EQ(imported.exitCode, 0) << Describe(imported);
  EXPECT_NE(imported.out.find("imported 2 nodes"), std::string::npos) << Describe(imported);

  Outcome listed = box.Server({"list", "nodes"});
  EXPECT_NE(listed.out.find("tcp:10.1.0.5:7757<NM>web01.example</NM>"), std::string::npos)
      << Describe(listed);
  for (const char *node : {"web01", "f1", "f2"}) {
    SCOPED_TRACE(node);
    Outcome o = box.Addsystem({"-n", node, "-t", "ab"});
    EXPECT_EQ(o.exitCode, 0) << Describe(o);
  }
  /* The library's own message, as from the real server. */
  Outcome refused = box.Addsystem({"-n", "dark", "-t", "ab"});
  EXPECT_EQ(refused.exitCode, 9) << Describe(refused);
  EXPECT_EQ(Count(refused.err, "QEXA016E"), 1) << Describe(refused);
  EXPECT_NE(refused.err.find("dark"), std::string::npos) << Describe(refused);

  // The request refused above is repeated after this one change, so its success shows that being
  // offline was the only obstacle.
  ASSERT_EQ(box.Server({"node", "online", "dark"}).exitCode, 0);
  EXPECT_EQ(box.Addsystem({"-n", "dark", "-t", "ab"}).exitCode, 0);
  Outcome audit = box.Server({"audit", "--node", "dark"});
  EXPECT_EQ(Count(audit.out, " node-add "), 1) << Describe(audit);
  EXPECT_EQ(Count(audit.out, " node-online "), 1) << Describe(audit);
  // The blanks around each word keep it from matching inside a longer one. Two deploys were tried
  // on this node, and only the first may count as refused.
  EXPECT_EQ(Count(audit.out, " refused "), 1) << Describe(audit);
}

TEST(OwnTopology, RefusalsNameTheirReasonAndChangeNothing) {
  Sandbox box;
  // Puts an agent on node1; without it the "agents on it" row would have nothing to make the
  // removal fail.
  ASSERT_EQ(box.Addsystem({"-n", "node1", "-t", "ab"}).exitCode, 0);
  // The first entry is good and only the second is bad, so the unchanged listing also shows that
  // g1 was not added on its own.
  const std::string bad = Write(box, "bad.json", R"([{"name":"g1","host":"g1"},
    {"name":"g2","host":"host*"}])");
  // The lengths sit one past their limits: 65 against 64 for a name, 33 against 32 for a host.
  // Malformed words are expected to exit with 64, a clash with the stored fleet or a bad import
  // entry with 1.
  const struct {
    const char *what;
    std::vector<std::string> words;
    int exitCode;
    const char *said;
  } cases[] = {
      {"import with a bad entry", {"import", bad}, 1, "entry 2: the host name holds *"},
      {"name too long", {"node", "add", std::string(65, 'n'), "--host", "h"}, 64, "longer than 64"},
      {"host too long", {"node", "add", "n", "--host", std::string(33, 'h')}, 64, "longer than 32"},
      {"markers", {"node", "add", "n", "--host", "<NM>h"}, 64, "<, > or &"},
      {"name taken", {"node", "add", "node2", "--host", "x"}, 1, "exists already"},
      {"agents on it", {"node", "remove", "node1"}, 1, "--with-agents"},
      {"no such node", {"node", "offline", "nodeX"}, 1, "no node nodeX"},
  };
  // Taken once and compared after each row, so a refusal that still altered the fleet fails under
  // that row's trace.
  const std::string before = box.Server({"list", "nodes"}).out;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = box.Server(c.words);
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    EXPECT_NE(o.err.find(c.said), std::string::npos) << Describe(o);
    EXPECT_EQ(box.Server({"list", "nodes"}).out, before);
  }
  // The removal refused in the table goes through with the extra switch, and the agent leaves the
  // listing with its node.
  Outcome removed = box.Server({"node", "remove", "node1", "--with-agents"});
  EXPECT_EQ(removed.exitCode, 0) << Describe(removed);
  EXPECT_EQ(box.Server({"list", "agents"}).out.find("node1:AB"), std::string::npos);
}

}  // namespace
