/*
** test_secret_corpus.cpp - every kind of secret property value, through
** every channel a run writes to: no clear value anywhere.
**
** Each row runs the real programs in a fresh sandbox with the trace on and
** the statements shown, and again with JSON output, with a plain value beside
** the secret.  The plain value must turn up in the trace (so the check can
** see what it looks for); the secret must not turn up anywhere: standard
** output and error, the trace file, the shown statements, the JSON output and
** the bytes of the server's database files; over the network transport, the
** service's log too.
*/
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::Outcome;
using e2e::Sandbox;

struct SecretCase {
  const char *name;
  std::string type;
  std::vector<std::string> properties; /* "%s" stands for the secret */
  int exitCode;
  /* Server faults armed before the run, as qexsrv words. */
  std::vector<std::string> fault;
  /* Runs before the one checked (a deploy before a reconfiguration). */
  int earlierRuns = 0;
};

void PrintTo(const SecretCase &c, std::ostream *os) { *os << c.name; }

const char *const PLAIN = "plain-visible-value";

std::string withSecret(const std::string &property, const std::string &secret) {
  std::string out = property;
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, secret);
  return out;
}

std::string fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

/* The database and whatever journal SQLite keeps beside it. */
std::string databaseBytes(const Sandbox &box) {
  std::string all;
  for (const char *suffix : {"", "-journal", "-wal", "-shm"}) all += fileBytes(box.db() + suffix);
  return all;
}

class SecretCorpus : public ::testing::TestWithParam<SecretCase> {};

/* Runs the row's command in box with these host options first: the runs
** before it, the fault, then the run that is checked. */
Outcome runRow(const SecretCase &c, const Sandbox &box, const std::vector<std::string> &hostWords,
               const std::string &secret) {
  std::vector<std::string> words = hostWords;
  const std::vector<std::string> command = {
      "addsystem", "-n", "node1", "-t", c.type, "-p", std::string("plain.entry=") + PLAIN};
  words.insert(words.end(), command.begin(), command.end());
  for (const std::string &p : c.properties) words.push_back(withSecret(p, secret));
  for (int i = 0; i < c.earlierRuns; ++i) {
    Outcome earlier = box.Cli(words);
    EXPECT_EQ(earlier.exitCode, 0) << earlier.all();
  }
  if (!c.fault.empty()) {
    Outcome armed = box.Server(c.fault);
    EXPECT_EQ(armed.exitCode, 0) << armed.all();
  }
  return box.Cli(words);
}

TEST_P(SecretCorpus, NoChannelCarriesTheClearValue) {
  const SecretCase &c = GetParam();
  const std::string secret = std::string("Clear-") + c.name + "-7qZ";
  Sandbox box;
  const std::string traceFile = box.dir() + "/trace.log";
  Outcome run =
      runRow(c, box, {"--show-request", "--trace", "all", "--trace-file", traceFile}, secret);
  ASSERT_EQ(run.exitCode, c.exitCode) << run.all();
  /* JSON output is its own run: it takes standard output for itself. */
  Sandbox jsonBox;
  Outcome json = runRow(c, jsonBox, {"--output", "json"}, secret);
  ASSERT_EQ(json.exitCode, c.exitCode) << json.all();

  const std::string trace = fileBytes(traceFile);
  const std::string database = databaseBytes(box);
  /* In the pass through the network service its log is a channel too. */
  const std::string serviceLog = box.network() ? box.serve()->Log() : std::string();
  /* The channels are live: the plain value beside the secret shows. */
  EXPECT_NE(trace.find(PLAIN), std::string::npos) << "the trace carries no values";
  EXPECT_NE(run.err.find("statement sent"), std::string::npos) << run.all();
  EXPECT_EQ(json.out.rfind('{', 0), 0u) << json.all();
  ASSERT_FALSE(database.empty());

  const struct {
    const char *channel;
    const std::string &text;
  } channels[] = {
      {"standard output", run.out}, {"standard error and the shown statements", run.err},
      {"trace file", trace},        {"server database", database},
      {"JSON output", json.out},    {"standard error beside the JSON output", json.err},
      {"service log", serviceLog}};
  for (const auto &channel : channels) {
    SCOPED_TRACE(channel.channel);
    EXPECT_EQ(channel.text.find(secret), std::string::npos)
        << "the clear value is in the " << channel.channel;
  }
}

const std::vector<std::string> FAULT_REFUSES_DEPLOY = {
    "fault",  "add",  "--node",  "node1",    "--type",  "ab",
    "--code", "1025", "--msgid", "DPL1025E", "--parms", "ab,node1"};

INSTANTIATE_TEST_SUITE_P(
    Entries, SecretCorpus,
    ::testing::Values(
        SecretCase{"PasswordEntry", "ab", {"db.password=%s"}, 0, {}, 0},
        SecretCase{"PasswordInAnyCase", "ab", {"db.Admin_PassWord=%s"}, 0, {}, 0},
        SecretCase{"PasswordInsideAName", "ab", {"db.oldpasswords=%s"}, 0, {}, 0},
        SecretCase{"PasswordOfANamedInstance", "ab", {"inst1/db.password=%s"}, 0, {}, 0},
        SecretCase{"PasswordWithMarkupAndQuotes", "ab", {"db.password=<%s>&'\""}, 0, {}, 0},
        SecretCase{"SnmpCommunityOfRk", "rk", {"snmp.snmp_community=%s"}, 0, {}, 0},
        SecretCase{"SnmpCommunityOfRkInCapitals", "rk", {"snmp.SNMP_COMMUNITY=%s"}, 0, {}, 0},
        SecretCase{"PasswordOnReconfiguration", "ab", {"db.password=%s"}, 0, {}, 1},
        SecretCase{"PasswordInADryRun", "ab", {"db.password=%s", "--dry-run"}, 0, {}, 0},
        SecretCase{
            "PasswordWhenTheServerRefuses", "ab", {"db.password=%s"}, 7, FAULT_REFUSES_DEPLOY},
        SecretCase{
            "PasswordBesideARefusedItem", "ab", {"db.password=%s", "unqualified=1"}, 6, {}, 0}),
    [](const ::testing::TestParamInfo<SecretCase> &p) { return std::string(p.param.name); });

}  // namespace

namespace {

/* The same check over the network transport, where the service's log is one
** more channel. */
TEST(SecretCorpusNetwork, NoChannelCarriesTheClearValueOverTheNetwork) {
  Sandbox box;
  if (box.network()) GTEST_SKIP() << "the sandbox serves every run itself in this pass";
  const std::string secret = "Clear-Network-7qZ";
  const std::string userPassword = "login-pass-word";
  const std::string passwordFile = box.dir() + "/pw";
  std::ofstream(passwordFile) << userPassword << "\n";
  Outcome added =
      e2e::Run(box.dir(), QEX_TEST_QEXSRV,
               {"--db", box.db(), "user", "add", "alice", "--password-stdin"}, {}, passwordFile);
  ASSERT_EQ(added.exitCode, 0) << added.all();
  ASSERT_EQ(box.Server({"user", "grant", "alice"}).exitCode, 0);
  e2e::ServeProcess serve;
  std::string why;
  ASSERT_TRUE(serve.Start(box.dir(), box.db(), box.keyStore(), {}, &why)) << why;

  const std::string traceFile = box.dir() + "/trace.log";
  Outcome run =
      box.Cli({"--server", serve.url(), "--user", "alice", "--show-request", "--trace", "all",
               "--trace-file", traceFile, "addsystem", "-n", "node1", "-t", "ab", "-p",
               std::string("plain.entry=") + PLAIN, "db.password=" + secret},
              {{"QEX_PASSWORD", userPassword}, {"XDG_CONFIG_HOME", box.dir() + "/config"}});
  ASSERT_EQ(run.exitCode, 0) << run.all();
  ASSERT_EQ(serve.Stop(), 0);

  const std::string log = serve.Log();
  const std::string trace = fileBytes(traceFile);
  const std::string database = databaseBytes(box);
  EXPECT_NE(log.find("kind=statement status=200"), std::string::npos) << log;
  EXPECT_NE(trace.find(PLAIN), std::string::npos) << "the trace carries no values";
  const struct {
    const char *channel;
    const std::string &text;
  } channels[] = {{"standard output", run.out},
                  {"standard error and the shown statements", run.err},
                  {"trace file", trace},
                  {"server database", database},
                  {"service log", log}};
  for (const auto &channel : channels) {
    SCOPED_TRACE(channel.channel);
    EXPECT_EQ(channel.text.find(secret), std::string::npos)
        << "the clear value is in the " << channel.channel;
    EXPECT_EQ(channel.text.find(userPassword), std::string::npos)
        << "the login password is in the " << channel.channel;
  }
}

}  // namespace
