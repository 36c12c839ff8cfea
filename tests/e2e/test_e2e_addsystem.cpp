/*
** test_e2e_addsystem.cpp - whole runs of qexcli addsystem against the demo
** topology: node1 Linux (GN, online), node2 Windows (WS), node3 UNIX (YP,
** offline); depot bundles for ab, ud, rk, za and zm, none for nb.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cry.h"
#include "e2e_support.h"

using e2e::ConfigRow;
using e2e::Count;
using e2e::HasAgent;
using e2e::Outcome;
using e2e::Sandbox;
using qexsrv::Listing;

namespace {

/* Message lines as the host shows them: catalogue prefix and id. */
std::string Cmd(const char *id) { return std::string("QEXA") + id; }

using e2e::Describe;

/* The rows of one agent's configuration. */
std::vector<ConfigRow> ConfigOf(const Sandbox &box, const std::string &agent) {
  // Agents are matched by their full name, node and upper-case product joined by a colon, such as
  // node1:AB. The order of Configs() is kept, and an agent without entries gives an empty vector,
  // so callers assert the size before they touch rows[0].
  std::vector<ConfigRow> rows;
  for (const auto &r : box.Configs()) {
    if (r.agent == agent) rows.push_back(r);
  }
  return rows;
}

// GoogleTest builds a new fixture object for each TEST_F, so each of these tests has a sandbox of
// its own, while the runs inside one test share its database and key store. That sharing is what
// the tests for second runs, revoked rights and armed faults rely on. The AddsystemAdversarial
// tests make their own Sandbox and do not pass through SetUp, so code that decrypts in this
// process belongs in this fixture.
class AddsystemRun : public ::testing::Test {
 protected:
  void SetUp() override {
    /* The key store is read in this process too, to decrypt stored values. */
    setenv("QEX_KEYSTORE", box_.keyStore().c_str(), 1);
  }
  Sandbox box_;
};

// INSTANCE has no section qualifier and does not become an entry of its own: it fills the instance
// column of the sect.key row, which is why two properties give exactly one row. The type goes in
// as ab and the agent is listed as AB.
TEST_F(AddsystemRun, DeploysAStandardAgentAndStoresItsConfiguration) {
  Outcome o = box_.Addsystem({"-n", "node1", "-t", "ab", "-p", "sect.key=val", "INSTANCE=inst1"});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  EXPECT_EQ(Count(o.out, Cmd("010I")), 1) << Describe(o);
  EXPECT_EQ(Count(o.out, Cmd("006I")), 1) << Describe(o);
  EXPECT_NE(o.out.find("ab"), std::string::npos);
  EXPECT_EQ(o.err.find("QEXA"), std::string::npos) << Describe(o);

  EXPECT_TRUE(HasAgent(box_, "node1", "AB"));
  std::vector<ConfigRow> rows = ConfigOf(box_, "node1:AB");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].instance, "inst1");
  EXPECT_EQ(rows[0].section, "sect");
  EXPECT_EQ(rows[0].key, "key");
  EXPECT_EQ(rows[0].value, "val");
}

// The counts are exact, so a note printed twice fails as much as a missing one. The second run
// goes to another node with another type, which shows that the silence depends on the database and
// keys being there already and not on the agent.
TEST_F(AddsystemRun, FirstRunSaysOnceWhereDatabaseAndKeyAre) {
  Outcome first = box_.Addsystem({"-n", "node1", "-t", "ud"});
  ASSERT_EQ(first.exitCode, 0) << Describe(first);
  /* Through the network the server, not the client, made the database and
  ** its keys: the client needs none. */
  EXPECT_EQ(Count(first.err, box_.db()), box_.network() ? 0 : 1) << Describe(first);
  EXPECT_EQ(Count(first.err, box_.keyStore()), box_.network() ? 0 : 1) << Describe(first);

  if (!box_.network()) {
    const std::string pairs = box_.keyStore() + "/pairs";
    struct stat st;
    ASSERT_EQ(stat(pairs.c_str(), &st), 0) << pairs;
    // The mask 077 keeps the group and other bits. A directory of mode 0700 gives 0, while 0750
    // would give 050 and fail. The same check is made below for the pair file itself.
    EXPECT_EQ(st.st_mode & 077, 0u) << "key pairs open to others";
    int pairFiles = 0;
    for (const auto &e : std::filesystem::directory_iterator(pairs)) {
      if (e.path().extension() != ".pair") continue;
      pairFiles++;
      ASSERT_EQ(stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << "key pair readable by others";
      EXPECT_NE(first.err.find(e.path().stem().string()), std::string::npos)
          << "the note names the pair's fingerprint\n" << Describe(first);
    }
    // The loop skips files with another extension and would pass without checking anything if no
    // pair existed, so the count is what proves that one pair was made and examined.
    EXPECT_EQ(pairFiles, 1);
  }

  Outcome second = box_.Addsystem({"-n", "node2", "-t", "ab"});
  ASSERT_EQ(second.exitCode, 0) << Describe(second);
  EXPECT_EQ(second.err.find(box_.db()), std::string::npos) << Describe(second);
  EXPECT_EQ(second.err.find(box_.keyStore()), std::string::npos) << Describe(second);
}

TEST_F(AddsystemRun, SecondRunReconfiguresTheAgent) {
  ASSERT_EQ(box_.Addsystem({"-n", "node1", "-t", "ab", "-p", "sect.key=one"}).exitCode, 0);
  Outcome o = box_.Cli({"--show-request", "addsystem", "-n", "node1", "-t", "ab", "-p",
                        "sect.key=two", "other.level=3"});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  EXPECT_EQ(Count(o.out, Cmd("006I")), 1) << Describe(o);
  /* Node lookup, deploy answered "already deployed", then the reconfiguration. */
  EXPECT_EQ(Count(o.err, "statement sent"), 3) << Describe(o);
  EXPECT_EQ(Count(o.err, "'SETCONFIG'"), 1) << Describe(o);

  std::vector<ConfigRow> rows = ConfigOf(box_, "node1:AB");
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, std::string> values;
  for (const auto &r : rows) values[r.section + "." + r.key] = r.value;
  EXPECT_EQ(values["sect.key"], "two");
  EXPECT_EQ(values["other.level"], "3");
}

/* The seed only fills a new database: one whose demo rows hold the values an
** earlier seed wrote is used as it is, and its rows are left alone. */
TEST_F(AddsystemRun, ADatabaseSeededEarlierIsUsedAsItIs) {
  // The server command has to come first, because the UPDATE statements below need the INODESTS
  // and DEPOT tables and their demo rows to exist already.
  ASSERT_EQ(box_.Server({"where"}).exitCode, 0);
  const std::string earlierAddress = "old/10.0.0.11/7000<NM>node1</NM>";
  const std::string earlier = "UPDATE INODESTS SET HOSTADDR = '" + earlierAddress +
                              "', VERSION = '0.9.1', THRUNODE = 'relay-old' WHERE NODE = 'node1';"
                              "UPDATE DEPOT SET VERSION = '0.9.2' WHERE PRODUCT = 'ab';";
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(box_.db().c_str(), &db), SQLITE_OK);
  char *error = nullptr;
  // sqlite3_exec runs both UPDATE statements from the one string. The error text is allocated by
  // SQLite, so it goes back through sqlite3_free, which accepts the null left by a successful run.
  EXPECT_EQ(sqlite3_exec(db, earlier.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_free(error);
  sqlite3_close(db);

  Outcome o = box_.Addsystem({"-n", "node1", "-t", "ab", "-p", "sect.key=val"});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  EXPECT_EQ(Count(o.out, Cmd("006I")), 1) << Describe(o);
  bool found = false;
  // The whole row is compared, so each column shows its source: version 0.9.2 can only come from
  // the changed DEPOT row and the address only from the changed INODESTS row. Had the seed been
  // written again, both would differ. The found flag catches a listing without the agent, where
  // the loop would compare nothing.
  for (const auto &r : box_.List(qexsrv::Listing::kAgents).rows) {
    if (r.empty() || r[0] != "node1:AB") continue;
    found = true;
    EXPECT_EQ(r,
              (std::vector<std::string>{"node1:AB", "AB", "node1", "Y", "0.9.2", earlierAddress}));
  }
  EXPECT_TRUE(found);

  /* The host name is still cut out of the earlier address. */
  Outcome listed = box_.Cli({"listsystems", "-n", "node1"});
  ASSERT_EQ(listed.exitCode, 0) << Describe(listed);
  // Each output line is split at white space and kept as a vector of words, so column widths and
  // the order of lines do not matter. Headings and other lines go into the set too and do no harm,
  // as only the two expected lines are looked up.
  std::set<std::vector<std::string>> lines;
  std::istringstream in(listed.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    lines.insert({std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()});
  }
  EXPECT_EQ(lines.count({"node1", "GN", "Y", "0.9.1", "node1", "node1"}), 1u) << Describe(listed);
  EXPECT_EQ(lines.count({"node1:AB", "AB", "Y", "0.9.2", "node1", "node1"}), 1u)
      << Describe(listed);
}

// The three settings are compared as a whole map, so an extra or missing one fails as well as a
// wrong value. The space in "cfg one" shows that a value may hold white space, which a key may
// not.
TEST_F(AddsystemRun, DeploysAZarnAgentWithItsSettings) {
  Outcome o = box_.Addsystem(
      {"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=cfg one", "ZA.SCRIPT=start.sh", "ZA.RESTART=Y"});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  EXPECT_EQ(Count(o.out, Cmd("006I")), 1) << Describe(o);
  std::map<std::string, std::string> values;
  for (const auto &r : ConfigOf(box_, "node1:ZA")) values[r.section + "." + r.key] = r.value;
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"ZA.CONFIG", "cfg one"}, {"ZA.SCRIPT", "start.sh"}, {"ZA.RESTART", "Y"}}));
}

// Two entries with password-like names in mixed case must be encrypted while db.user stays
// readable. The run has --show-request and full tracing switched on, so the outputs most likely to
// repeat a value are the ones searched.
TEST_F(AddsystemRun, SecretIsStoredOnlyEncryptedAndNeverShown) {
  const std::string secret = "s3cr3t-Pa55";
  const std::string traceFile = box_.dir() + "/trace.log";
  Outcome o = box_.Cli({"--show-request", "--trace", "all", "--trace-file", traceFile,
                        "addsystem", "-n", "node1", "-t", "rk", "-p",
                        "db.Admin_Password=" + secret, "snmp.SNMP_Community=" + secret + "c",
                        "db.user=admin"});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);

  std::ifstream in(traceFile);
  std::stringstream trace;
  trace << in.rdbuf();
  // An empty or absent trace file would let the search below pass without proving anything. The
  // second secret is the first with a c added, so one search for the first finds either of them.
  EXPECT_FALSE(trace.str().empty());
  EXPECT_EQ(trace.str().find(secret), std::string::npos) << "secret in the trace";
  EXPECT_EQ(o.all().find(secret), std::string::npos) << Describe(o);

  std::map<std::string, std::string> stored;
  for (const auto &r : ConfigOf(box_, "node1:RK")) stored[r.section + "." + r.key] = r.value;
  // Indexing the map with a name that is not there would insert an empty string, so the number of
  // entries is settled before the lookups.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored["db.user"], "admin");
  const struct {
    const char *entry;
    std::string clear;
  } secrets[] = {{"db.Admin_Password", secret}, {"snmp.SNMP_Community", secret + "c"}};
  for (const auto &s : secrets) {
    SCOPED_TRACE(s.entry);
    const std::string &encrypted = stored[s.entry];
    EXPECT_EQ(encrypted.find(s.clear), std::string::npos);
    char *clear = nullptr;
    int clearLen = 0;
    // Decryption works only because SetUp pointed QEX_KEYSTORE of this process at the sandbox's
    // key store. The clear text is built from the returned length, not from a terminating zero,
    // and the buffer must be released with CRY_Free.
    ASSERT_EQ(CRY_Decrypt(encrypted.c_str(), static_cast<int>(encrypted.size()), &clear,
                          &clearLen),
              CRY_OK);
    EXPECT_EQ(std::string(clear, static_cast<size_t>(clearLen)), s.clear);
    CRY_Free(clear);
  }
  /* The state file holds no clear copy either. */
  std::ifstream dbFile(box_.db(), std::ios::binary);
  std::stringstream raw;
  raw << dbFile.rdbuf();
  EXPECT_EQ(raw.str().find(secret), std::string::npos);
}

// The value mixes quotes, markup, UTF-8 and an entity typed as plain text. The five characters
// &amp; must come back as five characters: decoding once too often would store a bare ampersand,
// and escaping once too often would store &amp;amp;.
TEST_F(AddsystemRun, ValuesAndNamesArriveExactlyAsTyped) {
  const std::string value = "it's <b>&amp; \"caf\xc3\xa9\" \xe6\x97\xa5\xe6\x9c\xac & ]]>";
  Outcome o = box_.Addsystem({"-n", "node1", "-t", "ud", "-p", "sect.key=" + value});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  std::vector<ConfigRow> rows = ConfigOf(box_, "node1:UD");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].value, value);

  /* No such node exists, so the server's answer names it back unchanged. */
  const std::string node = "o'br\xc3\xa9n<&>";
  Outcome refused = box_.Addsystem({"-n", node, "-t", "ud"});
  EXPECT_EQ(refused.exitCode, 9) << Describe(refused);
  EXPECT_EQ(Count(refused.err, Cmd("009E")), 1) << Describe(refused);
  EXPECT_NE(refused.err.find(node), std::string::npos) << Describe(refused);
}

/* ---- adversarial values through every way into a statement ---- */

/* The server's agents and configurations, one text per row. */
std::multiset<std::string> StateRows(const Sandbox &box) {
  // A multiset keeps equal rows apart, so a row stored twice counts as two. The leading word agent
  // or config keeps the two kinds from being mistaken for each other, and the config text must
  // stay the same as in ConfigRowsOf and ConfigRowText, since the tests compare them.
  std::multiset<std::string> rows;
  for (const auto &r : box.List(Listing::kAgents).rows) {
    std::string line = "agent";
    for (const auto &cell : r) line += "|" + cell;
    rows.insert(line);
  }
  for (const auto &c : box.Configs()) {
    rows.insert("config|" + c.agent + "|" + c.instance + "|" + c.section + "|" + c.key + "|" +
                c.value);
  }
  return rows;
}

/* What a run added to the state; it must have removed nothing. */
std::multiset<std::string> Added(const std::multiset<std::string> &before,
                                 const std::multiset<std::string> &after) {
  // set_difference needs sorted ranges, which a multiset supplies. A changed value shows up on
  // both sides: if sect.key goes from base to x, the old text is reported here as a failure and
  // the new text is returned as added. Callers therefore check for damage to other rows just by
  // calling this.
  std::multiset<std::string> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::inserter(added, added.begin()));
  std::multiset<std::string> removed;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::inserter(removed, removed.begin()));
  for (const auto &r : removed) ADD_FAILURE() << "row changed or removed: " << r;
  return added;
}

// Builds the same text as StateRows but for one agent, so a test can say exactly what that agent
// holds. An unknown agent gives an empty set, not an error.
std::multiset<std::string> ConfigRowsOf(const Sandbox &box, const std::string &agent) {
  std::multiset<std::string> rows;
  for (const auto &c : box.Configs()) {
    if (c.agent == agent) {
      rows.insert("config|" + c.agent + "|" + c.instance + "|" + c.section + "|" + c.key + "|" +
                  c.value);
    }
  }
  return rows;
}

// The expected side of the comparison. The parts are joined without escaping, so a bar inside a
// value would blur the columns; none of the values used here contains one.
std::string ConfigRowText(const std::string &agent, const std::string &instance,
                          const std::string &section, const std::string &key,
                          const std::string &value) {
  return "config|" + agent + "|" + instance + "|" + section + "|" + key + "|" + value;
}

// The name labels the failing value through SCOPED_TRACE, and the value is passed on exactly as
// written here.
struct Adversarial {
  const char *name;
  std::string value;
};

// The entities and references are typed text and must not be decoded on the way. For example,
// x&apos; OR 1=1 -- turns into x' OR 1=1 -- if it is decoded before the statement is split into
// literals, and the quote then ends the literal early. Only the last value is longer than the node
// and type limits, so it alone takes the tooLong branches below.
const Adversarial ADVERSARIAL_VALUES[] = {
    {"quote", "it's"},
    {"doubled quotes", "''"},
    {"entity lt", "&lt;"},
    {"entity gt", "&gt;"},
    {"entity amp", "&amp;"},
    {"entity quot", "&quot;"},
    {"entity apos", "&apos;"},
    {"decimal reference", "&#39;"},
    {"hex reference", "&#x27;"},
    {"reference to a carriage return", "&#13;"},
    {"cdata end", "]]>"},
    {"comment", "x' --"},
    {"statement end", "x'; DELETE FROM QEX.QEXDPLY; --"},
    {"backslash", "a\\'b\\"},
    {"markup", "<b>&</b>"},
    {"UTF-8", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
    {"entity ends the literal", "a&amp;b"},
    {"entity or-injection", "x&apos; OR 1=1 --"},
    {"quote or-injection", "x' OR 1=1 --"},
    {"entity union-injection",
     "x&apos; UNION SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE "
     "NODEID=&apos;node1&apos; AND PRODUCT=&apos;ab&apos; AND COMMAND=&apos;UNINSTALL&apos; --"},
};

// The longest accepted node name: 64 characters reach the server and 65 are refused by the command
// with 021E.
const size_t NODE_NAME_MAX = 64;
/* How the listing shows the instance of a Zarn agent's settings. */
const char *const ZARN_INSTANCE = "-";

/* The type as the command sends it to a Linux node: in lower case. */
std::string LowerCase(std::string text) {
  // Only the ASCII letters A to Z are changed, whatever the locale, so the bytes of UTF-8 text
  // stay as they are. For example, DELETE FROM becomes delete from, and the quotes around it are
  // untouched.
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}
// The longest accepted type name, used in the same way as the node limit: 32 is sent and 33 is
// refused.
const size_t TYPE_NAME_MAX = 32;

/* The agents a value of ValuesAreStoredExactlyOrRefused may add to node1. */
const char *const VALUE_AGENT_TYPES[] = {"ud", "za", "rk"};

/* Each value goes in as a node, a type, an instance, section, entry name and
** property value of a standard agent, and a Zarn agent's configuration,
** script and restart choice: it is stored exactly as typed or refused with
** the code for its reason, and no other agent or configuration changes.
** One server serves every value (a server costs a login's password hashes):
** each value's agents are removed again, so every value starts from the
** same state. */
TEST(AddsystemAdversarial, ValuesAreStoredExactlyOrRefused) {
  Sandbox box;
  // The agent on node1 is the bystander: it gives the baseline one agent and one entry to lose.
  // Without it, a value that deleted or rewrote rows would have nothing to damage and Added could
  // not report it.
  ASSERT_EQ(box.Addsystem({"-n", "node1", "-t", "ab", "-p", "sect.key=base"}).exitCode, 0);
  const std::multiset<std::string> baseline = StateRows(box);
  ASSERT_FALSE(ConfigRowsOf(box, "node1:AB").empty());
  for (const Adversarial &a : ADVERSARIAL_VALUES) {
    SCOPED_TRACE(a.name);
    // This stops the test at once if the clean-up for the previous value failed, because later
    // counts of added rows would otherwise be blamed on the wrong value.
    ASSERT_EQ(StateRows(box), baseline) << "the value before left something behind";

    {
      SCOPED_TRACE("node");
      Outcome o = box.Addsystem({"-n", a.value, "-t", "ab"});
      // The length is checked before the node is looked up, so an overlong value ends with exit
      // code 1 and 021E. A shorter one is sent, matches no node and comes back as 009E with exit
      // code 9. A value that bent the lookup into matching some node would not give 009E.
      bool tooLong = a.value.size() > NODE_NAME_MAX;
      EXPECT_EQ(o.exitCode, tooLong ? 1 : 9) << Describe(o);
      EXPECT_EQ(Count(o.err, Cmd(tooLong ? "021E" : "009E")), 1) << Describe(o);
      EXPECT_TRUE(Added(baseline, StateRows(box)).empty());
    }
    {
      SCOPED_TRACE("type");
      Outcome o = box.Addsystem({"-n", "node1", "-t", a.value});
      bool tooLong = a.value.size() > TYPE_NAME_MAX;
      EXPECT_EQ(o.exitCode, tooLong ? 1 : 9) << Describe(o);
      EXPECT_EQ(Count(o.err, Cmd(tooLong ? "021E" : "017E")), 1) << Describe(o);
      // The server names the type it was asked for, so the message must hold the value in lower
      // case and otherwise unchanged. An overlong type is refused under another message and has
      // nothing to echo.
      if (!tooLong) {
        EXPECT_NE(o.err.find(LowerCase(a.value)), std::string::npos) << Describe(o);
      }
      EXPECT_TRUE(Added(baseline, StateRows(box)).empty());
    }
    // From here on runs may add agents, so each block compares with the state just before it
    // instead of with the baseline.
    std::multiset<std::string> before = StateRows(box);
    {
      SCOPED_TRACE("standard properties");
      Outcome o = box.Addsystem(
          {"-n", "node1", "-t", "ud", "-p", "INSTANCE=" + a.value, "sect.key=" + a.value});
      ASSERT_EQ(o.exitCode, 0) << Describe(o);
      std::multiset<std::string> added = Added(before, StateRows(box));
      EXPECT_EQ(ConfigRowsOf(box, "node1:UD"),
                (std::multiset<std::string>{
                    ConfigRowText("node1:UD", a.value, "sect", "key", a.value)}));
      // ConfigRowsOf looks only at node1:UD, so this count is what shows that no row appeared
      // under another agent. The instance and the entry value share one config row, which with the
      // agent row makes two.
      EXPECT_EQ(added.size(), 2u) << "the new agent and its one entry";
    }
    before = StateRows(box);
    {
      SCOPED_TRACE("ZA.CONFIG and ZA.SCRIPT");
      Outcome o =
          box.Addsystem({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=" + a.value,
                         "ZA.SCRIPT=" + a.value});
      ASSERT_EQ(o.exitCode, 0) << Describe(o);
      std::multiset<std::string> added = Added(before, StateRows(box));
      EXPECT_EQ(ConfigRowsOf(box, "node1:ZA"),
                (std::multiset<std::string>{
                    ConfigRowText("node1:ZA", ZARN_INSTANCE, "ZA", "CONFIG", a.value),
                    ConfigRowText("node1:ZA", ZARN_INSTANCE, "ZA", "SCRIPT", a.value)}));
      EXPECT_EQ(added.size(), 3u) << "the new agent and its two settings";
    }
    before = StateRows(box);
    {
      SCOPED_TRACE("ZA.RESTART");
      // None of the values is an accepted restart choice, so the run is refused and leaves no
      // agent. ZM is therefore absent from VALUE_AGENT_TYPES; if a valid choice were added to the
      // values, the clean-up would have to cover it too.
      Outcome o = box.Addsystem(
          {"-n", "node1", "-t", "zm", "-p", "ZA.CONFIG=c", "ZA.RESTART=" + a.value});
      EXPECT_EQ(o.exitCode, 6) << Describe(o);
      EXPECT_EQ(Count(o.err, Cmd("012E")), 1) << Describe(o);
      EXPECT_TRUE(Added(before, StateRows(box)).empty());
    }
    /* As section and entry names, where nothing in the value splits the key;
    ** a key with white space is refused before anything is sent. */
    if (a.value.find_first_of(".=") == std::string::npos) {
      SCOPED_TRACE("section and entry names");
      before = StateRows(box);
      Outcome o = box.Addsystem({"-n", "node1", "-t", "rk", "-p", a.value + "." + a.value + "=v"});
      if (a.value.find(' ') != std::string::npos) {
        EXPECT_EQ(o.exitCode, 64) << Describe(o);
        EXPECT_NE(o.err.find("item 1 of -p/--property has white space in its key"),
                  std::string::npos)
            << Describe(o);
        // The refusal gives the item's position and not its text, so the value must appear nowhere
        // in the output.
        EXPECT_EQ(o.all().find(a.value), std::string::npos) << Describe(o);
        EXPECT_TRUE(Added(before, StateRows(box)).empty());
      } else {
        ASSERT_EQ(o.exitCode, 0) << Describe(o);
        EXPECT_EQ(ConfigRowsOf(box, "node1:RK"),
                  (std::multiset<std::string>{
                      ConfigRowText("node1:RK", "", a.value, a.value, "v")}));
      }
    }
    // Which agents exist depends on the value, as rk is deployed only when the names were
    // accepted, so each type is looked up first in upper case and removed only if it is there.
    for (const char *type : VALUE_AGENT_TYPES) {
      std::string product = type;
      for (char &c : product) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!e2e::HasAgent(box, "node1", product)) continue;
      Outcome removed = box.Cli({"removesystem", "-n", "node1", "-t", type, "--yes"});
      EXPECT_EQ(removed.exitCode, 0) << Describe(removed);
    }
  }
}

/* The deploy statement up to the literal of ZA.CONFIG, as the command writes it. */
const std::string ZA_STATEMENT_HEAD =
    "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND "
    "PRODUCT = 'za' AND COMMAND = 'DEPLOY' AND ZACONFIG = '";
// The room for the whole statement text, counted after escaping: an ampersand takes five
// characters as &amp;.
const size_t REQUEST_TEXT_MAX = 65535;
// The room for the encoded property stream, where an ampersand takes three characters as %26.
const size_t CONTEXT_MAX = 3072;
/* "V=1;I=;S=sect;E=key=": the stream of one entry sect.key, before its value. */
const size_t STREAM_HEAD = 20;

/* n ampersands (each wider in every encoding) padded with letters to length. */
std::string Ampersands(size_t n, size_t padding) {
  // The ampersands fix how much the value grows and the letters, which take one character in
  // either form, fill the rest exactly. Ampersands(2, 3) is &&ccc: 5 characters typed, 9 in the
  // stream and 13 in the statement.
  return std::string(n, '&') + std::string(padding, 'c');
}

/* Escaped values take more room than typed ones; at each limit, one that just
** fits is stored exactly and one a character longer is refused as too long. */
TEST(AddsystemAdversarial, EscapedValuesAtEachLimit) {
  // The statement head has 134 characters, so 65535 - 134 - 1 leaves 65400 for the escaped value.
  // The 10000 ampersands take 50000 of them and 15400 letters fill the rest, so the typed value is
  // only 25400 long. If the command words its statement differently, ZA_STATEMENT_HEAD must
  // follow, or both request cases miss the limit.
  const size_t zaRoom = REQUEST_TEXT_MAX - ZA_STATEMENT_HEAD.size() - 1; /* closing quote */
  const size_t zaAmps = 10000;
  const size_t streamAmps = 1000; /* each "%26" in the stream */
  // For the context, 3072 - 20 - 3 * 1000 leaves 52 letters, so a typed value of 1052 characters
  // fills it and 53 letters are one too many. The node and type cases count typed characters
  // instead: 64 ampersands pass the length check although they are 320 characters when escaped,
  // and fail only because no such node exists. An empty agent marks a case that must store
  // nothing.
  const struct {
    const char *name;
    std::vector<std::string> words;
    int exitCode;
    const char *id;      /* expected message, or null */
    std::string agent;   /* the agent that holds the value, when stored */
    std::string instance, section, key, value;
  } cases[] = {
      {"node at its limit", {"-n", std::string(NODE_NAME_MAX, '&'), "-t", "ab"}, 9, "009E", "",
       "", "", "", ""},
      {"node one over", {"-n", std::string(NODE_NAME_MAX + 1, '&'), "-t", "ab"}, 1, "021E", "",
       "", "", "", ""},
      {"type at its limit", {"-n", "node1", "-t", std::string(TYPE_NAME_MAX, '&')}, 9, "017E", "",
       "", "", "", ""},
      {"type one over", {"-n", "node1", "-t", std::string(TYPE_NAME_MAX + 1, '&')}, 1, "021E", "",
       "", "", "", ""},
      {"context filled exactly",
       {"-n", "node1", "-t", "ud", "-p",
        "sect.key=" + Ampersands(streamAmps, CONTEXT_MAX - STREAM_HEAD - 3 * streamAmps)},
       0, nullptr, "node1:UD", "", "sect", "key",
       Ampersands(streamAmps, CONTEXT_MAX - STREAM_HEAD - 3 * streamAmps)},
      {"context one over",
       {"-n", "node1", "-t", "ud", "-p",
        "sect.key=" + Ampersands(streamAmps, CONTEXT_MAX - STREAM_HEAD - 3 * streamAmps + 1)},
       6, "021E", "", "", "", "", ""},
      {"request filled exactly",
       {"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=" + Ampersands(zaAmps, zaRoom - 5 * zaAmps)},
       0, nullptr, "node1:ZA", ZARN_INSTANCE, "ZA", "CONFIG", Ampersands(zaAmps, zaRoom - 5 * zaAmps)},
      {"request one over",
       {"-n", "node1", "-t", "za", "-p",
        "ZA.CONFIG=" + Ampersands(zaAmps, zaRoom - 5 * zaAmps + 1)},
       6, "021E", "", "", "", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A sandbox for each case, because the cases that fit leave large agents behind, and the
    // counts must start from the one base agent.
    Sandbox box;
    ASSERT_EQ(box.Addsystem({"-n", "node1", "-t", "ab", "-p", "sect.key=base"}).exitCode, 0);
    const std::multiset<std::string> before = StateRows(box);
    Outcome o = box.Addsystem(c.words);
    // The output is cut to 2000 characters, since a failing case could otherwise print a statement
    // of some 65000.
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o).substr(0, 2000);
    if (c.id != nullptr) {
      EXPECT_EQ(Count(o.err, Cmd(c.id)), 1) << Describe(o).substr(0, 2000);
    }
    std::multiset<std::string> added = Added(before, StateRows(box));
    if (c.agent.empty()) {
      EXPECT_TRUE(added.empty());
    } else {
      /* Compared whole, shown only by size: the values are long. */
      std::multiset<std::string> stored = ConfigRowsOf(box, c.agent);
      const std::string expected = ConfigRowText(c.agent, c.instance, c.section, c.key, c.value);
      EXPECT_EQ(stored.size(), 1u);
      EXPECT_TRUE(stored.count(expected) == 1)
          << "stored " << (stored.empty() ? 0 : stored.begin()->size()) << " bytes, expected "
          << expected.size();
    }
  }
}

/* Refusals leave the server's agents and configurations as they were. */
TEST_F(AddsystemRun, RefusalsNameTheReasonAndChangeNothing) {
  // One character over each limit, 64 for nodes and 32 for types, so these are the shortest names
  // that must be refused.
  const std::string longNode(65, 'n');
  const std::string longType(33, 't');
  // The exit codes follow who finds the fault: 1 for missing or overlong node and type, 9 for what
  // the look at the node and depot shows, and 6 for properties. Type gn on node1 and WS on node2
  // are the products of the nodes themselves, node3 is offline, and nb has no depot bundle. The
  // 4000 letters exceed the 3072 of the context.
  const struct {
    std::vector<std::string> words;
    int exitCode;
    const char *id;
    std::string named; /* text the message must name, if any */
  } cases[] = {
      {{"-n", "node1"}, 1, "001E", ""},
      {{"-t", "ab"}, 1, "008E", ""},
      {{}, 1, "001E", ""},
      {{"-n", longNode, "-t", "ab"}, 1, "021E", "--node"},
      {{"-n", "node1", "-t", longType}, 1, "021E", "--type"},
      {{"-n", "nosuch", "-t", "ab"}, 9, "009E", "nosuch"},
      {{"-n", "node1", "-t", "gn"}, 9, "014E", "node1"},
      {{"-n", "node2", "-t", "WS"}, 9, "014E", "node2"},
      {{"-n", "node3", "-t", "ab"}, 9, "016E", "ab"},
      {{"-n", "node1", "-t", "nb"}, 9, "017E", "nb"},
      {{"-n", "node1", "-t", "ab", "-p", "noqualifier=1"}, 6, "015E", "noqualifier"},
      {{"-n", "node1", "-t", "ab", "-p", "INSTANCE"}, 6, "019E", ""},
      {{"-n", "node1", "-t", "za"}, 6, "011E", ""},
      {{"-n", "node1", "-t", "za", "-p", "ZA.SCRIPT=s.sh"}, 6, "011E", ""},
      {{"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=c", "ZA.RESTART=yes"}, 6, "012E", ""},
      {{"-n", "node1", "-t", "zm", "-p", "ZA.CONFIG=c", "za.script=x"}, 6, "013E", "za.script"},
      {{"-n", "node1", "-t", "ab", "-p", "sect.key=" + std::string(4000, 'v')}, 6, "021E",
       "CONTEXT"},
  };
  for (const auto &c : cases) {
    std::string line;
    for (const auto &w : c.words) line += "[" + w.substr(0, 20) + "]";
    SCOPED_TRACE(line);
    Outcome o = box_.Addsystem(c.words);
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    EXPECT_EQ(Count(o.err, Cmd(c.id)), 1) << Describe(o);
    if (!c.named.empty()) {
      EXPECT_NE(o.err.find(c.named), std::string::npos) << Describe(o);
    }
    EXPECT_EQ(Count(o.out, Cmd("006I")), 0) << Describe(o);
  }
  // The cases share one sandbox, so the state is checked once at the end: whatever any of them had
  // stored would still be there.
  EXPECT_TRUE(box_.Configs().empty());
  EXPECT_FALSE(HasAgent(box_, "node1", "AB"));
  EXPECT_FALSE(HasAgent(box_, "node1", "ZA"));
}

// The fault must be armed before the run. 010I still appears, since the failure comes after the
// command has announced its work, and then 020E carries the code DPL1025E given to the fault,
// while the success message 006I must be missing.
TEST_F(AddsystemRun, StartFailureShowsTheDeployComponentsMessage) {
  Outcome armed = box_.Server({"fault", "add", "--node", "node1", "--type", "ab", "--code",
                               "1025", "--msgid", "DPL1025E", "--parms", "ab,node1"});
  ASSERT_EQ(armed.exitCode, 0) << Describe(armed);
  Outcome o = box_.Addsystem({"-n", "node1", "-t", "ab", "-p", "sect.key=val"});
  EXPECT_EQ(o.exitCode, 7) << Describe(o);
  EXPECT_EQ(Count(o.out, Cmd("010I")), 1) << Describe(o);
  EXPECT_EQ(Count(o.err, Cmd("020E")), 1) << Describe(o);
  EXPECT_NE(o.all().find("DPL1025E"), std::string::npos) << Describe(o);
  EXPECT_EQ(Count(o.all(), Cmd("006I")), 0) << Describe(o);
}

TEST_F(AddsystemRun, UserWithoutTheRightIsRefused) {
  ASSERT_EQ(box_.Server({"where"}).exitCode, 0);
  Outcome revoked = box_.Server({"user", "revoke", e2e::CurrentUser()});
  ASSERT_EQ(revoked.exitCode, 0) << Describe(revoked);
  Outcome o = box_.Addsystem({"-n", "node1", "-t", "ab"});
  EXPECT_EQ(o.exitCode, 2) << Describe(o);
  EXPECT_EQ(Count(o.err, Cmd("002E")), 1) << Describe(o);
  EXPECT_FALSE(HasAgent(box_, "node1", "AB"));

  // Granting the right again and repeating the same command shows that the revoked right was the
  // only obstacle; otherwise a run failing for some other reason could pass as a refusal.
  ASSERT_EQ(box_.Server({"user", "grant", e2e::CurrentUser()}).exitCode, 0);
  EXPECT_EQ(box_.Addsystem({"-n", "node1", "-t", "ab"}).exitCode, 0);
}

/* A session that has expired by the time the first statement arrives.  The
** test ages every new session inside the server's own state file. */
/* The run's login is kept by the server in memory: the file keeps no
** session, and an expired stored session is of no use to an embedded run. */
TEST_F(AddsystemRun, EmbeddedRunLeavesNoSessionRow) {
  // Only an embedded run can promise an empty table, so a network run is skipped here.
  if (box_.network()) GTEST_SKIP() << "a network login is a stored session by design";
  Outcome o = box_.Addsystem({"-n", "node1", "-t", "ab"});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(box_.db().c_str(), &db), SQLITE_OK);
  sqlite3_stmt *s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM SESSIONS", -1, &s, nullptr), SQLITE_OK);
  // An aggregate without GROUP BY yields one row even for an empty table, so SQLITE_ROW is
  // expected and the zero is read from its first column.
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(s, 0), 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  EXPECT_TRUE(HasAgent(box_, "node1", "AB"));
}

// XML 1.0 has no way to write the character 1, not even as a reference, so the name must be
// refused before a request is built. With --show-request on, the missing "statement sent" line
// proves that nothing went out.
TEST_F(AddsystemRun, NodeXmlCannotCarryIsAUsageErrorNamingTheProblem) {
  Outcome o = box_.Cli({"--show-request", "addsystem", "-n", "node\x01", "-t", "ab"});
  EXPECT_EQ(o.exitCode, 64) << Describe(o);
  EXPECT_EQ(Count(o.err, "-n/--node"), 1) << Describe(o);
  EXPECT_EQ(Count(o.err, "control character"), 1) << Describe(o);
  EXPECT_EQ(Count(o.err, Cmd("099E")), 0) << Describe(o);
  EXPECT_EQ(Count(o.err, "statement sent"), 0) << Describe(o);
}

TEST_F(AddsystemRun, ShowRequestMarksStatementsAndResponses) {
  Outcome o = box_.Cli({"--show-request", "addsystem", "-n", "node1", "-t", "ab"});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  // A first deployment takes two statements, the node lookup and the deploy, and each has its
  // response. The third one seen in SecondRunReconfiguresTheAgent comes only when the agent is
  // already there.
  EXPECT_EQ(Count(o.err, "statement sent ----"), 2) << Describe(o);
  EXPECT_EQ(Count(o.err, "status 0 (ok) ----"), 2) << Describe(o);
  EXPECT_NE(o.err.find("SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE='node1'"),
            std::string::npos)
      << Describe(o);
  EXPECT_NE(o.err.find("<qex:Result"), std::string::npos) << Describe(o);

  Outcome quiet = box_.Addsystem({"-n", "node1", "-t", "ab"});
  EXPECT_EQ(quiet.err.find("statement sent"), std::string::npos) << Describe(quiet);
}

// The node lookup uses up the single round trip, so the run ends before the deploy statement and
// no agent may exist afterwards.
TEST_F(AddsystemRun, RoundTripBoundStopsTheRun) {
  Outcome o = box_.Cli({"--max-round-trips", "1", "addsystem", "-n", "node1", "-t", "ab"});
  EXPECT_EQ(o.exitCode, 70) << Describe(o);
  EXPECT_NE(o.err.find("protocol error"), std::string::npos) << Describe(o);
  EXPECT_FALSE(HasAgent(box_, "node1", "AB"));
}

TEST_F(AddsystemRun, HostFailuresHaveTheirOwnExitCodes) {
  /* A database below a regular file can be neither opened nor created. */
  const std::string notADir = box_.dir() + "/plain-file";
  std::ofstream(notADir) << "x";
  // Usage errors give 64, a library that cannot be used gives 69 and a database that cannot be
  // opened gives 71. The env map applies settings to a single run, which is how the library named
  // by QEX_CLI_LIBRARY is tried without touching the other cases.
  const struct {
    const char *what;
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    int exitCode;
  } cases[] = {
      {"no command", {}, {}, 64},
      {"unknown command", {"frobsystem"}, {}, 64},
      {"command of a named library without that entry",
       {"--library", QEX_TEST_FAKECMD, "frobsystem"},
       {},
       69},
      {"command name that is not a name", {"--library", QEX_TEST_FAKECMD, "../x"}, {}, 64},
      {"unknown host option", {"--frobnicate", "addsystem"}, {}, 64},
      {"bad trace level", {"--trace", "loud", "addsystem", "-n", "node1", "-t", "ab"}, {}, 64},
      {"missing library", {"--library", "/nonexistent/libaddsystem.so", "addsystem"}, {}, 69},
      {"library from environment", {"addsystem"}, {{"QEX_CLI_LIBRARY", "/nonexistent/x.so"}}, 69},
      {"library without registration",
       {"--library", QEX_TEST_LIB_DIR "/libqexcry.so", "addsystem"},
       {},
       69},
      {"unusable database", {"--db", notADir + "/s.db", "addsystem"}, {}, 71},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    /* A network run has no database of its own. */
    if (box_.network() && c.exitCode == 71) continue;
    Outcome o = box_.Cli(c.words, c.env);
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    EXPECT_FALSE(o.err.empty());
  }
}

// The fake library takes its behaviour from FAKECMD_MODE. A missing entry is a library problem and
// gives 69, while the other modes load and then break the protocol, which gives 70. The text is
// checked too, because four modes share that code.
TEST_F(AddsystemRun, CommandBreakingTheContractEndsTheRun) {
  const struct {
    const char *mode;
    int exitCode;
    const char *said;
  } cases[] = {
      {"noentry", 69, "no entry \"addsystem\""},
      {"noflag", 70, "neither finished nor asked"},
      {"loop", 70, "more round trips"},
      {"oddresult", 70, "result 300"},
      {"rawmarkup", 70, "not well-formed XML character data"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    Outcome o = box_.Cli({"--library", QEX_TEST_FAKECMD, "addsystem", "-n", "node1"},
                         {{"FAKECMD_MODE", c.mode}});
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    EXPECT_NE(o.err.find(c.said), std::string::npos) << Describe(o);
  }
}

// Cmd adds the prefix QEXA, so the two searches differ: QEXA009E must be missing, as the prefix
// comes from the catalogue, while the bare 009E and the node name must still be there.
TEST_F(AddsystemRun, MessagesOptionPicksTheCatalogues) {
  const std::string empty = box_.dir() + "/no-catalogues";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  Outcome o = box_.Cli({"--messages", empty, "addsystem", "-n", "nosuch", "-t", "ab"});
  EXPECT_EQ(o.exitCode, 9) << Describe(o);
  EXPECT_EQ(o.err.find(Cmd("009E")), std::string::npos) << Describe(o);
  /* Without its catalogue the code and its parameter are still shown. */
  EXPECT_NE(o.err.find("009E"), std::string::npos) << Describe(o);
  EXPECT_NE(o.err.find("nosuch"), std::string::npos) << Describe(o);
}

TEST_F(AddsystemRun, CataloguesAreFoundBesideTheLibrariesWithoutSettings) {
  /* An empty QEX_MSG_DIR counts as unset: the build's own layout is used. */
  Outcome o = box_.Cli({"addsystem", "-n", "node1", "-t", "ab", "-p", "sect.key=val"},
                       {{"QEX_MSG_DIR", ""}});
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  // The words after the id come from the catalogue, so finding them shows that the catalogue was
  // really read and not just that the code was printed.
  EXPECT_NE(o.out.find(Cmd("006I") + " The managed system"), std::string::npos) << Describe(o);
}

TEST_F(AddsystemRun, VersionReportsTheLibraryARunWouldLoad) {
  const std::string built = "command library addsystem: level ";
  Outcome ours = box_.Cli({"--version"});
  EXPECT_EQ(ours.exitCode, 0) << Describe(ours);
  // rfind with start position 0 can only match at the very beginning, so this tests for a prefix.
  // Only the major level is fixed, which leaves the minor one free to change.
  EXPECT_EQ(ours.out.rfind("qexcli 1.", 0), 0u) << Describe(ours);
  EXPECT_NE(ours.out.find(built), std::string::npos) << Describe(ours);

  // A library that carries no build information is reported as such and is no error for --version,
  // although running a command from it ends with 69 in HostFailuresHaveTheirOwnExitCodes.
  Outcome foreign = box_.Cli({"--library", QEX_TEST_LIB_DIR "/libqexcry.so", "--version"});
  EXPECT_EQ(foreign.exitCode, 0) << Describe(foreign);
  EXPECT_EQ(foreign.out.find(built), std::string::npos) << Describe(foreign);
  EXPECT_NE(foreign.out.find("no build information"), std::string::npos) << Describe(foreign);

  Outcome server = box_.Server({"--version"});
  EXPECT_EQ(server.exitCode, 0) << Describe(server);
  EXPECT_EQ(server.out.rfind("qexsrv 1.", 0), 0u) << Describe(server);
  EXPECT_NE(server.out.find(built), std::string::npos) << Describe(server);
}

TEST_F(AddsystemRun, HelpDocumentsExitCodes) {
  Outcome o = box_.Cli({"--help"});
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  // The leading blanks belong to the expected text, as the codes are aligned to the right. A code
  // added to or renumbered in the help has to be changed here as well.
  for (const char *line :
       {"  7   the server refused the deploy", " 69   command library", " 70   protocol error",
        " 71   the server database", " 75   the server is busy", " 76   no server answers"}) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }
}

}  // namespace
