/*
** test_e2e_network.cpp - qexcli against qexsrv serve on loopback: logins,
** stored sessions, certificates, a misbehaving network, hostile requests,
** secrets on the wire, and many clients at once.
*/
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cry.h"
#include "e2e_support.h"
#include "netpeer.h"

using e2e::Count;
using e2e::Outcome;
using e2e::Sandbox;
using e2e::ScriptedPeer;
using e2e::ServeProcess;
using qexsrv::Listing;

namespace {

// Both users get this password. Tests also search logs, output and the session file for it, so it
// must be text that would not appear there by chance.
constexpr const char *PASSWORD = "right-pass-word";

using e2e::Describe;
using e2e::Exec;

// A file that cannot be opened yields an empty string, not an error. A test that looks for the
// absence of some text must therefore also check that the result is not empty.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts agent rows whose third column is the node: each comparison adds 0 or 1, and the size
// check keeps shorter rows from being indexed out of range.
int AgentsOn(const Sandbox &box, const std::string &node) {
  int n = 0;
  for (const auto &r : box.List(Listing::kAgents).rows) n += r.size() >= 3 && r[2] == node;
  return n;
}

class NetworkRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // This changes the test process itself, and the value outlives the fixture. The final 1 makes
    // each test replace what an earlier one left behind.
    setenv("QEX_KEYSTORE", box_.keyStore().c_str(), 1);
    ASSERT_FALSE(e2e::TestTls().caCert.empty()) << "openssl could not make certificates";
    // alice may add systems and bob may not, so tests can tell a refused login from a refused
    // command.
    AddUser("alice", PASSWORD, true);
    AddUser("bob", PASSWORD, false);
  }

  void AddUser(const std::string &name, const std::string &password, bool grant) {
    const std::string file = box_.dir() + "/pw-" + name;
    std::ofstream(file) << password << "\n";
    // The password reaches the command through standard input, which Run takes from the file named
    // in its last argument.
    Outcome o = e2e::Run(box_.dir(), QEX_TEST_QEXSRV,
                         {"--db", box_.db(), "user", "add", name, "--password-stdin"}, {}, file);
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
    if (grant) {
      ASSERT_EQ(box_.Server({"user", "grant", name}).exitCode, 0);
    }
  }

  /* Over TLS with the test CA's certificate unless told otherwise. */
  void Start(std::vector<std::string> extra = {}, bool tls = true) {
    if (tls && std::find(extra.begin(), extra.end(), "--tls-cert") == extra.end()) {
      extra.insert(extra.end(), {"--tls-cert", e2e::TestTls().cert, "--tls-key",
                                 e2e::TestTls().key});
    }
    /* The clients share the server's store, so they seal to its pair. */
    ASSERT_TRUE(e2e::MakeFirstKeyPair(box_.keyStore()));
    std::string why;
    ASSERT_TRUE(serve_.Start(box_.dir(), box_.db(), box_.keyStore(), extra, &why)) << why;
  }

  /* qexcli with the session file of this test and its trust anchor. */
  Outcome Client(const std::string &url, std::vector<std::string> words,
                 std::map<std::string, std::string> env = {}) const {
    // Global options come first and the caller's words after them, so words may start with more
    // options as long as the subcommand follows.
    std::vector<std::string> all{"--server", url, "--ca-file", e2e::TestTls().caCert};
    all.insert(all.end(), words.begin(), words.end());
    // emplace keeps an entry that is already there, so a test can name its own directory.
    // Otherwise all clients of a test share one, which is how a login's session is found by later
    // runs.
    env.emplace("XDG_CONFIG_HOME", box_.dir() + "/config");
    return box_.Cli(all, env);
  }
  Outcome AddAs(const std::string &url, const std::string &user, std::vector<std::string> words,
                const std::string &password = PASSWORD) const {
    // Logs in and adds the system within one run, so no stored session is needed. For bob the
    // words become "--user bob addsystem -n node1 -t ab", with the password in the environment.
    std::vector<std::string> all{"--user", user, "addsystem"};
    all.insert(all.end(), words.begin(), words.end());
    return Client(url, all, {{"QEX_PASSWORD", password}});
  }

  // Members are destroyed in reverse order, so the server object goes before the sandbox whose
  // directory and database it was started on. Keep box_ declared first.
  Sandbox box_;
  ServeProcess serve_;
};

TEST_F(NetworkRun, CurlTalksToTheServiceAsTheGuideShows) {
  Start({}, false);
  const std::string base = serve_.url();
  Outcome login = e2e::Run(box_.dir(), "/usr/bin/curl",
                           {"-sS", base + "/qex/login", "-H", "Content-Type: application/json",
                            "-d", std::string("{\"user\":\"alice\",\"password\":\"") + PASSWORD +
                                      "\"}"},
                           {});
  ASSERT_EQ(login.exitCode, 0) << Describe(login);
  const size_t at = login.out.find("\"token\":\"");
  ASSERT_NE(at, std::string::npos) << login.out;
  const std::string token = login.out.substr(at + 9, 64);
  EXPECT_NE(login.out.find("\"mayAddSystems\":true"), std::string::npos) << login.out;
  EXPECT_NE(login.out.find("\"rights\":[\"add\",\"read\"]"), std::string::npos) << login.out;

  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Header><qex:Session>" +
      token +
      "</qex:Session></soap:Header><soap:Body><qex:Query><qex:SQL>SELECT NODE, PRODUCT FROM "
      "Q7SRV.INODESTS WHERE NODE = 'node1'</qex:SQL></qex:Query></soap:Body></soap:Envelope>";
  Outcome query = e2e::Run(box_.dir(), "/usr/bin/curl",
                           {"-sS", "-i", base + "/qex/soap", "-H", "Content-Type: text/xml",
                            "--data-binary", envelope},
                           {});
  ASSERT_EQ(query.exitCode, 0) << Describe(query);
  EXPECT_NE(query.out.find("HTTP/1.1 200"), std::string::npos) << query.out;
  EXPECT_NE(query.out.find("<qex:Row><NODE>node1</NODE><PRODUCT>GN</PRODUCT></qex:Row>"),
            std::string::npos)
      << query.out;

  Outcome stale = e2e::Run(box_.dir(), "/usr/bin/curl",
                           {"-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/qex/soap",
                            "--data-binary", "<not-an-envelope/>"},
                           {});
  EXPECT_EQ(stale.out, "400");
  const std::string wrongPassword = "not-alices-pass-9";
  Outcome wrong = e2e::Run(box_.dir(), "/usr/bin/curl",
                           {"-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/qex/login",
                            "-d", "{\"user\":\"alice\",\"password\":\"" + wrongPassword + "\"}"},
                           {});
  EXPECT_EQ(wrong.out, "401");

  EXPECT_EQ(serve_.Stop(), 0);
  const std::string log = serve_.Log();
  /* The reasons the server worked out stay in its log, and no secret. */
  EXPECT_NE(log.find("kind=statement status=400 outcome=bad-request"), std::string::npos) << log;
  EXPECT_NE(log.find("reason=\"not a SOAP envelope\""), std::string::npos) << log;
  EXPECT_NE(log.find("user=alice kind=login status=401 outcome=refused"), std::string::npos)
      << log;
  EXPECT_NE(log.find("reason=\"the password does not match\""), std::string::npos) << log;
  EXPECT_EQ(log.find(wrongPassword), std::string::npos) << log;
  EXPECT_NE(log.find("user=alice kind=login status=200 outcome=ok"), std::string::npos) << log;
  EXPECT_NE(log.find("user=alice kind=statement status=200 outcome=ok"), std::string::npos)
      << log;
  EXPECT_NE(log.find("kind=statement status=400"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped on a signal"), std::string::npos) << log;
  EXPECT_EQ(log.find(PASSWORD), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
}

TEST_F(NetworkRun, LoginStoresAPrivateSessionThatLaterRunsUseUntilLogout) {
  Start();
  const std::string url = serve_.url();
  const std::string passwordFile = box_.dir() + "/typed-password";
  std::ofstream(passwordFile) << PASSWORD << "\n";
  Outcome in = e2e::Run(box_.dir(), QEX_TEST_QEXCLI,
                        {"--server", url, "--ca-file", e2e::TestTls().caCert, "--user", "alice",
                         "--password-stdin", "login"},
                        {{"XDG_CONFIG_HOME", box_.dir() + "/config"},
                         {"QEX_MSG_DIR", QEX_TEST_MESSAGE_DIR}},
                        passwordFile);
  ASSERT_EQ(in.exitCode, 0) << Describe(in);
  EXPECT_NE(in.err.find("logged in to " + url + " as alice until"), std::string::npos)
      << Describe(in);
  const std::string file = box_.dir() + "/config/qex/session.json";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((box_.dir() + "/config/qex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string stored = ReadAll(file);
  EXPECT_NE(stored.find("\"user\": \"alice\""), std::string::npos) << stored;
  EXPECT_EQ(stored.find(PASSWORD), std::string::npos);

  /* No --user: the stored session, and its rights, are used. */
  Outcome added = Client(url, {"addsystem", "-n", "node1", "-t", "ab"});
  EXPECT_EQ(added.exitCode, 0) << Describe(added);
  EXPECT_EQ(AgentsOn(box_, "node1"), 1);
  /* One session per URL as typed: another spelling of the same server has none. */
  Outcome other = Client("https://127.0.0.1:" + std::to_string(serve_.port()),
                         {"addsystem", "-n", "node1", "-t", "ud"});
  EXPECT_EQ(other.exitCode, 72) << Describe(other);
  EXPECT_NE(other.err.find("no session for https://127.0.0.1:"), std::string::npos)
      << Describe(other);

  Outcome out = Client(url, {"logout"});
  EXPECT_EQ(out.exitCode, 0) << Describe(out);
  EXPECT_EQ(ReadAll(file).find("\"token\": \""), std::string::npos)
      << "a token outlived its logout: " << ReadAll(file);
  Outcome after = Client(url, {"addsystem", "-n", "node1", "-t", "ud"});
  EXPECT_EQ(after.exitCode, 72) << Describe(after);
  EXPECT_EQ(serve_.Stop(), 0);
}

/* The HTTP client is a module of its own: an embedded run never opens it,
** and a run that needs it and cannot load it names the file and the reason. */
TEST_F(NetworkRun, OnlyRunsThatTalkToAServerLoadTheNetworkModule) {
  Start();
  const std::string url = serve_.url();
  ASSERT_EQ(Client(url, {"--user", "alice", "login"}, {{"QEX_PASSWORD", PASSWORD}}).exitCode, 0);
  const std::string notElf = box_.dir() + "/not-a-module.so";
  std::ofstream(notElf) << "plain text, not a shared object\n";
  struct Case {
    const char *name;
    std::string module;
    const char *type; /* of the embedded run's system, one per case */
  };
  const Case modules[] = {
      {"missing", box_.dir() + "/no-such-module.so", "ab"},
      {"not a shared object", notElf, "ud"},
  };
  for (const Case &m : modules) {
    SCOPED_TRACE(m.name);
    const std::map<std::string, std::string> env{{"QEX_CLI_NETCLIENT", m.module},
                                                 {"QEX_PASSWORD", PASSWORD}};
    /* The login made the server the target: the embedded run names its file. */
    Outcome embedded = box_.Cli({"--db", box_.db(), "addsystem", "-n", "node1", "-t", m.type}, env);
    EXPECT_EQ(embedded.exitCode, 0) << Describe(embedded);
    const std::vector<std::vector<std::string>> runs = {
        {"--user", "alice", "addsystem", "-n", "node2", "-t", "ab"},
        {"addsystem", "-n", "node2", "-t", "ab"},
        {"--user", "alice", "login"},
    };
    for (const auto &words : runs) {
      SCOPED_TRACE(words.front());
      Outcome o = Client(url, words, env);
      EXPECT_EQ(o.exitCode, 71) << Describe(o);
      EXPECT_NE(o.err.find("cannot load the network module " + m.module + ": "),
                std::string::npos)
          << Describe(o);
    }
  }
  EXPECT_EQ(AgentsOn(box_, "node1"), 2) << "the embedded runs did their work";
  EXPECT_EQ(AgentsOn(box_, "node2"), 0);
  /* Logout forgets the session even when it cannot reach the server. */
  Outcome out = Client(url, {"logout"}, {{"QEX_CLI_NETCLIENT", notElf}});
  EXPECT_EQ(out.exitCode, 71) << Describe(out);
  EXPECT_NE(out.err.find("cannot load the network module " + notElf), std::string::npos)
      << Describe(out);
  EXPECT_EQ(Client(url, {"logout"}).err.find("logged out"), std::string::npos)
      << "the session outlived its logout";
  EXPECT_EQ(serve_.Stop(), 0);
}

/* --password-stdin takes the first line; --property-file - reads the rest,
** also with the host options after the command word. */
TEST_F(NetworkRun, PasswordAndItemsShareStandardInput) {
  Start();
  const std::vector<std::string> host{"--server", serve_.url(), "--ca-file",
                                      e2e::TestTls().caCert, "--user", "alice",
                                      "--password-stdin"};
  const std::vector<std::string> command{"addsystem", "-n", "node1", "-t", "ud",
                                         "--property-file", "-"};
  std::vector<std::string> before(host), after(command);
  before.insert(before.end(), command.begin(), command.end());
  after.insert(after.end(), host.begin(), host.end());
  const struct {
    const char *name;
    std::vector<std::string> words;
  } lines[] = {{"host options first", before}, {"host options after the command", after}};
  for (const auto &line : lines) {
    SCOPED_TRACE(line.name);
    const std::string input = box_.dir() + "/input";
    std::ofstream(input) << PASSWORD << "\n"
                         << "db.user=admin\n";
    Outcome o = e2e::Run(box_.dir(), QEX_TEST_QEXCLI, line.words,
                         {{"QEX_KEYSTORE", box_.keyStore()},
                          {"QEX_MSG_DIR", QEX_TEST_MESSAGE_DIR}},
                         input);
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
    std::vector<e2e::ConfigRow> rows;
    for (const auto &c : box_.Configs()) {
      if (c.agent == "node1:UD") rows.push_back(c);
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].key, "user");
    EXPECT_EQ(rows[0].value, "admin");
  }
}

/* A session the server has let lapse, though the file says it is still
** valid: the server's refusal is told as the end of the session. */
TEST_F(NetworkRun, ASessionTheServerLetLapseIsToldAsEndedByTheServer) {
  Start();
  const std::string url = serve_.url();
  ASSERT_EQ(Client(url, {"--user", "alice", "login"}, {{"QEX_PASSWORD", PASSWORD}}).exitCode, 0);
  ASSERT_TRUE(Exec(box_.db(), "UPDATE SESSIONS SET CREATED = 0"));
  Outcome o = Client(url, {"addsystem", "-n", "node1", "-t", "ab"});
  EXPECT_EQ(o.exitCode, 72) << Describe(o);
  EXPECT_NE(o.err.find("the session for " + url + " was ended by the server: run qexcli login"),
            std::string::npos)
      << Describe(o);
  EXPECT_EQ(AgentsOn(box_, "node1"), 0);
}

TEST_F(NetworkRun, LoginsAreCheckedAndRepeatedFailuresThrottled) {
  /* The longest wait: far longer than the next run takes to start. */
  Start({"--login-wait", "30"});
  const std::string url = serve_.url();
  Outcome bob = AddAs(url, "bob", {"-n", "node1", "-t", "ab"});
  EXPECT_EQ(bob.exitCode, 2) << Describe(bob);
  EXPECT_EQ(Count(bob.err, "QEXA002E"), 1) << Describe(bob);

  Outcome nobody = AddAs(url, "nobody", {"-n", "node1", "-t", "ab"});
  EXPECT_EQ(nobody.exitCode, 71) << Describe(nobody);
  /* The peer's third failure is its last free one (nobody's counts too). */
  for (int i = 0; i < 2; i++) {
    Outcome wrong = AddAs(url, "alice", {"-n", "node1", "-t", "ab"}, "not-the-password");
    ASSERT_EQ(wrong.exitCode, 71) << Describe(wrong);
    EXPECT_NE(wrong.err.find("refused the login of user alice"), std::string::npos)
        << Describe(wrong);
  }
  Outcome wrong = AddAs(url, "alice", {"-n", "node1", "-t", "ab"}, "not-the-password");
  EXPECT_EQ(wrong.exitCode, 75) << Describe(wrong);
  EXPECT_NE(wrong.err.find("too many failed logins"), std::string::npos) << Describe(wrong);
  /* Now even the right password waits. */
  Outcome throttled = AddAs(url, "alice", {"-n", "node1", "-t", "ab"});
  EXPECT_EQ(throttled.exitCode, 75) << Describe(throttled);
  EXPECT_NE(throttled.err.find("too many failed logins"), std::string::npos)
      << Describe(throttled);
  EXPECT_EQ(AgentsOn(box_, "node1"), 0);
  EXPECT_EQ(serve_.Stop(), 0);
  EXPECT_EQ(serve_.Log().find("not-the-password"), std::string::npos);
}

/* A login with curl from a loopback address of its own: the status and the
** Retry-After header. */
struct LoginAnswer {
  std::string status, retryAfter;
};

LoginAnswer LoginFrom(const Sandbox &box, const std::string &base, const std::string &source,
                      const std::string &password) {
  Outcome o = e2e::Run(box.dir(), "/usr/bin/curl",
                       {"-s", "--max-time", "60", "--interface", source, "-o", "/dev/null", "-w",
                        "%{http_code} %header{retry-after}", base + "/qex/login", "-H",
                        "Content-Type: application/json", "-d",
                        "{\"user\":\"alice\",\"password\":\"" + password + "\"}"},
                       {});
  LoginAnswer a;
  const size_t space = o.out.find(' ');
  a.status = o.out.substr(0, space);
  if (space != std::string::npos) a.retryAfter = o.out.substr(space + 1);
  return a;
}

TEST_F(NetworkRun, PeersFailingAgainstAUserNeverLockItOutAndARestartForgetsNothing) {
  constexpr int kPeers = 10;
  /* The longest first wait, so that no wait ends while the test runs. */
  Start({"--login-wait", "30"}, false);
  for (int p = 0; p < kPeers; ++p) {
    const std::string peer = "127.0.0." + std::to_string(10 + p);
    for (int t = 0; t < 4; ++t) {
      const LoginAnswer a = LoginFrom(box_, serve_.url(), peer, "not-the-password");
      ASSERT_TRUE(a.status == "401" || a.status == "429") << a.status;
      if (a.status == "429") {
        EXPECT_GE(std::stol(a.retryAfter), 1);
        EXPECT_LE(std::stol(a.retryAfter), 30) << "the wait is bounded";
      }
    }
  }
  EXPECT_EQ(LoginFrom(box_, serve_.url(), "127.0.0.99", PASSWORD).status, "200")
      << "a peer that has not failed gets in at once";
  EXPECT_EQ(LoginFrom(box_, serve_.url(), "127.0.0.10", "not-the-password").status, "429");
  EXPECT_EQ(serve_.Stop(), 0);

  /* The counts are in the database: a new service still holds the failed
  ** peer back, for no more than the bound, and lets others in. */
  ServeProcess again;
  std::string why;
  ASSERT_TRUE(again.Start(box_.dir(), box_.db(), box_.keyStore(), {"--login-wait", "30"}, &why))
      << why;
  const LoginAnswer held = LoginFrom(box_, again.url(), "127.0.0.10", PASSWORD);
  EXPECT_EQ(held.status, "429");
  ASSERT_FALSE(held.retryAfter.empty());
  EXPECT_LE(std::stol(held.retryAfter), 30);
  EXPECT_EQ(LoginFrom(box_, again.url(), "127.0.0.98", PASSWORD).status, "200");
  EXPECT_EQ(again.Stop(), 0);
}

/* The log line says what the answer came to, and the audit trail who. */
TEST_F(NetworkRun, TheLogAndTheTrailTellARefusedDeployFromADoneOne) {
  Start();
  const std::string url = serve_.url();
  Outcome done = AddAs(url, "alice", {"-n", "node1", "-t", "ab"});
  ASSERT_EQ(done.exitCode, 0) << Describe(done);
  Outcome offline = AddAs(url, "alice", {"-n", "node3", "-t", "ab"});
  EXPECT_EQ(offline.exitCode, 9) << Describe(offline);
  EXPECT_EQ(serve_.Stop(), 0);
  const std::string log = serve_.Log();
  EXPECT_EQ(Count(log, "user=alice kind=statement status=200 outcome=refused"), 1) << log;
  EXPECT_GE(Count(log, "user=alice kind=statement status=200 outcome=ok"), 1) << log;
  Outcome audit = box_.Server({"audit", "--user", "alice"});
  ASSERT_EQ(audit.exitCode, 0) << Describe(audit);
  EXPECT_EQ(Count(audit.out, "127.0.0.1  deploy "), 2) << Describe(audit);
  EXPECT_EQ(Count(audit.out, " refused  DPL1019E"), 1) << Describe(audit);
}

/* A name with a label longer than DNS allows: the resolver refuses it
** before any query leaves the machine, after /etc/hosts has not named it. */
std::string UnresolvableHost() { return std::string(64, 'q') + ".example"; }

/* Each way of not reaching a trustworthy server, for a login and for a
** command run: the message says what to do, and the code is the same. */
TEST_F(NetworkRun, ConnectionsThatCannotBeTrustedAreRefused) {
  const e2e::TlsFiles &tls = e2e::TestTls();
  ServeProcess plain, stranger, otherName;
  std::string why;
  ASSERT_TRUE(plain.Start(box_.dir(), box_.db(), box_.keyStore(), {}, &why)) << why;
  ASSERT_TRUE(stranger.Start(box_.dir(), box_.db(), box_.keyStore(),
                             {"--tls-cert", tls.strangerCert, "--tls-key", tls.strangerKey},
                             &why))
      << why;
  ASSERT_TRUE(otherName.Start(box_.dir(), box_.db(), box_.keyStore(),
                              {"--tls-cert", tls.otherNameCert, "--tls-key", tls.otherNameKey},
                              &why))
      << why;
  Start();
  const std::string p = std::to_string(serve_.port());
  const e2e::ClosedPort closed;
  const std::string nobody = "https://localhost:" + std::to_string(closed.port());
  constexpr int UNREACHABLE = 76, USAGE = 64;
  const struct {
    const char *what;
    std::string url;
    bool trustTestCa;
    std::vector<std::string> said;
    int exitCode;
  } cases[] = {
      {"certificate of a CA not trusted here",
       serve_.url(),
       false,
       {"was refused: it was issued by CN=ca, which is not trusted here",
        "pass --ca-file with the certificate of the CA that signed it"},
       UNREACHABLE},
      {"self-signed certificate",
       stranger.url(),
       true,
       {"was refused: it was issued by CN=stranger", "pass --ca-file"},
       UNREACHABLE},
      {"certificate for another host",
       otherName.url(),
       true,
       {"was refused: it names elsewhere.invalid, not localhost"},
       UNREACHABLE},
      {"unresolvable name",
       "https://" + UnresolvableHost() + ":" + p,
       true,
       {"cannot resolve " + UnresolvableHost() + " ("},
       UNREACHABLE},
      {"refused port",
       nobody,
       true,
       {"no server answers at " + nobody + " (connection refused", "tried 3 times"},
       UNREACHABLE},
      {"plain HTTP to the TLS port", "http://127.0.0.1:" + p, true, {"broke"}, UNREACHABLE},
      {"TLS to the plain port",
       "https://localhost:" + std::to_string(plain.port()),
       true,
       {"the TLS handshake with https://localhost:" + std::to_string(plain.port()) + " failed"},
       UNREACHABLE},
      {"plain HTTP to a network host",
       "http://192.0.2.1:" + p,
       true,
       {"only to a loopback address"},
       USAGE},
  };
  for (const auto &c : cases) {
    for (const char *command : {"login", "addsystem"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + command);
      std::vector<std::string> words{"--server", c.url, "--user", "alice", command};
      if (c.trustTestCa) words.insert(words.begin(), {"--ca-file", tls.caCert});
      if (std::string(command) == "addsystem")
        words.insert(words.end(), {"-n", "node1", "-t", "ab"});
      Outcome o = box_.Cli(
          words, {{"XDG_CONFIG_HOME", box_.dir() + "/config"}, {"QEX_PASSWORD", PASSWORD}});
      EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
      for (const std::string &part : c.said) {
        EXPECT_NE(o.err.find(part), std::string::npos) << part << "\n" << Describe(o);
      }
      EXPECT_EQ(o.err.find("internal error"), std::string::npos) << Describe(o);
      EXPECT_EQ(o.err.find(PASSWORD), std::string::npos) << Describe(o);
    }
  }
  EXPECT_EQ(AgentsOn(box_, "node1"), 0);
  /* The servers went on serving through all of it. */
  EXPECT_EQ(AddAs(serve_.url(), "alice", {"-n", "node1", "-t", "ab"}).exitCode, 0);
  EXPECT_EQ(serve_.Stop(), 0);
}

/* An authority in the system's hashed certificate directory is trusted
** without --ca-file, found by its subject hash; an empty directory trusts
** nothing, and --ca-file still adds to it. */
TEST_F(NetworkRun, TheSystemCertificateDirectoryIsLookedUpByHash) {
  const e2e::TlsFiles &tls = e2e::TestTls();
  Start();
  Outcome hash =
      e2e::Run(box_.dir(), "/usr/bin/openssl", {"x509", "-hash", "-noout", "-in", tls.caCert}, {});
  ASSERT_EQ(hash.exitCode, 0) << Describe(hash);
  const std::string hashed = box_.dir() + "/hashed", empty = box_.dir() + "/empty";
  ASSERT_EQ(mkdir(hashed.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  const std::string name = hash.out.substr(0, hash.out.find_first_of("\r\n"));
  ASSERT_EQ(symlink(tls.caCert.c_str(), (hashed + "/" + name + ".0").c_str()), 0);
  const struct {
    const char *what;
    std::string certDir;
    bool trustTestCa;
    int exitCode;
  } cases[] = {
      {"the CA under its hash", hashed, false, 0},
      {"no CA in the directory", empty, false, 76},
      {"no CA in the directory, --ca-file", empty, true, 0},
  };
  int session = 0;
  for (const auto &c : cases) {
    const std::string config = box_.dir() + "/config-" + std::to_string(++session);
    for (const char *command : {"login", "addsystem"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + command);
      std::vector<std::string> words{"--server", serve_.url(), "--user", "alice", command};
      if (c.trustTestCa) words.insert(words.begin(), {"--ca-file", tls.caCert});
      if (std::string(command) == "addsystem")
        words.insert(words.end(), {"-n", "node1", "-t", "ab"});
      Outcome o = box_.Cli(words, {{"XDG_CONFIG_HOME", config},
                                   {"QEX_PASSWORD", PASSWORD},
                                   {"SSL_CERT_DIR", c.certDir},
                                   {"SSL_CERT_FILE", empty + "/none.pem"}});
      EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
      if (c.exitCode != 0) {
        EXPECT_NE(o.err.find("which is not trusted here"), std::string::npos) << Describe(o);
      }
    }
  }
  EXPECT_EQ(serve_.Stop(), 0);
}

/* Faults after the login, in the middle of a conversation: the request that
** failed is named, a server that cannot be reached gives its own code and
** no "internal error", nothing is retried that ran a command, and the server
** keeps only what it committed. */
TEST_F(NetworkRun, FailuresMidConversationNameTheRequest) {
  Start({}, false);
  const std::string bigHead = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: ";
  constexpr int UNREACHABLE = 76, FAILURE = 8;
  const struct {
    const char *what;
    ScriptedPeer::Step step;  /* for the second statement: the deploy */
    const char *said;
    int exitCode;
    bool transportFailed = true; /* else only the command can tell */
    bool stopsServer = false;    /* the server is stopped before the deploy reaches it */
    bool namesRequest = true;    /* the host's line names the request that failed */
  } cases[] = {
      {"slower than --timeout",
       {ScriptedPeer::Act::STALL, ""},
       "within 3 s (--timeout)",
       UNREACHABLE},
      {"connection reset",
       {ScriptedPeer::Act::RESET, ""},
       "broke before the whole answer came",
       UNREACHABLE},
      {"malformed answer",
       {ScriptedPeer::Act::ANSWER, e2e::RawResponse(200, "text/xml", "<a")},
       "QEXA099E",
       FAILURE,
       false},
      {"truncated answer",
       {ScriptedPeer::Act::ANSWER, bigHead + "1000\r\n\r\n<soap:Env"},
       "broke before the whole answer came",
       UNREACHABLE},
      {"oversized answer",
       {ScriptedPeer::Act::ANSWER,
        bigHead + std::to_string(17u << 20) + "\r\n\r\n" + std::string(17u << 20, ' ')},
       "larger than",
       FAILURE},
      {"HTTP error",
       {ScriptedPeer::Act::ANSWER, e2e::RawResponse(502, "text/plain", "x")},
       "HTTP 502",
       FAILURE},
      {"busy server",
       {ScriptedPeer::Act::ANSWER, e2e::RawResponse(503, "text/plain", "busy")},
       "the server is busy",
       75,
       true,
       false,
       false},
      /* Last: the server does not come back. */
      {"server stopped mid-run",
       {ScriptedPeer::Act::RELAY, ""},
       "broke before the whole answer came",
       UNREACHABLE,
       true,
       true},
  };
  /* One peer for every case, logged in through once: the session is kept
  ** per server URL, and a login under load may take longer than the short
  ** limit the stalled case needs. */
  std::atomic<const ScriptedPeer::Step *> current{nullptr};
  std::atomic<bool> stopServer{false};
  std::atomic<int> deploys{0}, stopped{-1};
  ScriptedPeer peer(serve_.port(), [&](int, const std::string &path) {
    const ScriptedPeer::Step *step = current.load();
    if (path != "/qex/soap" || step == nullptr || ++deploys != 2) return ScriptedPeer::Step{};
    if (stopServer) stopped = serve_.Stop();
    return *step;
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port());
  Outcome in = Client(url, {"--user", "alice", "login"}, {{"QEX_PASSWORD", PASSWORD}});
  ASSERT_EQ(in.exitCode, 0) << Describe(in);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    deploys = 0;
    stopServer = c.stopsServer;
    current = &c.step;
    Outcome o = Client(url, {"--timeout", "3", "addsystem", "-n", "node1", "-t", "ab"});
    current = nullptr;
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    EXPECT_EQ(Count(o.err, "QEXA099E"), c.transportFailed ? 0 : 1) << Describe(o);
    if (c.transportFailed) {
      EXPECT_EQ(o.err.find("trace log"), std::string::npos) << Describe(o);
    }
    if (c.transportFailed && c.namesRequest) {
      EXPECT_NE(o.err.find("request 2 could not be completed"), std::string::npos)
          << Describe(o);
    }
    EXPECT_NE(o.all().find(c.said), std::string::npos) << Describe(o);
    EXPECT_EQ(deploys, 2) << "the deploy was sent again";
    EXPECT_EQ(AgentsOn(box_, "node1"), 0);
  }
  EXPECT_EQ(stopped, 0) << serve_.Log();
}

/* An answer that is a fault, or no response at all, is never shown as an
** empty result or a success: the sibling commands end with their own
** message, and where a command reads it as something else (the node
** lookup's "not found") the host names what the answer was.  Either way the
** run is a response failure. */
TEST_F(NetworkRun, AnswersThatCannotBeReadAreNamedAndNeverAnEmptyResult) {
  Start({}, false);
  constexpr int FAILURE = 8;
  const std::string fault = e2e::RawResponse(
      200, "text/xml",
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>no such table: "
      "Q7SRV.INODESTS</faultstring></soap:Fault></soap:Body></soap:Envelope>");
  const std::string broken = e2e::RawResponse(200, "text/xml", "<soap:Env");
  const char *const faultLine = "could not be read: the server answered with a fault: no such table";
  const char *const brokenLine = "could not be read: it is not a well-formed response envelope";
  const struct {
    const char *what;
    std::vector<std::string> words;
    int statement; /* the statement whose answer the peer replaces */
    const std::string &answer;
    std::vector<std::string> said;
  } cases[] = {
      {"listsystems, the systems list a fault",
       {"listsystems", "-n", "node1"}, 2, fault,
       {"QEXS030E", std::string("request 2 ") + faultLine}},
      {"listsystems, the systems list broken",
       {"listsystems", "-n", "node1"}, 2, broken,
       {"QEXS030E", std::string("request 2 ") + brokenLine}},
      {"listsystems, the node lookup a fault",
       {"listsystems", "-n", "node1"}, 1, fault,
       {"QEXS009E", std::string("request 1 ") + faultLine}},
      {"showconfig, the node lookup broken",
       {"showconfig", "-n", "node1", "-t", "ab"}, 1, broken,
       {"QEXS009E", std::string("request 1 ") + brokenLine}},
      {"showconfig, the configuration a fault",
       {"showconfig", "-n", "node1", "-t", "ab"}, 3, fault,
       {"QEXS030E", std::string("request 3 ") + faultLine}},
      {"removesystem, the removal's answer broken",
       {"removesystem", "-n", "node1", "-t", "ab", "--yes"}, 3, broken,
       {"QEXS031E", "whether it was removed is not known", std::string("request 3 ") + brokenLine}},
      {"addsystem, the node lookup a fault",
       {"addsystem", "-n", "node1", "-t", "ab"}, 1, fault,
       {std::string("request 1 ") + faultLine}},
  };
  std::atomic<int> replaced{0}, statements{0};
  std::atomic<const std::string *> answer{nullptr};
  ScriptedPeer peer(serve_.port(), [&](int, const std::string &path) {
    const std::string *raw = answer.load();
    if (path != "/qex/soap" || raw == nullptr || ++statements != replaced) {
      return ScriptedPeer::Step{};
    }
    return ScriptedPeer::Step{ScriptedPeer::Act::ANSWER, *raw};
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port());
  ASSERT_EQ(Client(url, {"--user", "alice", "login"}, {{"QEX_PASSWORD", PASSWORD}}).exitCode, 0);
  /* A system on node1 for the commands that need one. */
  ASSERT_EQ(Client(url, {"addsystem", "-n", "node1", "-t", "ab", "-p", "s.k=v"}).exitCode, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    statements = 0;
    replaced = c.statement;
    answer = &c.answer;
    Outcome o = Client(url, c.words);
    answer = nullptr;
    EXPECT_EQ(o.exitCode, FAILURE) << Describe(o);
    for (const std::string &words : c.said) {
      EXPECT_NE(o.err.find(words), std::string::npos) << words << "\n" << Describe(o);
    }
    EXPECT_EQ(o.out.find("NAME"), std::string::npos) << "a table was shown\n" << Describe(o);
    EXPECT_EQ(o.out.find("KEY"), std::string::npos) << "a table was shown\n" << Describe(o);
  }
  EXPECT_EQ(serve_.Stop(), 0);
}

/* Killed, not stopped: the deploy is not sent again, and a server started
** again on the same file serves on. */
TEST_F(NetworkRun, ServerKilledBetweenLookupAndDeploy) {
  Start({}, false);
  /* Counted on the peer's connection threads, one per connection. */
  std::atomic<int> statements{0};
  Outcome o;
  {
    ScriptedPeer peer(serve_.port(), [&](int, const std::string &path) {
      if (path == "/qex/soap" && ++statements == 2) serve_.Kill();
      return ScriptedPeer::Step{};
    });
    o = Client("http://127.0.0.1:" + std::to_string(peer.port()),
               {"--user", "alice", "addsystem", "-n", "node1", "-t", "ab"},
               {{"QEX_PASSWORD", PASSWORD}});
  } /* the peer's threads joined: the server that thread killed is ours again */
  EXPECT_EQ(o.exitCode, 76) << Describe(o);
  EXPECT_NE(o.err.find("request 2 could not be completed"), std::string::npos) << Describe(o);
  EXPECT_EQ(statements, 2) << "the deploy was sent again";
  EXPECT_EQ(AgentsOn(box_, "node1"), 0);
  Start({}, false);
  EXPECT_EQ(AddAs(serve_.url(), "alice", {"-n", "node1", "-t", "ab"}).exitCode, 0);
}

// Returns a connected socket that the caller must close, or -1 when nothing accepts the
// connection. The stop test uses the -1 as proof that the port is closed.
int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* A request still arriving when the signal comes holds the stop no longer
** than the limits allow; the server exits cleanly and takes no new connection. */
TEST_F(NetworkRun, StopsCleanlyWithARequestInFlight) {
  Start({"--header-timeout", "2"}, false);
  int fd = ConnectLoopback(serve_.port());
  ASSERT_GE(fd, 0);
  // The head promises 100 bytes and only 6 follow, so the server is left waiting for the rest of
  // the body when the signal comes.
  const std::string partial =
      "POST /qex/soap HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n<soap:";
  // MSG_NOSIGNAL turns a connection closed by the server into a failed send; otherwise SIGPIPE
  // would end the whole test program.
  ASSERT_EQ(send(fd, partial.data(), partial.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(partial.size()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(serve_.Stop(), 0) << serve_.Log();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The header limit is 2 seconds, so 10 leaves room for a loaded machine and still catches a stop
  // that waits for the missing bytes.
  EXPECT_LT(seconds, 10.0) << "the stop waited past every limit";
  // Closed only after the stop was timed; closing earlier would end the request and leave nothing
  // in flight.
  close(fd);
  EXPECT_LT(ConnectLoopback(serve_.port()), 0) << "a connection after the stop";
  EXPECT_NE(serve_.Log().find("stopped on a signal"), std::string::npos) << serve_.Log();
}

/* Raw bytes that are not a usable request; the server answers or drops
** each and goes on serving the next client. */
TEST_F(NetworkRun, GarbageAndPartialRequestsDoNotStopTheServer) {
  Start({"--header-timeout", "1", "--body-timeout", "1", "--max-body", "65536"}, false);
  const std::string head = "POST /qex/soap HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n";
  const struct {
    const char *what;
    std::string bytes;
    const char *answer; /* start of the answer */
  } cases[] = {
      {"garbage", std::string("\x16\x03\x01\xff garbage\r\n\r\n"), "HTTP/1.1 400"},
      {"unknown path", "POST /other HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 404"},
      {"body over the limit", head + "Content-Length: 100000\r\n\r\n", "HTTP/1.1 413"},
      {"envelope with NUL", head + "Content-Length: 3\r\n\r\n" + std::string("a\0b", 3), "HTTP/1.1 400"},
      {"no session", head + "Content-Length: 9\r\n\r\n<a>b</a>\n", "HTTP/1.1 400"},
      {"partial body", head + "Content-Length: 500\r\n\r\n<soap:", "HTTP/1.1 400"},
      {"partial head", "POST /qex/soap HTTP/1.1\r\nHost:", "HTTP/1.1 400"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int fd = ConnectLoopback(serve_.port());
    ASSERT_GE(fd, 0);
    struct timeval limit = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    char buf[512] = {0};
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    close(fd);
    std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(got.rfind(c.answer, 0), 0u) << got;
  }
  EXPECT_EQ(AddAs(serve_.url(), "alice", {"-n", "node1", "-t", "ab"}).exitCode, 0);
  EXPECT_EQ(serve_.Stop(), 0);
}

/* With tracing on, a secret property value travels and rests only
** encrypted: not on the wire of a plain-HTTP run, not in the client's trace
** or output, not in the server's log.  Neither do the password and the token. */
TEST_F(NetworkRun, SecretsStayOffTheWireAndOutOfTheLogs) {
  Start({}, false);
  ScriptedPeer recorder(serve_.port(), [](int, const std::string &) { return ScriptedPeer::Step{}; });
  const std::string secret = "Wire-s3cret-77";
  const std::string trace = box_.dir() + "/client-trace.log";
  Outcome o = Client("http://127.0.0.1:" + std::to_string(recorder.port()),
                     {"--trace", "all", "--trace-file", trace, "--show-request", "--user",
                      "alice", "login"},
                     {{"QEX_PASSWORD", PASSWORD}});
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  Outcome add = Client("http://127.0.0.1:" + std::to_string(recorder.port()),
                       {"--trace", "all", "--trace-file", trace, "--show-request", "addsystem",
                        "-n", "node1", "-t", "rk", "-p", "db.Admin_Password=" + secret});
  ASSERT_EQ(add.exitCode, 0) << Describe(add);
  EXPECT_EQ(serve_.Stop(), 0);

  const std::string wire = recorder.Traffic();
  const std::string session = ReadAll(box_.dir() + "/config/qex/session.json");
  const size_t at = session.find("\"token\": \"");
  ASSERT_NE(at, std::string::npos) << session;
  const std::string token = session.substr(at + 10, 64);
  /* The stream carries the sealed text form as it is: nothing in it is escaped. */
  ASSERT_NE(wire.find("QXS1."), std::string::npos) << "no sealed value was sent";
  EXPECT_NE(wire.find("/qex/login"), std::string::npos);
  const struct {
    const char *where;
    std::string text;
  } places[] = {{"wire", wire},
                {"client trace", ReadAll(trace)},
                {"client output", o.all() + add.all()},
                {"server log", serve_.Log()}};
  for (const auto &p : places) {
    SCOPED_TRACE(p.where);
    EXPECT_FALSE(p.text.empty());
    EXPECT_EQ(p.text.find(secret), std::string::npos);
  }
  for (const auto &p : places) {
    if (std::string(p.where) == "wire") continue;  /* the login carries them, in clear on loopback */
    SCOPED_TRACE(p.where);
    EXPECT_EQ(p.text.find(PASSWORD), std::string::npos);
    EXPECT_EQ(p.text.find(token), std::string::npos);
  }
}

/* Many clients at once, on distinct nodes and all on one node. */
TEST_F(NetworkRun, FiftyClientsAtOnceAllSucceed) {
  constexpr int CLIENTS = 50;
  std::string rows;
  for (int i = 0; i < CLIENTS; i++) {
    const std::string n = "load" + std::to_string(i);
    rows += std::string(rows.empty() ? "" : ",") + "('" + n +
            "','GN','tcp:10.1.0.1:7757<NM>" + n + "</NM>','Y','1.0.1','','qexsrv-relay')";
  }
  ASSERT_EQ(box_.Server({"where"}).exitCode, 0);
  ASSERT_TRUE(Exec(box_.db(), "INSERT INTO INODESTS VALUES " + rows));
  Start();
  const std::string url = serve_.url();
  ASSERT_EQ(Client(url, {"--user", "alice", "login"}, {{"QEX_PASSWORD", PASSWORD}}).exitCode, 0);

  const struct {
    const char *what;
    bool sameNode;
  } rounds[] = {{"distinct nodes", false}, {"one node", true}};
  double busySeconds = 0;
  for (const auto &r : rounds) {
    SCOPED_TRACE(r.what);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    std::vector<Outcome> outcomes(CLIENTS);
    for (int i = 0; i < CLIENTS; i++) {
      clients.emplace_back([&, i] {
        const std::string node = r.sameNode ? "node1" : "load" + std::to_string(i);
        outcomes[i] = Client(url, {"addsystem", "-n", node, "-t", "ab", "-p",
                                   "sect.client=" + std::to_string(i)});
      });
    }
    for (std::thread &t : clients) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < CLIENTS; i++) {
      EXPECT_EQ(outcomes[i].exitCode, 0) << "client " << i << "\n" << Describe(outcomes[i]);
    }
    if (r.sameNode) {
      EXPECT_EQ(AgentsOn(box_, "node1"), 1);
      /* One configuration, written whole by one of the clients. */
      std::vector<e2e::ConfigRow> rows;
      for (const auto &c : box_.Configs()) {
        if (c.agent == "node1:AB") rows.push_back(c);
      }
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].key, "client");
      const int writer = std::atoi(rows[0].value.c_str());
      EXPECT_TRUE(writer >= 0 && writer < CLIENTS && rows[0].value == std::to_string(writer))
          << rows[0].value;
    } else {
      for (int i = 0; i < CLIENTS; i++) EXPECT_EQ(AgentsOn(box_, "load" + std::to_string(i)), 1);
    }
    busySeconds += seconds;
    std::printf("[ NOTE     ] %s: %d clients in %.2f s\n", r.what, CLIENTS, seconds);
  }
  EXPECT_EQ(serve_.Stop(), 0);

  /* Per-request figures from the server's own log. */
  std::vector<long> ms;
  const std::string log = serve_.Log();
  for (size_t at = log.find("kind=statement"); at != std::string::npos;
       at = log.find("kind=statement", at + 1)) {
    size_t m = log.find(" ms=", at);
    if (m != std::string::npos) ms.push_back(std::atol(log.c_str() + m + 4));
  }
  ASSERT_GE(ms.size(), static_cast<size_t>(4 * CLIENTS));
  std::sort(ms.begin(), ms.end());
  std::printf("[ NOTE     ] %zu statements, %.0f per second; server time p50 %ld ms, p99 %ld ms\n",
              ms.size(), static_cast<double>(ms.size()) / busySeconds, ms[ms.size() / 2],
              ms[ms.size() * 99 / 100]);
}

/* What the service answers to one POST over plain HTTP, by curl: the
** status line and headers, then the body. */
Outcome Post(const Sandbox &box, const std::string &url, const std::string &body) {
  return e2e::Run(box.dir(), "/usr/bin/curl",
                  {"-sS", "-i", "--max-time", "60", url, "--data-binary", body}, {});
}

std::string TokenOf(const Outcome &login) {
  const size_t at = login.out.find("\"token\":\"");
  return at == std::string::npos ? std::string() : login.out.substr(at + 9, 64);
}

std::string SoapEnvelope(const std::string &token, const std::string &sql) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Header><qex:Session>" +
         token + "</qex:Session></soap:Header><soap:Body><qex:Query><qex:SQL>" + sql +
         "</qex:SQL></qex:Query></soap:Body></soap:Envelope>";
}

std::string LoginBody(const std::string &user) {
  return std::string("{\"user\":\"") + user + "\",\"password\":\"" + PASSWORD + "\"}";
}

long long AuditRows(const std::string &db) {
  sqlite3 *c = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT count(*) FROM AUDIT", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(c);
  return n;
}

constexpr const char *NODE1_LOOKUP =
    "SELECT NODE, PRODUCT FROM Q7SRV.INODESTS WHERE NODE = 'node1'";
constexpr const char *NODE1_ROW = "<qex:Row><NODE>node1</NODE><PRODUCT>GN</PRODUCT></qex:Row>";

/* A password whose hash takes far longer than any read: while it is being
** checked, reads of other clients are answered. */
TEST_F(NetworkRun, AReadIsAnsweredWhileASlowPasswordIsChecked) {
  constexpr unsigned long long SLOW_OPS = 40; /* some seconds of Argon2id */
  constexpr int MAX_READS = 50;
  AddUser("slowpoke", PASSWORD, false);
  char hash[crypto_pwhash_STRBYTES];
  ASSERT_EQ(sodium_init() >= 0, true);
  ASSERT_EQ(crypto_pwhash_str(hash, PASSWORD, strlen(PASSWORD), SLOW_OPS,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  ASSERT_TRUE(Exec(box_.db(), std::string("UPDATE PASSWORDS SET HASH = '") + hash +
                                  "' WHERE NAME = 'slowpoke'"));
  Start({}, false);
  const std::string base = serve_.url();
  const std::string token = TokenOf(Post(box_, base + "/qex/login", LoginBody("alice")));
  ASSERT_EQ(token.size(), 64u);

  std::atomic<bool> loginDone{false};
  Outcome slowLogin;
  std::thread login([&] {
    slowLogin = Post(box_, base + "/qex/login", LoginBody("slowpoke"));
    loginDone = true;
  });
  /* The login goes first; each read then starts while it may be checked. */
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int readsDuringLogin = 0;
  for (int i = 0; i < MAX_READS && !loginDone; ++i) {
    const Outcome read = Post(box_, base + "/qex/soap", SoapEnvelope(token, NODE1_LOOKUP));
    EXPECT_NE(read.out.find(NODE1_ROW), std::string::npos) << Describe(read);
    if (!loginDone) ++readsDuringLogin;
  }
  login.join();
  EXPECT_GT(readsDuringLogin, 0) << "every read waited for the password check";
  EXPECT_NE(slowLogin.out.find("HTTP/1.1 200"), std::string::npos) << Describe(slowLogin);
  EXPECT_EQ(TokenOf(slowLogin).size(), 64u);
  EXPECT_EQ(serve_.Stop(), 0);
}

/* Writes from many clients at once each commit whole with their record,
** while reads on their own connections go on. */
TEST_F(NetworkRun, ConcurrentWritesAreEachAuditedWhileReadsGoOn) {
  constexpr int WRITERS = 6, WRITES = 3, READERS = 3, READS = 8;
  Start({}, false);
  const std::string base = serve_.url();
  const std::string token = TokenOf(Post(box_, base + "/qex/login", LoginBody("alice")));
  ASSERT_EQ(token.size(), 64u);
  const Outcome deployed = Post(
      box_, base + "/qex/soap",
      SoapEnvelope(token, "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = "
                          "'node1' AND PRODUCT = 'ab' AND COMMAND = 'DEPLOY' AND CONTEXT = "
                          "'V=1;I=;S=sect;E=key=val'"));
  ASSERT_NE(deployed.out.find("<RETVAL>0</RETVAL>"), std::string::npos) << Describe(deployed);
  const long long before = AuditRows(box_.db());
  ASSERT_GE(before, 0);
  std::vector<Outcome> writes(WRITERS * WRITES), reads(READERS * READS);
  std::vector<std::thread> clients;
  for (int w = 0; w < WRITERS; ++w) {
    clients.emplace_back([&, w] {
      for (int i = 0; i < WRITES; ++i) {
        const std::string sql =
            "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND "
            "PRODUCT = 'ab' AND COMMAND = 'SETCONFIG' AND CONTEXT = 'V=1;I=;S=sect;E=k" +
            std::to_string(w) + "x" + std::to_string(i) + "=v'";
        writes[w * WRITES + i] = Post(box_, base + "/qex/soap", SoapEnvelope(token, sql));
      }
    });
  }
  for (int r = 0; r < READERS; ++r) {
    clients.emplace_back([&, r] {
      for (int i = 0; i < READS; ++i) {
        reads[r * READS + i] = Post(box_, base + "/qex/soap", SoapEnvelope(token, NODE1_LOOKUP));
      }
    });
  }
  for (std::thread &t : clients) t.join();
  for (const Outcome &w : writes) {
    EXPECT_NE(w.out.find("HTTP/1.1 200"), std::string::npos) << Describe(w);
    EXPECT_NE(w.out.find("<RETVAL>0</RETVAL>"), std::string::npos) << Describe(w);
  }
  for (const Outcome &r : reads) EXPECT_NE(r.out.find(NODE1_ROW), std::string::npos) << Describe(r);
  EXPECT_EQ(AuditRows(box_.db()), before + WRITERS * WRITES) << "one record for each write";
  EXPECT_EQ(serve_.Stop(), 0);
  /* The log and its index, made by the writer and the readers, are the
  ** owner's alone, as the file is. */
  for (const char *suffix : {"", "-wal", "-shm"}) {
    struct stat sb;
    ASSERT_EQ(stat((box_.db() + suffix).c_str(), &sb), 0) << suffix;
    EXPECT_EQ(sb.st_mode & 077, 0u) << suffix << " is open to others";
  }
}

}  // namespace
