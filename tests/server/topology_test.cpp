/*
** topology_test.cpp - the user's own nodes: what a node may be called,
** adding, importing all or nothing, removing, and going off line.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qexcommon.h"
#include "srvadmin.h"
#include "srvimport.h"
#include "srvtestutil.h"
#include "srvtopology.h"

namespace {

using qexsrv::NodeChange;
using qexsrv::NodeEntry;

// Sets just the two names; address, system and online state keep the defaults of NodeEntry unless
// the test changes them.
NodeEntry Node(const std::string &name, const std::string &host) {
  NodeEntry n;
  n.name = name;
  n.host = host;
  return n;
}

/* The shared product lists are read by name: a part of a name, or another
** case, is not the name. */
TEST(ProductList, NamesAreTheTextsBetweenCommas) {
  EXPECT_EQ(qexsrv::productsOf(QEX_OS_AGENT_TYPES), (std::vector<std::string>{"WS", "YP", "GN"}));
  EXPECT_EQ(qexsrv::productsOf(QEX_ZARN_AGENT_TYPES), (std::vector<std::string>{"ZA", "ZM"}));
  // Leading, trailing and doubled commas give no empty names.
  EXPECT_EQ(qexsrv::productsOf(",A,,B,"), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(qexsrv::productsOf("").empty());
  // A null list reads as an empty one.
  EXPECT_TRUE(qexsrv::productsOf(nullptr).empty());
  const struct {
    const char *product;
    bool listed;
  } cases[] = {{"WS", true}, {"GN", true}, {"W", false}, {"ws", false}, {"WS,YP", false}, {"", false}};
  // "W" and "WS,YP" both occur in the list as plain text, so a simple substring search would
  // wrongly accept them.
  for (const auto &c : cases) {
    EXPECT_EQ(qexsrv::listsProduct(QEX_OS_AGENT_TYPES, c.product), c.listed) << c.product;
  }
}

TEST(NodeEntry, NamesTheLibraryWouldMisreadAreRefused) {
  // Names of exactly the allowed length pass; the table adds one byte to each to get the refused
  // ones.
  const std::string longest(qexsrv::kMaxNodeNameBytes, 'n');
  const std::string longestHost(qexsrv::kMaxHostNameBytes, 'h');
  const struct {
    const char *what;
    std::string name, host, address, os;
    // Matching part of the reason leaves the wording free to change while still proving that the
    // right rule refused the entry.
    const char *problem; /* part of the reason; empty: accepted */
  } cases[] = {
      {"plain", "web01", "web01.example", "tcp:10.1.2.3:7757", "GN", ""},
      {"longest names", longest, longestHost, "tcp:10.1.2.3:7757", "WS", ""},
      {"node name too long", longest + "n", "h", "tcp:10.1.2.3:7757", "GN", "longer"},
      {"host name too long", "n", longestHost + "h", "tcp:10.1.2.3:7757", "GN", "longer"},
      {"empty node name", "", "h", "tcp:10.1.2.3:7757", "GN", "empty"},
      {"empty host name", "n", "", "tcp:10.1.2.3:7757", "GN", "empty"},
      {"blank", "a b", "h", "tcp:10.1.2.3:7757", "GN", "white space"},
      {"tab in the host", "n", "a\tb", "tcp:10.1.2.3:7757", "GN", "white space"},
      {"control character", "a\x01", "h", "tcp:10.1.2.3:7757", "GN", "control"},
      {"wildcard", "n", "web*", "tcp:10.1.2.3:7757", "GN", "*"},
      {"markup", "n<", "h", "tcp:10.1.2.3:7757", "GN", "<, > or &"},
      {"ampersand", "n", "a&b", "tcp:10.1.2.3:7757", "GN", "<, > or &"},
      {"marker", "n", "</NM>x", "tcp:10.1.2.3:7757", "GN", "<, > or &"},
      {"agent name", "node1:AB", "h", "tcp:10.1.2.3:7757", "GN", "names an agent"},
      {"address without prefix", "n", "h", "10.1.2.3:7757", "GN", "tcp:"},
      {"address part too large", "n", "h", "tcp:10.1.2.256:7757", "GN", "tcp:"},
      {"address without port", "n", "h", "tcp:10.1.2.3", "GN", "tcp:"},
      {"address with more", "n", "h", "tcp:10.1.2.3:7757<NM>", "GN", "tcp:"},
      {"unknown system", "n", "h", "tcp:10.1.2.3:7757", "LZ", "WS, YP or GN"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets all four fields, so the defaults of NodeEntry play no part in the outcome.
    NodeEntry n = Node(c.name, c.host);
    n.address = c.address;
    n.os = c.os;
    const std::string problem = qexsrv::nodeEntryProblem(n);
    // The accepted cases need their own branch: every string contains the empty one, so find("")
    // would pass whatever the reason said.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
  NodeEntry n = Node("web01", "web01.example");
  n.address = "tcp:10.1.2.3:7757";
  // The host name travels behind the address between <NM> marks. That is why names holding < or >
  // are refused above, and an address that already brings a mark too.
  EXPECT_EQ(qexsrv::hostAddress(n), "tcp:10.1.2.3:7757<NM>web01.example</NM>");
}

TEST(NodeFile, EntriesAreReadStrictlyAndABadOneIsNamed) {
  const struct {
    const char *what;
    const char *text;
    // Entries are counted from 1 in the reasons, so "entry 2" is the second object of the list.
    const char *problem; /* empty: read */
  } cases[] = {
      {"two nodes",
       R"([{"name":"a","host":"a"},{"name":"b","host":"b.x","address":"tcp:10.0.0.9:7757",)"
       R"("os":"YP","version":"1.0.2","online":false}])",
       ""},
      {"empty list", "[]", ""},
      {"not JSON", "[{", "not JSON"},
      {"not a list", R"({"name":"a","host":"a"})", "array"},
      {"not an object", R"([{"name":"a","host":"a"}, 3])", "entry 2: not an object"},
      {"no host", R"([{"name":"a"}])", "entry 1: \"host\" is missing"},
      {"unknown key", R"([{"name":"a","host":"a","hots":"x"}])", "entry 1: unknown key"},
      {"repeated key", R"([{"name":"a","host":"a","name":"b"}])", "given twice"},
      {"wrong kind", R"([{"name":"a","host":"a","online":"yes"}])", "entry 1: \"online\""},
      {"bad name", R"([{"name":"a","host":"a"},{"name":"b*","host":"b"}])", "entry 2: "},
      {"named twice", R"([{"name":"a","host":"a"},{"name":"a","host":"b"}])", "named twice"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NodeEntry> nodes;
    std::string why;
    const bool ok = qexsrv::parseNodeFile(c.text, &nodes, &why);
    // An empty problem in the table means the text must be read; the reason is printed when the
    // outcome differs.
    EXPECT_EQ(ok, *c.problem == '\0') << why;
    if (!ok) {
      EXPECT_NE(why.find(c.problem), std::string::npos) << why;
    }
    // Only this case has its contents checked. The names are compared as std::string, since
    // comparing two char pointers would compare addresses.
    if (std::string(c.what) == "two nodes") {
      // Must stop the test when it fails, because the lines below index both nodes.
      ASSERT_EQ(nodes.size(), 2u);
      EXPECT_EQ(nodes[1].os, "YP");
      EXPECT_FALSE(nodes[1].online);
      // The first node of the file gives neither online nor address, so these two lines check the
      // defaults: on line, and kDefaultNodeAddress.
      EXPECT_TRUE(nodes[0].online);
      EXPECT_EQ(nodes[0].address, qexsrv::kDefaultNodeAddress);
    }
  }
}

class TopologyTest : public srvtest::ServerTest {
 protected:
  // Asks the server's state anew on each call, so calls before and after a change can be compared.
  // The first column of a row is the node's name.
  std::vector<std::vector<std::string>> nodes() {
    qexsrv::TextTable t;
    std::string error;
    EXPECT_TRUE(qexsrv::listState(server_->state, qexsrv::Listing::kNodes, &t, &error));
    return t.rows;
  }
  // Shared by the calls of one test; googletest makes a new fixture object for each test.
  std::string error_;
};

TEST_F(TopologyTest, AnImportAddsEveryNodeOrNone) {
  // A fresh server already has nodes, so the test counts from what it finds and not from zero.
  const size_t before = nodes().size();
  bool refused = false;
  // node2 exists already and stands last on purpose: n1 and n2 are acceptable, so keeping them
  // would show in the count.
  std::vector<NodeEntry> batch = {Node("n1", "h1"), Node("n2", "h2"), Node("node2", "h3")};
  EXPECT_FALSE(qexsrv::addNodes(server_->state, batch, "import", &refused, &error_));
  EXPECT_TRUE(refused);
  // The reason names the place in the batch, counted from 1, as well as the node.
  EXPECT_NE(error_.find("entry 3 (node2): node node2 exists already"), std::string::npos)
      << error_;
  EXPECT_EQ(nodes().size(), before) << "nothing of a refused batch is kept";

  // Without node2 the same batch must go through, which shows that the refused attempt left no
  // trace of n1 or n2.
  batch.pop_back();
  ASSERT_TRUE(qexsrv::addNodes(server_->state, batch, "import", &refused, &error_)) << error_;
  EXPECT_EQ(nodes().size(), before + 2);
  // An imported node is more than a line in the listing: a deploy on it is answered with RETVAL 0.
  EXPECT_EQ(command(deploySql("DEPLOY", "n1", "ab", ""))[0], "0");
}

TEST_F(TopologyTest, ADeployOnAnOfflineNodeIsAnsweredAsTheServerWould) {
  NodeEntry n = Node("dark", "dark.example");
  n.online = false;
  bool refused = false;
  ASSERT_TRUE(qexsrv::addNodes(server_->state, {n}, "", &refused, &error_)) << error_;
  // The refusal comes as an ordinary command row and not as a fault, with the node's name as the
  // message parameter.
  EXPECT_EQ(command(deploySql("DEPLOY", "dark", "ab", "")),
            (std::vector<std::string>{"19", "DPL1019E", "dark"}));
  // Starts at another value than the expected one, so kDone can only come from the call.
  NodeChange result = NodeChange::kNoSuchNode;
  ASSERT_TRUE(qexsrv::setNodeOnline(server_->state, "dark", true, &result, &error_));
  EXPECT_EQ(result, NodeChange::kDone);
  // The same statement as before now succeeds, so the online state alone decided the first answer.
  EXPECT_EQ(command(deploySql("DEPLOY", "dark", "ab", ""))[0], "0");
}

TEST_F(TopologyTest, ANodeWithAgentsIsRemovedOnlyWithThem) {
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", ""))[0], "0");
  // The cases run in order on one server and build on each other: node1 has to survive the refusal
  // before it is removed with its agents, and only then is it unknown.
  const struct {
    const char *what;
    std::string node;
    bool withAgents;
    NodeChange result;
  } cases[] = {
      {"unknown node", "nodeX", false, NodeChange::kNoSuchNode},
      {"agents deployed", "node1", false, NodeChange::kHasAgents},
      {"with its agents", "node1", true, NodeChange::kDone},
      {"gone", "node1", true, NodeChange::kNoSuchNode},
      {"no agents", "node2", false, NodeChange::kDone},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    NodeChange result = NodeChange::kDone;
    // True means the call itself worked. That nothing was removed, as for an unknown node or one
    // with agents, is told through result.
    ASSERT_TRUE(qexsrv::removeNode(server_->state, c.node, c.withAgents, &result, &error_));
    EXPECT_EQ(result, c.result);
  }
  // node1 and node2 were removed by the cases above, so no row may name anything but node3.
  for (const auto &row : nodes()) EXPECT_TRUE(row[0] == "node3") << row[0];
  // The agent deployed on node1 must be gone from both listings; a configuration left behind would
  // belong to no node.
  qexsrv::TextTable agents, configs;
  ASSERT_TRUE(qexsrv::listState(server_->state, qexsrv::Listing::kAgents, &agents, &error_));
  ASSERT_TRUE(qexsrv::listState(server_->state, qexsrv::Listing::kConfigs, &configs, &error_));
  EXPECT_TRUE(agents.rows.empty());
  EXPECT_TRUE(configs.rows.empty());
}

}  // namespace
