/*
** test_e2e_grammar.cpp - the host's grammar of addsystem, through the real
** programs: what is typed is what runs, or a usage error that sends nothing;
** help, dry runs, JSON output and secrets given on standard input.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cry.h"
#include "e2e_support.h"

using e2e::ReadFile;
using e2e::Count;
using e2e::Outcome;
using e2e::Sandbox;
using qexsrv::Listing;

namespace {

// A line refused by the grammar ends with 64. A refusal by the server ends with 9 and a library
// that cannot be loaded with 69, so the code alone tells how far a run got.
constexpr int EXIT_USAGE = 64;
constexpr const char *SEE_HELP = "see qexcli addsystem --help";
// It appears on standard error once for each statement shown under --show-request, so its count is
// the number of statements sent.
constexpr const char *SENT_MARK = "statement sent";

using e2e::Describe;

/* The agents and configurations, in one comparable text. */
std::string StateText(const Sandbox &box) {
  // Cells are joined with "|" and rows end in a line feed, so the setting keep.me=1 gives a row
  // ending in "keep|me|1". Rows stay in the order the sandbox returns them, so two texts are equal
  // only if that order is the same too.
  std::string text;
  // The loop binds to a data member of what List returns, which keeps a returned temporary alive
  // until the loop ends. Going through a member function instead would not do that before C++23.
  for (const auto &row : box.List(Listing::kAgents).rows) {
    for (const auto &cell : row) text += cell + "|";
    text += "\n";
  }
  for (const auto &r : box.Configs()) {
    text += r.agent + "|" + r.product + "|" + r.instance + "|" + r.section + "|" + r.key + "|" +
            r.value + "\n";
  }
  return text;
}

/* "section.key" -> value of one agent's stored configuration. */
std::map<std::string, std::string> ConfigOf(const Sandbox &box, const std::string &agent) {
  // Product and instance are not part of the key. If one agent has the same section and key under
  // two instances, the later row replaces the earlier one, so a test about instances must read
  // Configs() itself.
  std::map<std::string, std::string> values;
  for (const auto &r : box.Configs()) {
    if (r.agent == agent) values[r.section + "." + r.key] = r.value;
  }
  return values;
}

// Decryption runs in the test's own process, not through qexcli, so this process needs the
// sandbox's key store as well; SetUp names it in the environment. A failure comes back as a text
// that differs from the expected secrets, so the comparison in the caller fails and shows why.
std::string Decrypt(const std::string &encrypted) {
  char *clear = nullptr;
  int clearLen = 0;
  if (CRY_Decrypt(encrypted.c_str(), static_cast<int>(encrypted.size()), &clear, &clearLen) !=
      CRY_OK) {
    return "(not decryptable)";
  }
  // The text is built from the returned length, not up to a null byte, and must be copied before
  // CRY_Free releases the buffer.
  std::string text(clear, static_cast<size_t>(clearLen));
  CRY_Free(clear);
  return text;
}

// GoogleTest builds a new fixture for each test, so box_ starts out fresh each time and nothing
// stored by one test reaches the next. Within one test the runs on box_ share its state, and
// several tests rely on that.
class GrammarRun : public ::testing::Test {
 protected:
  // The last argument makes setenv overwrite, which matters when several tests run in one process:
  // otherwise the variable would still name the key store of an earlier sandbox.
  void SetUp() override { setenv("QEX_KEYSTORE", box_.keyStore().c_str(), 1); }
  Sandbox box_;
};

/* Command lines the grammar accepts, and the configuration each stores. */
TEST_F(GrammarRun, AcceptedLinesStoreExactlyWhatWasTyped) {
  // The words follow "addsystem" as they stand. Types are typed in small letters but stored in
  // capitals, so -tud gives node1:UD. An item is split at its first equals sign and blanks after
  // it are kept: the file line "a.e= x=y " stores " x=y " under a.e.
  const struct {
    const char *name;
    std::vector<std::string> words;
    // Empty for the cases that do not read standard input.
    std::string input; /* standard input, for --property-file - */
    std::string agent;
    std::map<std::string, std::string> stored;
  } cases[] = {
      {"repeated -p",
       {"-n", "node1", "-t", "ab", "-p", "net.port=7757", "-p", "db.user=admin", "x.y=2"},
       "",
       "node1:AB",
       {{"net.port", "7757"}, {"db.user", "admin"}, {"x.y", "2"}}},
      {"Zarn settings across two -p",
       {"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=c one", "-p", "ZA.RESTART=Y"},
       "",
       "node1:ZA",
       {{"ZA.CONFIG", "c one"}, {"ZA.RESTART", "Y"}}},
      {"attached values and names in any case",
       {"--node=node1", "-tud", "--PROPERTY", "s.k=v"},
       "",
       "node1:UD",
       {{"s.k", "v"}}},
      {"property file from standard input after -p",
       {"-n", "node1", "-t", "ab", "-p", "a.b=1", "--property-file", "-"},
       "# a comment\n\n   \nc.d=two words\na.e= x=y \n",
       "node1:AB",
       {{"a.b", "1"}, {"c.d", "two words"}, {"a.e", " x=y "}}},
      {"property file with CRLF line ends",
       {"-n", "node1", "-t", "ud", "--property-file", "-"},
       "s.k=v\r\n# note\r\n\r\ns.l=w\r\n",
       "node1:UD",
       {{"s.k", "v"}, {"s.l", "w"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own sandbox because node1:AB and node1:UD both occur twice. On a shared
    // one the second deploy would become a reconfiguration of an agent that already has settings.
    Sandbox box;
    std::vector<std::string> words{"addsystem"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Outcome o = box.CliWithInput(words, c.input);
    // ASSERT leaves the whole test, so the cases after a failing one are not run; the EXPECT
    // checks let the loop go on.
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
    EXPECT_EQ(Count(o.out, "QEXA006I"), 1) << Describe(o);
    // Whole maps are compared, so a setting that was not typed fails the case just as a missing
    // one does.
    EXPECT_EQ(ConfigOf(box, c.agent), c.stored);
  }
}

TEST_F(GrammarRun, PropertyFileIsReadFromAPath) {
  const std::string file = box_.dir() + "/items.txt";
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // written out and closed before qexcli reads it.
  std::ofstream(file) << "INSTANCE=i1\nsect.key=from file\n";
  Outcome o = box_.Addsystem({"-n", "node1", "-t", "ab", "--property-file", file});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  EXPECT_EQ(ConfigOf(box_, "node1:AB"), (std::map<std::string, std::string>{{"sect.key", "from file"}}));
  // INSTANCE has no section and must not become a setting of its own: two lines in the file, one
  // row stored, with i1 as its instance. The size is asserted first because the next line indexes
  // the row.
  ASSERT_EQ(box_.Configs().size(), 1u);
  EXPECT_EQ(box_.Configs()[0].instance, "i1");
}

/* Every refusal: exit 64, the word or option named, help pointed at,
** nothing sent, and the server's agents and configurations unchanged. */
TEST_F(GrammarRun, LinesThatDoNotFitAreRefusedAndSendNothing) {
  // One stored agent gives the comparison at the end something to lose. Most of the lines below
  // name this same agent, so one that ran by mistake would show up as a change to it or as a new
  // agent.
  ASSERT_EQ(box_.Addsystem({"-n", "node1", "-t", "ab", "-p", "keep.me=1"}).exitCode, 0);
  const std::string before = StateText(box_);
  const std::string badFile = box_.dir() + "/bad-items.txt";
  std::ofstream(badFile) << "ok.item=1\nbad.item=a\x07z\n";
  // Positions and item numbers count from 1: in "a@b" the '@' is at position 2, and "c.d=\t" is
  // item 2 of its -p. The bytes C0 AF are a two-byte form of '/', which valid UTF-8 writes in one
  // byte. /dev/zero never ends, so that case finishes only if reading stops at a limit.
  const struct {
    const char *name;
    std::vector<std::string> words;
    std::string named; /* what the refusal must name */
  } cases[] = {
      {"unknown long option", {"-n", "node1", "-t", "ab", "--prop", "x.y=2"}, "--prop"},
      {"unknown option with glued value", {"-n", "node1", "-t", "ab", "--prop=pw"}, "--prop"},
      {"unknown short option", {"-n", "node1", "-t", "ab", "-x", "foo"}, "-x"},
      {"stray word", {"-n", "node1", "node2", "-t", "ab"}, "\"node2\""},
      {"second -n", {"-n", "node1", "-t", "ab", "-n", "node2"}, "\"node1\", \"node2\""},
      {"second --type", {"-t", "ab", "--type=ud", "-n", "node1"}, "\"ab\", \"ud\""},
      {"item beginning with -", {"-n", "node1", "-t", "ab", "-p", "-x.y=1"}, "-x.y=1"},
      {"-p without items", {"-n", "node1", "-t", "ab", "-p"}, "--property"},
      {"node beginning with -", {"--node=-t", "-t", "ab"}, "-n/--node"},
      {"control character in node", {"-n", "no\x1b[2Jde", "-t", "ab"}, "-n/--node"},
      {"invalid UTF-8 in type", {"-n", "node1", "-t", "a\xff"}, "-t/--type"},
      {"message code separator in type", {"-n", "node1", "-t", "a@b"},
       "-t/--type contains '@' (at position 2)"},
      {"overlong UTF-8 in item", {"-n", "node1", "-t", "ab", "-p", "a.b=\xc0\xaf"}, "-p/--property"},
      {"control character in item", {"-n", "node1", "-t", "ab", "-p", "a.b=1", "c.d=\t"},
       "item 2 of -p/--property"},
      {"value given to a flag", {"-n", "node1", "-t", "ab", "--dry-run=no"}, "dry-run"},
      {"missing property file", {"-n", "node1", "-t", "ab", "--property-file", "/nonexistent/p"},
       "/nonexistent/p"},
      {"bad line in property file", {"-n", "node1", "-t", "ab", "--property-file", badFile},
       "line 2"},
      {"endless property file", {"-n", "node1", "-t", "ab", "--property-file", "/dev/zero"},
       "longer than"},
      {"property file is a directory", {"-n", "node1", "-t", "ab", "--property-file", "/"},
       "cannot read the property file /"},
      {"words after --", {"-n", "node1", "-t", "ab", "--", "x.y=1"}, "\"x.y=1\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // With --show-request a statement that went out would leave its mark on standard error, which
    // is what gives the count of zero below its meaning.
    std::vector<std::string> words{"--show-request", "addsystem"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Outcome o = box_.Cli(words);
    EXPECT_EQ(o.exitCode, EXIT_USAGE) << Describe(o);
    EXPECT_NE(o.err.find(c.named), std::string::npos) << Describe(o);
    EXPECT_EQ(Count(o.err, SEE_HELP), 1) << Describe(o);
    EXPECT_EQ(Count(o.err, SENT_MARK), 0) << Describe(o);
    EXPECT_TRUE(o.out.empty()) << Describe(o);
  }
  // Compared once after all the cases, outside their SCOPED_TRACE, so a failure here does not name
  // the line that caused the change.
  EXPECT_EQ(StateText(box_), before);
}

TEST_F(GrammarRun, RefusalNeverRepeatsAValueGluedToAMistypedOption) {
  // The option's name may be repeated to the user, but what follows the equals sign may be a
  // password. The search therefore covers o.all() and not just the error text.
  Outcome o = box_.Addsystem({"-n", "node1", "-t", "ab", "--pasword=hunter2"});
  EXPECT_EQ(o.exitCode, EXIT_USAGE) << Describe(o);
  EXPECT_EQ(o.all().find("hunter2"), std::string::npos) << Describe(o);
}

TEST_F(GrammarRun, HelpDescribesTheGrammarAndSendsNothing) {
  Outcome viaOption = box_.Addsystem({"--help"});
  Outcome viaCommand = box_.Cli({"help", "addsystem"});
  ASSERT_EQ(viaOption.exitCode, 0) << Describe(viaOption);
  ASSERT_EQ(viaCommand.exitCode, 0) << Describe(viaCommand);
  EXPECT_EQ(viaOption.out, viaCommand.out);
  // The blank after "--property " is needed: without it the text would also be found inside
  // "--property-file", and a missing --property would go unnoticed.
  for (const char *text : {"--node", "--type", "--property ", "--property-file", "--dry-run",
                           "INSTANCE=NAME", "SECTION.NAME=VALUE", "ZA.CONFIG=", "ZA.SCRIPT=",
                           "ZA.RESTART=Y|N", "Encrypted before", "replaced", "Exit codes:",
                           "Examples:"}) {
    EXPECT_NE(viaOption.out.find(text), std::string::npos) << text << "\n" << viaOption.out;
  }
  /* Help stops before the server is opened (a network sandbox's server made
  ** its database at the start). */
  if (!box_.network()) {
    // Opening for reading does not create a file, so a bad stream means there is no database yet.
    // This holds only while no earlier step of this test has opened the server.
    std::ifstream db(box_.db());
    EXPECT_FALSE(db.good());
  }

  Outcome top = box_.Cli({"--help"});
  EXPECT_EQ(top.exitCode, 0) << Describe(top);
  // The text spans the heading and the line below it, so addsystem has to be the first command
  // listed.
  EXPECT_NE(top.out.find("Commands:\n  addsystem "), std::string::npos) << top.out;
  Outcome list = box_.Cli({"help"});
  EXPECT_EQ(list.exitCode, 0) << Describe(list);
  EXPECT_NE(list.out.find("  addsystem "), std::string::npos) << list.out;
  Outcome unknown = box_.Cli({"help", "frobsystem"});
  EXPECT_EQ(unknown.exitCode, EXIT_USAGE) << Describe(unknown);
  // Refusing an unknown topic must still point the user to the command that exists.
  EXPECT_NE(unknown.err.find("addsystem"), std::string::npos) << Describe(unknown);
  // The topic itself is known here, so the message has to be about the extra word and must not
  // claim that there is no such command.
  Outcome extra = box_.Cli({"help", "addsystem", "-n"});
  EXPECT_EQ(extra.exitCode, EXIT_USAGE) << Describe(extra);
  EXPECT_NE(extra.err.find("unexpected word \"-n\""), std::string::npos) << Describe(extra);
  EXPECT_EQ(extra.err.find("no command"), std::string::npos) << Describe(extra);
}

// Text that is not JSON makes this throw, so callers wrap the call in ASSERT_NO_THROW and print
// the run's output.
nlohmann::json JsonOf(const Outcome &o) {
  /* parse() refuses anything after the one value but white space. */
  return nlohmann::json::parse(o.out);
}

// The ids keep the order of the messages. A message without an id of its own gives an empty
// string, which the expected lists write as "".
std::vector<std::string> MessageIds(const nlohmann::json &object) {
  std::vector<std::string> ids;
  for (const auto &m : object.at("messages")) ids.push_back(m.at("id").get<std::string>());
  return ids;
}

TEST_F(GrammarRun, JsonOutputOfARunEndedBeforeItsCommandIsOneDocumentToo) {
  const struct {
    const char *name;
    std::vector<std::string> words;
    int exitCode;
    const char *action;
    // Empty when the run ended before a command was recognised; "help nosuch" got as far as help,
    // so it reports that.
    const char *command;
    // Empty for the version case, where the search succeeds on whatever text there is.
    const char *said; /* on standard error, as without --output json */
  } cases[] = {
      {"unknown host option", {"--bogus", "addsystem"}, 64, "refused", "", "--bogus"},
      {"bad host option value", {"--max-round-trips", "0", "addsystem"}, 64, "refused", "", "0"},
      {"unknown command", {"nosuchcommand"}, 64, "refused", "", "nosuchcommand"},
      {"help of no command", {"help", "nosuch"}, 64, "refused", "help", "nosuch"},
      {"version", {"--version"}, 0, "shown", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The output format comes first on the line, ahead of the word that ends the run.
    std::vector<std::string> words{"--output", "json"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Outcome o = box_.Cli(words);
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    nlohmann::json object;
    ASSERT_NO_THROW(object = JsonOf(o)) << Describe(o);
    EXPECT_EQ(object.at("exitCode"), c.exitCode);
    EXPECT_EQ(object.at("action"), c.action);
    EXPECT_EQ(object.at("command"), c.command);
    EXPECT_NE(o.err.find(c.said), std::string::npos) << Describe(o);
    if (c.exitCode != 0) {
      // A refusal is told twice: once in the object's single message and once on standard error,
      // and both must name the offending word.
      ASSERT_EQ(object.at("messages").size(), 1u) << Describe(o);
      EXPECT_NE(object.at("messages")[0].at("text").get<std::string>().find(c.said),
                std::string::npos);
    } else {
      EXPECT_FALSE(object.at("version").get<std::string>().empty());
    }
  }
}

/* Host options after the command word act as before it; the library never
** sees them. */
TEST_F(GrammarRun, HostOptionsMayFollowTheCommandWord) {
  Outcome json = box_.Cli({"addsystem", "-n", "node1", "-t", "ab", "-p", "s.k=1", "--output",
                           "json"});
  EXPECT_EQ(json.exitCode, 0) << Describe(json);
  nlohmann::json object;
  ASSERT_NO_THROW(object = JsonOf(json)) << Describe(json);
  EXPECT_EQ(object.at("action"), "deployed");
  // The same count as for a plain deploy with the options in front, so --output and its value were
  // not taken for further items of -p.
  EXPECT_EQ(object.at("statementsSent"), 2);

  // The format is given after the stray word that gets the line refused, and the refusal must
  // still come out as JSON.
  Outcome refused = box_.Cli({"addsystem", "-n", "node1", "-t", "ab", "stray", "--output=json"});
  EXPECT_EQ(refused.exitCode, 64) << Describe(refused);
  ASSERT_NO_THROW(object = JsonOf(refused)) << Describe(refused);
  EXPECT_EQ(object.at("action"), "refused");

  // --show-request stands between options of the command, and the request numbers show that a dry
  // run sends two statements as well, one of them with 'DEPLOY'.
  Outcome shown = box_.Cli({"addsystem", "--dry-run", "-n", "node1", "--show-request", "-t",
                            "ud", "-p", "s.k=v"});
  EXPECT_EQ(shown.exitCode, 0) << Describe(shown);
  EXPECT_EQ(Count(shown.err, "---- request 1: statement sent ----"), 1) << Describe(shown);
  EXPECT_EQ(Count(shown.err, "---- request 2: statement sent ----"), 1) << Describe(shown);
  EXPECT_EQ(Count(shown.err, "'DEPLOY'"), 1) << Describe(shown);
  EXPECT_EQ(Count(shown.out, "deploy node1:UD\n  s.k = v\n"), 1) << Describe(shown);

  // A host option ends the list of items after -p. Right behind s.k=v the word x.y=2 would be a
  // second item; behind --show-request it belongs to nothing and is refused.
  Outcome ended = box_.Cli({"addsystem", "-n", "node1", "-t", "ud", "-p", "s.k=v",
                            "--show-request", "x.y=2"});
  EXPECT_EQ(ended.exitCode, 64) << Describe(ended);
  EXPECT_NE(ended.err.find("unexpected word \"x.y=2\""), std::string::npos) << Describe(ended);
  // This covers both runs for node1:UD: the dry run above stored no agent, and neither did the
  // refused line.
  EXPECT_FALSE(HasAgent(box_, "node1", "UD"));
}

TEST_F(GrammarRun, JsonOutputIsOneObjectWithTheRunsFacts) {
  /* The first run's notes about the new database and key are not the subject here. */
  ASSERT_EQ(box_.Addsystem({"-n", "node2", "-t", "ab"}).exitCode, 0);
  // The order of the rows matters, since they share box_: the first deploys node1:AB and the
  // second finds it there. That is why the second sends three statements, the two of a deploy and
  // then SETCONFIG. The unknown node is refused by the server after one statement, the stray word
  // by the host after none.
  const struct {
    const char *name;
    std::vector<std::string> words;
    const char *node;
    const char *action;
    int exitCode;
    int statementsSent;
    std::vector<std::string> ids; /* message ids in the order shown */
  } cases[] = {
      {"deploy",
       {"-n", "node1", "-t", "ab", "-p", "s.k=1"},
       "node1",
       "deployed",
       0,
       2,
       {"QEXA010I", "QEXA006I"}},
      {"reconfiguration",
       {"-n", "node1", "-t", "ab", "-p", "s.k=2"},
       "node1",
       "reconfigured",
       0,
       3,
       {"QEXA010I", "QEXA006I", ""}},
      {"refusal", {"-n", "nosuch", "-t", "ab"}, "nosuch", "refused", 9, 1, {"QEXA009E"}},
      {"dry run", {"--dry-run", "-n", "node1", "-t", "ud"}, "node1", "dry-run", 0, 2, {}},
      {"usage error", {"-n", "node1", "-t", "ab", "stray"}, "", "refused", 64, 0, {""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words{"--output", "json", "addsystem"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Outcome o = box_.Cli(words);
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    nlohmann::json object;
    ASSERT_NO_THROW(object = JsonOf(o)) << Describe(o);
    ASSERT_TRUE(object.is_object()) << Describe(o);
    EXPECT_EQ(object.at("schemaVersion"), 1);
    EXPECT_EQ(object.at("command"), "addsystem");
    // value() yields an empty string when the object has no node, as a usage error may not have
    // one; at() would throw.
    EXPECT_EQ(object.value("node", ""), c.node);
    EXPECT_EQ(object.at("action"), c.action) << Describe(o);
    EXPECT_EQ(object.at("exitCode"), c.exitCode);
    EXPECT_EQ(object.at("statementsSent"), c.statementsSent) << Describe(o);
    EXPECT_EQ(MessageIds(object), c.ids) << Describe(o);
    for (const auto &m : object.at("messages")) {
      EXPECT_FALSE(m.at("text").get<std::string>().empty());
      EXPECT_NE(std::string("EWI").find(m.at("severity").get<std::string>()), std::string::npos);
    }
    EXPECT_EQ(o.err.find("QEXA"), std::string::npos) << "command messages belong in the object";
  }
  // The run fails before any command can work, yet the object must still be the only thing on
  // standard output, with the path of the library in its one message.
  Outcome failed = box_.Cli({"--output", "json", "--library", "/nonexistent/libx.so", "addsystem",
                             "-n", "node1", "-t", "ab"});
  EXPECT_EQ(failed.exitCode, 69) << Describe(failed);
  nlohmann::json object;
  ASSERT_NO_THROW(object = JsonOf(failed)) << Describe(failed);
  EXPECT_EQ(object.at("action"), "failed");
  EXPECT_EQ(object.at("exitCode"), 69);
  ASSERT_EQ(object.at("messages").size(), 1u);
  EXPECT_NE(object.at("messages")[0].at("text").get<std::string>().find("/nonexistent/libx.so"),
            std::string::npos);
}

TEST_F(GrammarRun, SecretsOnStandardInputStayHidden) {
  // The three values take different ways: the first is stored encrypted, the second is stored as
  // typed but hidden from output, and the third is a community name that is hidden too. Their odd
  // spelling means that a match in the trace or output can come only from this input.
  const std::string encrypted = "p1pe-s3cret";
  const std::string looksSecret = "cl34r-s3cret"; /* an ab entry the library does not encrypt */
  const std::string community = "c0mmun1ty";
  const std::string traceFile = box_.dir() + "/trace.log";
  const std::string input = "db.password=" + encrypted + "\npassword.user=" + looksSecret +
                            "\nsnmp.snmp_community=" + community + "\n";
  Outcome o = box_.CliWithInput({"--show-request", "--trace", "all", "--trace-file", traceFile,
                                 "addsystem", "-n", "node1", "-t", "ab", "--property-file", "-"},
                                input);
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  const std::string trace = ReadFile(traceFile);
  // An empty trace would pass the searches below without proving anything.
  EXPECT_FALSE(trace.empty());
  EXPECT_EQ(Count(o.err, SENT_MARK), 2) << Describe(o);
  // Of the two statements sent, only one is obscured; the other is still shown, so hiding secrets
  // does not blank out the whole exchange.
  EXPECT_EQ(Count(o.err, "statement obscured"), 1) << Describe(o);
  for (const std::string &secret : {encrypted, looksSecret, community}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(trace.find(secret), std::string::npos) << "in the trace";
    EXPECT_EQ(o.all().find(secret), std::string::npos) << Describe(o);
  }

  // The lookups below use operator[], which gives an empty string for a missing setting, so the
  // comparison fails instead of the test throwing.
  std::map<std::string, std::string> stored = ConfigOf(box_, "node1:AB");
  EXPECT_EQ(Decrypt(stored["db.password"]), encrypted);
  // The raw bytes of the database file are searched, which also covers places that the listings do
  // not show.
  EXPECT_EQ(ReadFile(box_.db()).find(encrypted), std::string::npos) << "in the database";
  /* Only the encryption rule decides what the server stores encrypted. */
  EXPECT_EQ(stored["password.user"], looksSecret);

  Outcome clear = box_.CliWithInput({"--show-request-clear-secrets", "addsystem", "-n", "node1",
                                     "-t", "ab", "--property-file", "-"},
                                    input);
  ASSERT_EQ(clear.exitCode, 0) << Describe(clear);
  /* A reconfiguration: the deploy answered "already there", then SETCONFIG. */
  EXPECT_EQ(Count(clear.err, looksSecret), 2) << Describe(clear);
  // Even the option that shows secrets in clear cannot show this one, because the value is already
  // encrypted when the statement is built.
  EXPECT_EQ(clear.err.find(encrypted), std::string::npos) << Describe(clear);
}

TEST_F(GrammarRun, ShowRequestObscuresWhatTheTraceObscures) {
  // The two flags are different ways to keep a secret off the screen. With obscured the statement
  // is withheld; with encrypted it is shown, but holds the value only in encrypted form. No row
  // sets both, and the plain value sets neither.
  const struct {
    const char *name;
    std::string type, item, secret;
    bool obscured, encrypted;
  } cases[] = {
      {"community of ab", "ab", "snmp.snmp_community=Sab1", "Sab1", true, false},
      {"section named password", "ab", "password.user=Spw2", "Spw2", true, false},
      {"instance name", "ud", "INSTANCE=password3", "password3", true, false},
      {"community of rk is encrypted", "rk", "snmp.snmp_community=Srk4", "Srk4", false, true},
      {"plain value", "ab", "plain.key=visible5", "visible5", false, false},
      /* The library skips leading separators of a key and of an item. */
      {"section named password after a dot", "ab", ".password.user=Spw6", "Spw6", true, false},
      {"password entry after an equals sign", "ab", "=db.password=Sdb7", "Sdb7", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox makes each case a first deploy. On a shared one, the repeated node1:AB would
    // be reconfigured by a further statement that also carries the item, and the counts below
    // would no longer hold.
    Sandbox box;
    const std::string traceFile = box.dir() + "/trace.log";
    Outcome o = box.Cli({"--show-request", "--trace", "all", "--trace-file", traceFile,
                         "addsystem", "-n", "node1", "-t", c.type, "-p", c.item});
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
    const std::string trace = ReadFile(traceFile);
    // The library's trace writes the statement in this form unless it withholds it, so the trace
    // is the measure and the host's own display must agree with it.
    const bool inTrace = trace.find("pSelectRequest=[SELECT RETVAL") != std::string::npos;
    EXPECT_EQ(!inTrace, c.obscured) << trace;
    EXPECT_EQ(Count(o.err, "statement obscured"), c.obscured ? 1 : 0) << Describe(o);
    // Equality checks both directions. For plain.key both flags are false, so visible5 must be
    // found in the output; for rk encrypted is true, so Srk4 must be absent although its statement
    // is shown.
    EXPECT_EQ(o.err.find(c.secret) == std::string::npos, c.obscured || c.encrypted)
        << Describe(o);
  }
}

}  // namespace
