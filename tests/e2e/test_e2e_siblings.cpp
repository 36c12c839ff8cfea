/*
** test_e2e_siblings.cpp - whole runs of qexcli listsystems, showconfig and
** removesystem against the real server and the demo topology.
*/
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"

using e2e::Count;
using e2e::Outcome;
using e2e::Sandbox;
using qexsrv::Listing;

namespace {

// Message ids are passed without their common prefix, so Msg("026I") gives "QEXS026I". The JSON
// tests write the full id instead.
std::string Msg(const char *id) { return std::string("QEXS") + id; }

using e2e::Describe;

/* Everything a refusal must leave as it was. */
struct State {
  std::vector<std::vector<std::string>> agents;
  std::vector<std::string> configs;
  // Both vectors compare element by element, so the same rows in another order count as a change.
  bool operator==(const State &o) const { return agents == o.agents && configs == o.configs; }
};

// Takes a snapshot through the box's own readers, not through qexcli. Tests that expect no change
// call it once before the run and compare a fresh snapshot afterwards.
State StateOf(const Sandbox &box) {
  State s;
  s.agents = box.List(Listing::kAgents).rows;
  for (const e2e::ConfigRow &r : box.Configs()) {
    s.configs.push_back(r.agent + "|" + r.instance + "|" + r.section + "|" + r.key + "|" + r.value);
  }
  return s;
}

// The leading newline and trailing space make this match a whole first column. "node1" therefore
// does not match a row for "node1:AB", and the very first line of the output, the header, can
// never match.
bool Lists(const Outcome &o, const std::string &name) {
  return o.out.find("\n" + name + " ") != std::string::npos;
}

class SiblingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process and outlives the fixture. The last argument, 1,
    // overwrites the value left by an earlier test, so each test points at its own box's key
    // store. It is set before the add below, which brings in the first setting that is shown
    // encrypted.
    setenv("QEX_KEYSTORE", box_.keyStore().c_str(), 1);
    // Every test starts with one AB agent on node1 that has two settings, one plain and one
    // secret. The type is given as "ab" but is listed as "node1:AB".
    Outcome added = box_.Addsystem({"-n", "node1", "-t", "ab", "-p", "sect.key=val",
                                    "db.password=s3cret"});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a box
    // without the agent.
    ASSERT_EQ(added.exitCode, 0) << Describe(added);
  }
  // GoogleTest builds a new fixture object for each test, so a removal or a revoked right in one
  // test does not carry over through this member.
  Sandbox box_;
};

TEST_F(SiblingRun, AddListShowRemoveList) {
  Outcome listed = box_.Cli({"listsystems", "-n", "node1"});
  ASSERT_EQ(listed.exitCode, 0) << Describe(listed);
  // Calling rfind with position 0 can match only at the start, so a result of 0 means the output
  // begins with the header.
  EXPECT_EQ(listed.out.rfind("NAME ", 0), 0u) << Describe(listed);
  EXPECT_TRUE(Lists(listed, "node1")) << Describe(listed);
  EXPECT_TRUE(Lists(listed, "node1:AB")) << Describe(listed);

  Outcome json = box_.Cli({"--output", "json", "listsystems", "-n", "node1"});
  ASSERT_EQ(json.exitCode, 0) << Describe(json);
  nlohmann::json doc = nlohmann::json::parse(json.out);
  // Indexing by name throws on a value that is neither an object nor null, so the shape is
  // asserted first. On an object, a missing name reads as null and merely fails the comparison.
  ASSERT_TRUE(doc.is_object()) << json.out;
  EXPECT_EQ(doc["action"], "listed");
  ASSERT_TRUE(doc["items"].is_array()) << json.out;
  // The checks inside the loop run only if the row turns up. Without this flag, a list that lacks
  // node1:AB would pass.
  bool found = false;
  for (const auto &system : doc["items"]) {
    if (system["name"] == "node1:AB") {
      found = true;
      EXPECT_EQ(system["type"], "AB");
      EXPECT_EQ(system["online"], "Y");
      EXPECT_EQ(system["osAgent"], "node1");
    }
  }
  EXPECT_TRUE(found) << json.out;

  Outcome shown = box_.Cli({"showconfig", "-n", "node1", "-t", "ab"});
  ASSERT_EQ(shown.exitCode, 0) << Describe(shown);
  // The spacing is part of the check. The key column is as wide as the longest key plus two
  // blanks: "key" is padded to 10 because "password" has 8 letters.
  EXPECT_NE(shown.out.find("sect     key       val"), std::string::npos) << Describe(shown);
  EXPECT_NE(shown.out.find("db       password  (encrypted)"), std::string::npos) << Describe(shown);
  EXPECT_EQ(shown.all().find("s3cret"), std::string::npos) << Describe(shown);

  Outcome removed = box_.Cli({"removesystem", "-n", "node1", "-t", "ab", "--yes"});
  ASSERT_EQ(removed.exitCode, 0) << Describe(removed);
  EXPECT_EQ(Count(removed.out, Msg("026I")), 1) << Describe(removed);

  Outcome after = box_.Cli({"listsystems", "-n", "node1"});
  ASSERT_EQ(after.exitCode, 0) << Describe(after);
  // Only the AB agent goes; the node's own row has to survive the removal.
  EXPECT_TRUE(Lists(after, "node1")) << Describe(after);
  EXPECT_FALSE(Lists(after, "node1:AB")) << Describe(after);
  // The settings must go along with their agent. The loop also passes when no settings are left at
  // all.
  for (const e2e::ConfigRow &r : box_.Configs()) EXPECT_NE(r.agent, "node1:AB");
}

TEST_F(SiblingRun, RevealShowsTheSecretToTheKeysOwner) {
  Outcome shown = box_.Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  ASSERT_EQ(shown.exitCode, 0) << Describe(shown);
  // The same row reads "(encrypted)" when --reveal is not given.
  EXPECT_NE(shown.out.find("db       password  s3cret"), std::string::npos) << Describe(shown);
}

TEST_F(SiblingRun, ZarnAgentsShowTheirSettings) {
  Outcome added = box_.Addsystem({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=cfg1",
                                  "ZA.RESTART=Y"});
  ASSERT_EQ(added.exitCode, 0) << Describe(added);
  Outcome shown = box_.Cli({"showconfig", "-n", "node1", "-t", "za"});
  ASSERT_EQ(shown.exitCode, 0) << Describe(shown);
  // CONFIG is padded to 9 here because RESTART, with 7 letters, is the longest key. In the zm
  // listing below CONFIG stands alone and gets just two blanks.
  EXPECT_NE(shown.out.find("ZA       CONFIG   cfg1"), std::string::npos) << Describe(shown);
  EXPECT_NE(shown.out.find("ZA       RESTART  Y"), std::string::npos) << Describe(shown);

  /* A setting that holds the old answer's separators reads back whole. */
  added = box_.Addsystem({"-n", "node1", "-t", "zm", "-p", "ZA.CONFIG=a;ZASCRIPT=b"});
  ASSERT_EQ(added.exitCode, 0) << Describe(added);
  shown = box_.Cli({"showconfig", "-n", "node1", "-t", "zm"});
  ASSERT_EQ(shown.exitCode, 0) << Describe(shown);
  // The closing newline proves that the value ends after "b" and was not cut at the semicolon.
  EXPECT_NE(shown.out.find("ZA       CONFIG  a;ZASCRIPT=b\n"), std::string::npos) << Describe(shown);
  // Splitting the value at its semicolon would have produced a second setting with this row.
  EXPECT_EQ(shown.out.find("ZA       SCRIPT"), std::string::npos) << Describe(shown);
}

TEST_F(SiblingRun, AnsweringYesOnTheTerminalRemoves) {
  // There is no --yes here, so the removal depends on the typed answer.
  Outcome removed = box_.CliOnTerminal({"removesystem", "-n", "node1", "-t", "ab"}, "y\n");
  ASSERT_EQ(removed.exitCode, 0) << Describe(removed);
  EXPECT_EQ(Count(removed.out, Msg("021I")), 1) << Describe(removed);
  EXPECT_EQ(Count(removed.out, Msg("026I")), 1) << Describe(removed);
  // Rows are raw columns, with the type in the second one. The size check keeps a short row from
  // being read past its end.
  for (const auto &agent : box_.List(Listing::kAgents).rows) {
    EXPECT_FALSE(agent.size() >= 2 && agent[1] == "AB");
  }
}

struct Refusal {
  const char *name;
  std::vector<std::string> words;
  const char *typed;  /* on a terminal; null: standard input is /dev/null */
  int exitCode;
  // The id without its prefix, in the form Msg expects.
  const char *message;
};

TEST_F(SiblingRun, RefusalsChangeNothing) {
  // A null answer and an empty one are different cases. With "" there is a terminal whose input
  // ends at once, which counts as unconfirmed: 024E, exit code 9. With null there is no terminal
  // to ask on: 025E, exit code 1. The rows with quotes, entities and markup must be treated as
  // plain unknown names. If "x' OR '1'='1" were pasted unescaped into a condition, it would be
  // true for every row, and the run would not end with 009E.
  const std::vector<Refusal> cases = {
      {"list of an unknown node", {"listsystems", "-n", "nodeX"}, nullptr, 9, "009E"},
      {"show of a type not on the node",
       {"showconfig", "-n", "node1", "-t", "ud"},
       nullptr,
       9,
       "013E"},
      {"show on an unknown node", {"showconfig", "-n", "nodeX", "-t", "ab"}, nullptr, 9, "009E"},
      {"remove on an unknown node",
       {"removesystem", "-n", "nodeX", "-t", "ab", "-y"},
       nullptr,
       9,
       "009E"},
      {"remove of a type not on the node",
       {"removesystem", "-n", "node1", "-t", "ud", "--yes"},
       nullptr,
       9,
       "013E"},
      {"remove of the operating-system agent",
       {"removesystem", "-n", "node1", "-t", "gn", "-y"},
       nullptr,
       9,
       "014E"},
      {"remove answered no", {"removesystem", "-n", "node1", "-t", "ab"}, "n\n", 9, "024E"},
      {"remove, end of input at the question",
       {"removesystem", "-n", "node1", "-t", "ab"},
       "",
       9,
       "024E"},
      {"remove without a terminal or --yes",
       {"removesystem", "-n", "node1", "-t", "ab"},
       nullptr,
       1,
       "025E"},
      {"list of a node that is a quoted condition",
       {"listsystems", "-n", "x' OR '1'='1"},
       nullptr,
       9,
       "009E"},
      {"show of a type that is a quoted condition",
       {"showconfig", "-n", "node1", "-t", "ab' OR 'a'='a"},
       nullptr,
       9,
       "013E"},
      {"remove on a node that ends the statement",
       {"removesystem", "-n", "node1' --", "-t", "ab", "-y"},
       nullptr,
       9,
       "009E"},
      {"remove of a type in entity text",
       {"removesystem", "-n", "node1", "-t", "ab&apos; OR 1=1 --", "-y"},
       nullptr,
       9,
       "013E"},
      {"remove of a type in markup",
       {"removesystem", "-n", "node1", "-t", "<ab/>", "-y"},
       nullptr,
       9,
       "013E"},
  };
  // One snapshot serves all cases, so a case that changes something also fails the cases after it.
  const State before = StateOf(box_);
  for (const Refusal &r : cases) {
    SCOPED_TRACE(r.name);
    Outcome o = r.typed != nullptr ? box_.CliOnTerminal(r.words, r.typed) : box_.Cli(r.words);
    EXPECT_EQ(o.exitCode, r.exitCode) << Describe(o);
    EXPECT_EQ(Count(o.all(), Msg(r.message)), 1) << Describe(o);
    EXPECT_TRUE(StateOf(box_) == before);
  }
}

TEST_F(SiblingRun, AUserWithoutTheRightIsRefusedAndNothingChanges) {
  Outcome revoked = box_.Server({"user", "revoke", e2e::CurrentUser()});
  ASSERT_EQ(revoked.exitCode, 0) << Describe(revoked);
  // Taken after the revoke, so that only the three commands can account for a difference.
  const State before = StateOf(box_);
  // The element type is spelled out because a range-for cannot deduce one from nested bare braces.
  // The removal carries --yes so that a missing confirmation cannot be what stops it.
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{"listsystems", "-n", "node1"},
        std::vector<std::string>{"showconfig", "-n", "node1", "-t", "ab"},
        std::vector<std::string>{"removesystem", "-n", "node1", "-t", "ab", "--yes"}}) {
    SCOPED_TRACE(words[0]);
    Outcome o = box_.Cli(words);
    // A missing right ends with 2, apart from the 9 used for unknown nodes and types.
    EXPECT_EQ(o.exitCode, 2) << Describe(o);
    EXPECT_EQ(Count(o.err, Msg("001E")), 1) << Describe(o);
  }
  EXPECT_TRUE(StateOf(box_) == before);
}

TEST_F(SiblingRun, TheDryRunSendsTheRemovalAsAPlanAndRemovesNothing) {
  const State before = StateOf(box_);
  // No --yes and no terminal, yet the run succeeds: a dry run needs no confirmation.
  Outcome o = box_.Cli({"--show-request", "removesystem", "-n", "node1", "-t", "ab", "--dry-run"});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  EXPECT_NE(o.out.find("remove node1:AB with its "), std::string::npos) << Describe(o);
  EXPECT_TRUE(StateOf(box_) == before);
  // The agent name carries the type in upper case, while PRODUCT keeps it as typed.
  EXPECT_NE(o.err.find("SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE TARGETMSN = "
                       "'node1:AB' AND NODEID = 'node1' AND PRODUCT = 'ab' AND COMMAND = "
                       "'UNINSTALL'"),
            std::string::npos)
      << Describe(o);
}

TEST_F(SiblingRun, AnUnknownCommandIsAUsageError) {
  Outcome o = box_.Cli({"listsystem", "-n", "node1"});
  EXPECT_EQ(o.exitCode, 64) << Describe(o);
  EXPECT_NE(o.err.find("\"listsystem\""), std::string::npos) << Describe(o);
}

TEST_F(SiblingRun, WordsOutsideEachGrammarAreUsageErrorsThatChangeNothing) {
  // Each line breaks one rule: an option the command does not take, a stray word, a repeated
  // option, an unknown option or a control character in a name. These end with 64, unlike
  // well-formed names that merely do not exist, which end with 9.
  const std::vector<std::vector<std::string>> lines = {
      {"listsystems", "-n", "node1", "-t", "ab"},
      {"listsystems", "-n", "node1", "node2"},
      {"showconfig", "-n", "node1", "-t", "ab", "--yes"},
      {"showconfig", "-n", "node1", "-n", "node2", "-t", "ab"},
      {"removesystem", "-n", "node1", "-t", "ab", "--reveal", "-y"},
      {"removesystem", "-n", "node1", "-t", "ab", "--force"},
      {"removesystem", "-n", "node\x01", "-t", "ab", "-y"},
  };
  const State before = StateOf(box_);
  for (const auto &line : lines) {
    SCOPED_TRACE(line[0] + " " + line.back());
    Outcome o = box_.Cli(line);
    EXPECT_EQ(o.exitCode, 64) << Describe(o);
    // The error has to point to the help of the command that was typed, not to the general help.
    EXPECT_NE(o.err.find("qexcli " + line[0] + " --help"), std::string::npos) << Describe(o);
  }
  EXPECT_TRUE(StateOf(box_) == before);
}

TEST_F(SiblingRun, EachCommandHasItsOwnHelp) {
  for (const char *command : {"listsystems", "showconfig", "removesystem"}) {
    SCOPED_TRACE(command);
    Outcome o = box_.Cli({command, "--help"});
    EXPECT_EQ(o.exitCode, 0) << Describe(o);
    EXPECT_EQ(o.out.rfind(std::string("Usage: qexcli [host options] ") + command, 0), 0u)
        << Describe(o);
    EXPECT_NE(o.out.find("-n, --node NODE"), std::string::npos) << Describe(o);
  }
  Outcome list = box_.Cli({"help"});
  for (const char *command : {"listsystems", "showconfig", "removesystem"}) {
    // The two leading blanks match the indented entry in the command list, not a mention in
    // running text.
    EXPECT_NE(list.out.find(std::string("  ") + command), std::string::npos) << Describe(list);
  }
}

/* A removal answered no ends with 9; its help has to say so, not only the
** refusals of the server. */
TEST_F(SiblingRun, TheRemovalHelpNamesTheUnconfirmedRemovalUnderItsExitCode) {
  Outcome help = box_.Cli({"removesystem", "--help"});
  ASSERT_EQ(help.exitCode, 0) << Describe(help);
  const size_t nine = help.out.find("\n  9 ");
  const size_t next = help.out.find("\n 64 ");
  // Both positions must be real before the slice is cut, since substr throws when its start is
  // npos. The slice limits the search to the text for exit code 9, so the words "not confirmed"
  // elsewhere in the help do not count.
  ASSERT_NE(nine, std::string::npos) << Describe(help);
  ASSERT_NE(next, std::string::npos) << Describe(help);
  EXPECT_NE(help.out.substr(nine, next - nine).find("not confirmed"), std::string::npos)
      << Describe(help);
}

TEST_F(SiblingRun, JsonOfARefusalIsTheRunsObject) {
  Outcome o = box_.Cli({"--output", "json", "showconfig", "-n", "node1", "-t", "ud"});
  EXPECT_EQ(o.exitCode, 9) << Describe(o);
  // A refused run still has to write one complete JSON document to standard output; parse throws
  // on anything else, which fails the test.
  nlohmann::json doc = nlohmann::json::parse(o.out);
  ASSERT_TRUE(doc.is_object()) << o.out;
  EXPECT_EQ(doc["command"], "showconfig");
  EXPECT_EQ(doc["action"], "refused");
  EXPECT_EQ(doc["exitCode"], 9);
  ASSERT_EQ(doc["messages"].size(), 1u) << o.out;
  EXPECT_EQ(doc["messages"][0]["id"], "QEXS013E");
}

TEST_F(SiblingRun, JsonOfARemovalNeedsYesAndNamesTheAction) {
  const State before = StateOf(box_);
  Outcome asking = box_.CliOnTerminal(
      {"--output", "json", "removesystem", "-n", "node1", "-t", "ab"}, "y\n");
  // The same typed "y" removes the agent in text mode. With JSON output the run ends as a usage
  // error, and the answer has no effect.
  EXPECT_EQ(asking.exitCode, 64) << Describe(asking);
  EXPECT_EQ(nlohmann::json::parse(asking.out)["action"], "refused") << asking.out;
  EXPECT_TRUE(StateOf(box_) == before) << "a question JSON cannot show is never asked";

  Outcome dry = box_.Cli({"--output", "json", "removesystem", "-n", "node1", "-t", "ab",
                          "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << Describe(dry);
  EXPECT_EQ(nlohmann::json::parse(dry.out)["action"], "dry-run") << dry.out;
  EXPECT_TRUE(StateOf(box_) == before);

  Outcome removed = box_.Cli({"--output", "json", "removesystem", "-n", "node1", "-t", "ab", "-y"});
  EXPECT_EQ(removed.exitCode, 0) << Describe(removed);
  nlohmann::json doc = nlohmann::json::parse(removed.out);
  EXPECT_EQ(doc["action"], "removed") << removed.out;
  // The type comes back as typed, whereas listsystems reports "AB".
  EXPECT_EQ(doc["type"], "ab");
  ASSERT_EQ(doc["messages"].size(), 1u) << removed.out;
  EXPECT_EQ(doc["messages"][0]["id"], "QEXS026I");
}

TEST_F(SiblingRun, JsonOfAConfigurationHoldsItsItemsWithTheSecretHidden) {
  Outcome o = box_.Cli({"--output", "json", "showconfig", "-n", "node1", "-t", "ab"});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  nlohmann::json doc = nlohmann::json::parse(o.out);
  ASSERT_TRUE(doc.is_object()) << o.out;
  EXPECT_EQ(doc["command"], "showconfig");
  EXPECT_EQ(doc["exitCode"], 0);
  const nlohmann::json &items = doc["items"];
  // The two settings are those added in SetUp. The count is asserted first because items[1] on a
  // const array is not range-checked.
  ASSERT_EQ(items.size(), 2u) << o.out;
  // Comparing whole objects also fails on an extra or missing member. The secret is second, as in
  // the add, and its instance is empty because the add named none.
  EXPECT_EQ(items[1], (nlohmann::json{{"instance", ""}, {"section", "db"}, {"key", "password"},
                                      {"value", "(encrypted)"}}));
}

}  // namespace
