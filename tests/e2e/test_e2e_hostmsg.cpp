/*
** test_e2e_hostmsg.cpp - the host's own failures name what failed, where,
** and what to do; qexsrv refuses usage errors the same way and lists its
** tables as text or JSON.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_support.h"

using e2e::Count;
using e2e::Outcome;
using e2e::Sandbox;

namespace {

using e2e::Describe;

// Each row puts its options before one fixed addsystem command and its environment on the same
// run, all in one shared sandbox. A row passes when the exit code matches, every listed text is on
// standard error and no statement was reported as sent, so the failure has to come before the
// request goes out.
TEST(HostMessages, EachFailureNamesWhatAndWhere) {
  Sandbox box;
  const std::string openKeys = box.dir() + "/open-keys";
  ASSERT_EQ(mkdir(openKeys.c_str(), 0755), 0);
  // mkdir filters its mode through the umask: under 077 the directory would come out as 0700 and
  // the row that expects a complaint about 0755 would have nothing to trigger it. chmod sets the
  // bits exactly.
  ASSERT_EQ(chmod(openKeys.c_str(), 0755), 0);
  const std::string notADir = box.dir() + "/plain-file";
  // The temporary stream closes at the end of this statement, so the file is on disk before a row
  // uses it as if it were a directory.
  std::ofstream(notADir) << "x";
  const std::string noDir = box.dir() + "/no-such-dir/t.trc";
  const struct {
    const char *what;
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    // The skip for network runs picks rows by this code, so a new row that expects 71 or 73 is
    // left out there as well.
    int exitCode;
    // Each text is searched for on its own, so the order and the wording between them are free to
    // change.
    std::vector<std::string> named;
  } cases[] = {
      {"trace file from the option", {"--trace", "all", "--trace-file", noDir}, {}, 64,
       {noDir, "--trace-file", "No such file"}},
      {"trace file from the environment", {}, {{"QEX_TRACE", "all"}, {"QEX_TRACE_FILE", noDir}},
       64, {noDir, "QEX_TRACE_FILE"}},
      {"trace level from the environment", {}, {{"QEX_TRACE", "loud"}}, 64,
       {"\"loud\"", "QEX_TRACE"}},
      {"relative key store", {}, {{"QEX_KEYSTORE", "rel/keys"}}, 73,
       {"QEX_KEYSTORE=rel/keys", "absolute"}},
      {"key store open to others", {}, {{"QEX_KEYSTORE", openKeys}}, 73,
       {openKeys, "0755", "chmod 700 " + openKeys}},
      {"database under a file", {"--db", notADir + "/s.db"}, {}, 71, {notADir + "/s.db", "--db"}},
      {"missing library", {"--library", "/nonexistent/libx.so"}, {}, 69,
       {"/nonexistent/libx.so", "No such file"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    /* A network run has no database or key store of its own. */
    if (box.network() && (c.exitCode == 71 || c.exitCode == 73)) continue;
    // The row is const and its options must come first, hence the copy. The missing library row
    // becomes: --library /nonexistent/libx.so --show-request addsystem -n node1 -t ab.
    std::vector<std::string> words = c.words;
    for (const char *w : {"--show-request", "addsystem", "-n", "node1", "-t", "ab"}) {
      words.push_back(w);
    }
    Outcome o = box.Cli(words, c.env);
    // A non-fatal check, so one failing row does not keep the later rows from running.
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    for (const auto &text : c.named) EXPECT_NE(o.err.find(text), std::string::npos) << text << "\n" << Describe(o);
    EXPECT_EQ(Count(o.err, "statement sent"), 0) << Describe(o);
  }
}

TEST(HostMessages, MissingCatalogueIsWarnedAboutOnce) {
  Sandbox box;
  const std::string empty = box.dir() + "/no-catalogues";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  /* Two messages of the same catalogue: 010I and 006I. */
  Outcome o = box.Cli({"--messages", empty, "addsystem", "-n", "node1", "-t", "ab"});
  // A missing catalogue is only a warning: the command still has to succeed.
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  // Exactly one is required: 0 would mean a silent loss of the texts, 2 a warning for each message
  // that looks in the catalogue.
  EXPECT_EQ(Count(o.err, "Warning: the message catalogue tovaddsystemErr.xml is missing from " +
                             empty),
            1)
      << Describe(o);
  // The message's id must still reach standard output, though its catalogue cannot be read.
  EXPECT_NE(o.out.find("006I"), std::string::npos) << Describe(o);
}

TEST(ServerCommand, UsageErrorsExit64AndNameTheTables) {
  Sandbox box;
  const struct {
    const char *what;
    std::vector<std::string> words;
    std::string named;
  } cases[] = {
      {"unknown table", {"list", "frob"}, "the tables are nodes, agents, configs, users, faults, depot"},
      {"no table", {"list"}, "TABLE"},
      {"unknown command", {"frob"}, "frob"},
      {"the commands listed", {"frob"}, "the commands are where, list, audit, reset, backup, seed, user, node, import, fault"},
      {"bad output", {"list", "agents", "--output", "xml"}, "xml"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Two rows run the same words, frob, to check two different texts of the one refusal.
    Outcome o = box.Server(c.words);
    EXPECT_EQ(o.exitCode, 64) << Describe(o);
    EXPECT_NE(o.err.find(c.named), std::string::npos) << Describe(o);
  }
  // Asking for help is not a usage error, so it ends with 0 and not 64.
  EXPECT_EQ(box.Server({"--help"}).exitCode, 0);
}

TEST(ServerCommand, ListsATableAsJsonWithCamelCaseColumns) {
  Sandbox box;
  // This one agent is what the row count of 1 below rests on.
  ASSERT_EQ(box.Addsystem({"-n", "node1", "-t", "ab", "-p", "s.k=v"}).exitCode, 0);
  /* The program's option goes before or after the subcommand. */
  for (const auto &words : {std::vector<std::string>{"list", "agents", "--output", "json"},
                            std::vector<std::string>{"--output", "json", "list", "agents"}}) {
    Outcome o = box.Server(words);
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
    // Declared outside the assertion because the macro's statement has a scope of its own, and the
    // document is needed after it.
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(o.out)) << Describe(o);
    EXPECT_EQ(doc.at("program"), "qexsrv");
    EXPECT_EQ(doc.at("command"), "list");
    EXPECT_EQ(doc.at("table"), "agents");
    const nlohmann::json &rows = doc.at("items");
    // Fatal, because indexing a const JSON array past its end is undefined.
    ASSERT_EQ(rows.size(), 1u) << o.out;
    // The type went in as ab and is listed in upper case, joined to the node's name.
    EXPECT_EQ(rows[0].at("node"), "node1:AB");
    EXPECT_EQ(rows[0].at("product"), "AB");
    EXPECT_EQ(rows[0].at("thrunode"), "node1");
  }
  Outcome users = box.Server({"--output", "json", "list", "users"});
  ASSERT_EQ(users.exitCode, 0) << Describe(users);
  EXPECT_EQ(nlohmann::json::parse(users.out).at("items")[0].value("rights", ""),
            "add,read,reveal")
      << users.out;

  Outcome none = box.Server({"--output", "json", "list", "faults"});
  ASSERT_EQ(none.exitCode, 0) << Describe(none);
  // An empty table must still give an empty array; a null would not compare equal to it.
  EXPECT_EQ(nlohmann::json::parse(none.out).at("items"), nlohmann::json::array());
}

TEST(ServerCommand, EveryOutcomeUnderJsonIsOneDocument) {
  Sandbox box;
  const struct {
    const char *what;
    std::vector<std::string> words;
    int exitCode;
    const char *action;
  } cases[] = {
      {"a change", {"fault", "clear"}, 0, "cleared"},
      {"a change that fails", {"user", "remove", "nobody"}, 1, "failed"},
      {"an unknown table", {"list", "frob"}, 64, "refused"},
      {"an unknown subcommand", {"frob"}, 64, "refused"},
      {"a word missing", {"user", "grant"}, 64, "refused"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The option goes first, so it also stands before the words that are unknown or incomplete.
    std::vector<std::string> words{"--output", "json"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Outcome o = box.Server(words);
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(o.out)) << Describe(o);
    // The document repeats the process's exit code, so a reader of the output alone learns the
    // result.
    EXPECT_EQ(doc.at("exitCode"), c.exitCode);
    EXPECT_EQ(doc.at("action"), c.action);
    /* The line a person reads stays on standard error. */
    if (c.exitCode != 0) {
      EXPECT_FALSE(o.err.empty()) << Describe(o);
    }
  }
}

TEST(ServerCommand, ShowsTheAuditTrailAsJson) {
  Sandbox box;
  ASSERT_EQ(box.Addsystem({"-n", "node1", "-t", "ab"}).exitCode, 0);
  // The refused deploy is the one the trail must show; the accepted one on node1 is there to prove
  // that the node filter drops it.
  ASSERT_EQ(box.Addsystem({"-n", "node3", "-t", "ab"}).exitCode, 9);
  Outcome o = box.Server({"audit", "--node", "node3", "--output", "json"});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  nlohmann::json doc;
  ASSERT_NO_THROW(doc = nlohmann::json::parse(o.out)) << Describe(o);
  EXPECT_EQ(doc.at("command"), "audit");
  const nlohmann::json &rows = doc.at("items");
  ASSERT_EQ(rows.size(), 1u) << o.out;
  EXPECT_EQ(rows[0].at("action"), "deploy");
  EXPECT_EQ(rows[0].at("node"), "node3");
  EXPECT_EQ(rows[0].at("outcome"), "refused");
  EXPECT_EQ(rows[0].at("msgid"), "DPL1019E");
  EXPECT_EQ(rows[0].at("user"), e2e::CurrentUser());
}

}  // namespace
