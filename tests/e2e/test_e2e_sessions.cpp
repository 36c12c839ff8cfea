/*
** test_e2e_sessions.cpp - one client, two servers on loopback: a session per
** server, the current target and its switches, the refusals of a session
** that expired or that the server ended, the session file's older form and
** its privacy, and every hint the tool prints being a command that runs.
*/
#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "netpeer.h"

using e2e::SessionRows;
using e2e::Describe;
using e2e::Outcome;
using e2e::Sandbox;
using e2e::ServeProcess;
using qexsrv::Listing;

namespace {

constexpr const char *PASSWORD = "two-servers-pass";
constexpr int EXIT_SESSION = 72;
constexpr int EXIT_NO_TARGET = 79;
constexpr int EXIT_USAGE = 64;

int AgentsOn(const Sandbox &box, const std::string &node, const std::string &product) {
  int n = 0;
  for (const auto &r : box.List(Listing::kAgents).rows) {
    n += r.size() >= 3 && r[2] == node && r[0] == node + ":" + product;
  }
  return n;
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

/* A server of its own: database, key store and qexsrv serve over TLS. */
struct Server {
  Sandbox box;
  ServeProcess serve;
  std::string url;

  bool Start(std::string *why, bool tls = true) {
    const std::string file = box.dir() + "/pw";
    std::ofstream(file) << PASSWORD << "\n";
    Outcome add = e2e::Run(box.dir(), QEX_TEST_QEXSRV,
                           {"--db", box.db(), "user", "add", "alice", "--password-stdin"}, {},
                           file);
    if (add.exitCode != 0 || box.Server({"user", "grant", "alice"}).exitCode != 0) {
      *why = "cannot add alice: " + Describe(add);
      return false;
    }
    const std::vector<std::string> certificate{"--tls-cert", e2e::TestTls().cert, "--tls-key",
                                               e2e::TestTls().key};
    if (!serve.Start(box.dir(), box.db(), box.keyStore(),
                     tls ? certificate : std::vector<std::string>{}, why)) {
      return false;
    }
    url = serve.url();
    return true;
  }
};

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(e2e::TestTls().caCert.empty()) << "openssl could not make certificates";
    std::string why;
    ASSERT_TRUE(a_.Start(&why)) << why;
    ASSERT_TRUE(b_.Start(&why)) << why;
    /* Both serve https://localhost:PORT; the ports tell them apart. */
    ASSERT_NE(a_.url, b_.url);
    embeddedDb_ = client_.dir() + "/embedded.db";
  }

  std::map<std::string, std::string> ClientEnv() const {
    return {{"XDG_CONFIG_HOME", client_.dir() + "/config"},
            {"HOME", client_.dir()},
            {"QEX_KEYSTORE", client_.dir() + "/keys"},
            {"QEX_SERVER_DB", embeddedDb_},
            {"QEX_MSG_DIR", QEX_TEST_MESSAGE_DIR},
            {"QEX_PASSWORD", PASSWORD}};
  }

  /* qexcli as the client's user, with its own session file. */
  Outcome Cli(const std::vector<std::string> &words) const {
    return e2e::Run(client_.dir(), QEX_TEST_QEXCLI, words, ClientEnv());
  }

  Outcome Login(const Server &server) const {
    return Cli({"--server", server.url, "--ca-file", e2e::TestTls().caCert, "--user", "alice",
                "login"});
  }

  std::string SessionFile() const { return client_.dir() + "/config/qex/session.json"; }

  nlohmann::json ReadSessionFile() const {
    return nlohmann::json::parse(std::ifstream(SessionFile()), nullptr, false);
  }

  void WriteSessionFile(const std::string &text) const {
    std::ofstream(SessionFile(), std::ios::trunc) << text;
    ASSERT_EQ(chmod(SessionFile().c_str(), 0600), 0);
  }

  Server a_, b_;
  Sandbox client_; /* only its directory: the client's files */
  std::string embeddedDb_;
};

TEST_F(Sessions, CommandsGoToTheCurrentServerAndNeverToTheEmbeddedOne) {
  Outcome in = Login(a_);
  ASSERT_EQ(in.exitCode, 0) << Describe(in);
  in = Login(b_);
  ASSERT_EQ(in.exitCode, 0) << Describe(in);

  Outcome added = Cli({"addsystem", "-n", "node1", "-t", "ab"});
  ASSERT_EQ(added.exitCode, 0) << Describe(added);
  EXPECT_EQ(AgentsOn(b_.box, "node1", "AB"), 1) << "the last login is the target";
  EXPECT_EQ(AgentsOn(a_.box, "node1", "AB"), 0);

  Outcome used = Cli({"use", a_.url});
  ASSERT_EQ(used.exitCode, 0) << Describe(used);
  added = Cli({"addsystem", "-n", "node1", "-t", "ud"});
  ASSERT_EQ(added.exitCode, 0) << Describe(added);
  EXPECT_EQ(AgentsOn(a_.box, "node1", "UD"), 1);
  EXPECT_EQ(AgentsOn(b_.box, "node1", "UD"), 0);

  /* QEX_SERVER names the server of one run, as --server does. */
  std::map<std::string, std::string> toB = ClientEnv();
  toB["QEX_SERVER"] = b_.url;
  Outcome viaEnv = e2e::Run(client_.dir(), QEX_TEST_QEXCLI,
                            {"addsystem", "-n", "node2", "-t", "ab"}, toB);
  EXPECT_EQ(viaEnv.exitCode, 0) << Describe(viaEnv);
  EXPECT_EQ(AgentsOn(b_.box, "node2", "AB"), 1);
  EXPECT_EQ(AgentsOn(a_.box, "node2", "AB"), 0);

  Outcome status = Cli({"status"});
  ASSERT_EQ(status.exitCode, 0) << Describe(status);
  EXPECT_NE(status.out.find("target: " + a_.url), std::string::npos) << Describe(status);
  EXPECT_NE(status.out.find("user: alice"), std::string::npos) << Describe(status);
  EXPECT_NE(status.out.find("rights: add, read"), std::string::npos) << Describe(status);
  EXPECT_NE(status.out.find("session expires: "), std::string::npos) << Describe(status);
  /* The rights as the server answers them now, not as the login stored them. */
  ASSERT_EQ(a_.box.Server({"user", "revoke", "alice", "add"}).exitCode, 0);
  status = Cli({"status"});
  EXPECT_NE(status.out.find("rights: read\n"), std::string::npos) << Describe(status);

  Outcome listed = Cli({"sessions"});
  ASSERT_EQ(listed.exitCode, 0) << Describe(listed);
  EXPECT_NE(listed.out.find("* " + a_.url + "  alice"), std::string::npos) << Describe(listed);
  EXPECT_NE(listed.out.find("  " + b_.url + "  alice"), std::string::npos) << Describe(listed);

  /* Ending the other server's session leaves the current one working. */
  Outcome out = Cli({"logout", b_.url});
  ASSERT_EQ(out.exitCode, 0) << Describe(out);
  EXPECT_EQ(SessionRows(b_.box.db()), 0) << "the token was ended on its server";
  Outcome read = Cli({"listsystems", "-n", "node1"});
  EXPECT_EQ(read.exitCode, 0) << Describe(read);
  Outcome gone = Cli({"--server", b_.url, "listsystems", "-n", "node1"});
  EXPECT_EQ(gone.exitCode, EXIT_SESSION) << Describe(gone);
  EXPECT_NE(gone.err.find("no session for " + b_.url + ": run qexcli --server " + b_.url +
                          " login"),
            std::string::npos)
      << Describe(gone);

  ASSERT_EQ(Cli({"logout", "--all"}).exitCode, 0);
  EXPECT_EQ(SessionRows(a_.box.db()), 0);
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{"addsystem", "-n", "node1", "-t", "ab"},
        std::vector<std::string>{"listsystems", "-n", "node1"},
        std::vector<std::string>{"showconfig", "-n", "node1", "-t", "ab"},
        std::vector<std::string>{"removesystem", "-n", "node1", "-t", "ab", "--yes"},
        std::vector<std::string>{"status"}}) {
    SCOPED_TRACE(words.front());
    Outcome refused = Cli(words);
    EXPECT_EQ(refused.exitCode, EXIT_NO_TARGET) << Describe(refused);
    EXPECT_NE(refused.err.find("no current server: run qexcli login, or qexcli use embedded"),
              std::string::npos)
        << Describe(refused);
  }
  EXPECT_FALSE(Exists(embeddedDb_)) << "an embedded database was made";

  /* Only on request, and then only it. */
  ASSERT_EQ(Cli({"use", "embedded"}).exitCode, 0);
  Outcome local = Cli({"listsystems", "-n", "node1"});
  EXPECT_EQ(local.exitCode, 0) << Describe(local);
  EXPECT_TRUE(Exists(embeddedDb_));
}

/* A second login to a server replaces its session and ends the old token
** there; --db goes to the embedded server whatever the target. */
TEST_F(Sessions, ALoginReplacesTheSessionOfItsServerAndDbStaysExplicit) {
  ASSERT_EQ(Login(a_).exitCode, 0);
  ASSERT_EQ(SessionRows(a_.box.db()), 1);
  Outcome again = Cli({"--user", "alice", "login"});
  ASSERT_EQ(again.exitCode, 0) << Describe(again);
  EXPECT_NE(again.err.find("logged in to " + a_.url), std::string::npos)
      << "a bare login goes to the current server: " << Describe(again);
  EXPECT_EQ(SessionRows(a_.box.db()), 1) << "the replaced token still lives on the server";
  const nlohmann::json file = ReadSessionFile();
  ASSERT_FALSE(file.is_discarded());
  EXPECT_EQ(file["sessions"].size(), 1u);
  EXPECT_EQ(file["target"], a_.url);

  const std::string db = client_.dir() + "/explicit.db";
  Outcome local = Cli({"--db", db, "listsystems", "-n", "node1"});
  EXPECT_EQ(local.exitCode, 0) << Describe(local);
  EXPECT_TRUE(Exists(db));
  EXPECT_EQ(ReadSessionFile()["target"], a_.url) << "--db is for one run";
}

TEST_F(Sessions, ExpiredAndServerEndedSessionsAreRefusedWithTheirLine) {
  ASSERT_EQ(Login(a_).exitCode, 0);
  ASSERT_EQ(Login(b_).exitCode, 0);
  const std::vector<std::string> add{"addsystem", "-n", "node1", "-t", "ab"};

  /* Expired in the file: refused before anything is sent. */
  nlohmann::json file = ReadSessionFile();
  for (auto &s : file["sessions"]) {
    if (s["server"] == b_.url) s["expires"] = 1;
  }
  WriteSessionFile(file.dump());
  Outcome expired = Cli(add);
  EXPECT_EQ(expired.exitCode, EXIT_SESSION) << Describe(expired);
  EXPECT_NE(expired.err.find("the session for " + b_.url +
                             " expired at 1970-01-01 00:00:01 UTC: run qexcli login"),
            std::string::npos)
      << Describe(expired);
  EXPECT_EQ(AgentsOn(b_.box, "node1", "AB"), 0);
  Outcome status = Cli({"status"});
  EXPECT_EQ(status.exitCode, EXIT_SESSION) << Describe(status);
  /* A session that is not the target names its server in the hint. */
  ASSERT_EQ(Cli({"use", a_.url}).exitCode, 0);
  expired = Cli({"--server", b_.url, "listsystems", "-n", "node1"});
  EXPECT_NE(expired.err.find("expired at 1970-01-01 00:00:01 UTC: run qexcli --server " +
                             b_.url + " login"),
            std::string::npos)
      << Describe(expired);

  /* Ended elsewhere: a copy of the file logs out; this one is then refused. */
  const std::string elsewhere = client_.dir() + "/elsewhere";
  std::filesystem::create_directories(elsewhere + "/qex");
  std::filesystem::copy_file(SessionFile(), elsewhere + "/qex/session.json");
  std::map<std::string, std::string> env = ClientEnv();
  env["XDG_CONFIG_HOME"] = elsewhere;
  ASSERT_EQ(e2e::Run(client_.dir(), QEX_TEST_QEXCLI, {"logout"}, env).exitCode, 0);
  Outcome ended = Cli(add);
  EXPECT_EQ(ended.exitCode, EXIT_SESSION) << Describe(ended);
  EXPECT_NE(ended.err.find("the session for " + a_.url +
                           " was ended by the server: run qexcli login"),
            std::string::npos)
      << Describe(ended);
  EXPECT_EQ(Cli({"status"}).exitCode, EXIT_SESSION);

  /* The user removed: every session of the user ends with it. */
  ASSERT_EQ(Login(a_).exitCode, 0);
  ASSERT_EQ(Cli(add).exitCode, 0);
  ASSERT_EQ(a_.box.Server({"user", "remove", "alice"}).exitCode, 0);
  ended = Cli({"removesystem", "-n", "node1", "-t", "ab", "--yes"});
  EXPECT_EQ(ended.exitCode, EXIT_SESSION) << Describe(ended);
  EXPECT_NE(ended.err.find("was ended by the server: run qexcli login"), std::string::npos)
      << Describe(ended);
  EXPECT_EQ(AgentsOn(a_.box, "node1", "AB"), 1);
  EXPECT_FALSE(Exists(embeddedDb_));
}

/* The file as the version with one session wrote it; and its safety. */
TEST_F(Sessions, AnOldSingleSessionFileIsReadAndAnOpenOneRefused) {
  ASSERT_EQ(Login(a_).exitCode, 0);
  const nlohmann::json now = ReadSessionFile();
  ASSERT_EQ(now["sessions"].size(), 1u);
  nlohmann::json old = now["sessions"][0];
  old.erase("publicKey");
  old.erase("keyFingerprint");
  old.erase("rights");
  old["mayAddSystems"] = true;
  WriteSessionFile(old.dump(2));
  Outcome status = Cli({"status"});
  ASSERT_EQ(status.exitCode, 0) << Describe(status);
  EXPECT_NE(status.out.find("target: " + a_.url), std::string::npos) << Describe(status);
  Outcome added = Cli({"addsystem", "-n", "node1", "-t", "ab"});
  EXPECT_EQ(added.exitCode, 0) << Describe(added);
  EXPECT_EQ(AgentsOn(a_.box, "node1", "AB"), 1);
  /* The next login writes this version's form, keeping the old session's server. */
  ASSERT_EQ(Login(b_).exitCode, 0);
  const nlohmann::json rewritten = ReadSessionFile();
  EXPECT_EQ(rewritten["version"], 2);
  EXPECT_EQ(rewritten["sessions"].size(), 2u);

  ASSERT_EQ(chmod(SessionFile().c_str(), 0644), 0);
  Outcome open = Cli({"listsystems", "-n", "node1"});
  EXPECT_EQ(open.exitCode, EXIT_SESSION) << Describe(open);
  EXPECT_NE(open.err.find("is not a private file of this user"), std::string::npos)
      << Describe(open);
  EXPECT_EQ(Cli({"login"}).exitCode, EXIT_SESSION) << "a login must not overwrite it either";
  EXPECT_FALSE(Exists(embeddedDb_));
}

/* The commands a line of qexcli tells the user to run, as printed. */
std::vector<std::vector<std::string>> HintsIn(const std::string &text) {
  static const std::regex HINT("(?:run:? |or |see |with |Try ')(qexcli [^;,'\\n]*)");
  std::vector<std::vector<std::string>> hints;
  for (std::sregex_iterator it(text.begin(), text.end(), HINT), end; it != end; ++it) {
    std::string line = (*it)[1].str();
    while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> hint;
    for (std::string w; words >> w;) hint.push_back(w);
    hints.push_back(hint);
  }
  return hints;
}

/* Every path that prints a hint, and each hint run as printed: none may be
** a usage error.  Each case leaves the state the next one starts from. */
TEST_F(Sessions, EveryPrintedHintRunsAsPrinted) {
  ASSERT_EQ(Login(a_).exitCode, 0);
  const struct {
    const char *path;
    std::vector<std::string> words;
    std::string before; /* "logout": the target's session ended first */
  } cases[] = {
      {"no current server", {"listsystems", "-n", "node1"}, "logout"},
      {"use without a session", {"use", b_.url}, ""},
      {"no session for the server", {"--server", b_.url, "listsystems", "-n", "node1"}, ""},
      {"expired", {"listsystems", "-n", "node1"}, "expire"},
      {"ended by the server", {"listsystems", "-n", "node1"}, "end"},
      {"grammar refusal", {"addsystem", "-n", "node1", "--bogus"}, ""},
      {"would ask in JSON", {"--output", "json", "removesystem", "-n", "node1", "-t", "ab"}, ""},
      {"help of a command with a stray word", {"help", "login", "extra"}, ""},
      {"unknown host option", {"--bogus", "status"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(Login(a_).exitCode, 0);
    if (c.before == "logout") {
      ASSERT_EQ(Cli({"logout"}).exitCode, 0);
    }
    if (c.before == "expire") {
      nlohmann::json file = ReadSessionFile();
      file["sessions"][0]["expires"] = 1;
      WriteSessionFile(file.dump());
    }
    if (c.before == "end") {
      /* A logout through a copy of the file ends the token on the server. */
      const std::string copy = client_.dir() + "/copy";
      std::filesystem::remove_all(copy);
      std::filesystem::create_directories(copy + "/qex");
      std::filesystem::copy_file(SessionFile(), copy + "/qex/session.json");
      std::map<std::string, std::string> env = ClientEnv();
      env["XDG_CONFIG_HOME"] = copy;
      ASSERT_EQ(e2e::Run(client_.dir(), QEX_TEST_QEXCLI, {"logout"}, env).exitCode, 0);
    }
    Outcome o = Cli(c.words);
    const std::vector<std::vector<std::string>> hints = HintsIn(o.err);
    ASSERT_FALSE(hints.empty()) << "no hint printed: " << Describe(o);
    for (const std::vector<std::string> &hint : hints) {
      std::string line;
      for (const std::string &w : hint) line += w + " ";
      SCOPED_TRACE(line);
      std::vector<std::string> words(hint.begin() + 1, hint.end());
      Outcome ran = Cli(words);
      EXPECT_NE(ran.exitCode, EXIT_USAGE) << Describe(ran);
      EXPECT_EQ(ran.err.find("unknown option"), std::string::npos) << Describe(ran);
      EXPECT_EQ(ran.err.find("unknown command"), std::string::npos) << Describe(ran);
    }
  }
}

/* A public key in its text form (unpadded URL-safe base64 of 32 bytes) and
** its fingerprint, worked out here apart from the tool: the first 22
** characters of the URL-safe base64 of SHA-256 over the raw key. */
struct TextKey {
  std::string text, fingerprint;
};

/* The key a stand-in server sends, set by the test between runs and read
** on the stand-in's threads: each takes a copy under the lock. */
class SentKey {
 public:
  void Set(const TextKey *key) {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = key != nullptr;
    if (set_) key_ = *key;
  }
  bool Get(TextKey *key) {
    std::lock_guard<std::mutex> lock(mu_);
    if (set_) *key = key_;
    return set_;
  }

 private:
  std::mutex mu_;
  bool set_ = false;
  TextKey key_;
};

TextKey MakeTextKey(unsigned char fill) {
  unsigned char raw[32];
  std::memset(raw, fill, sizeof raw);
  char text[64], fingerprint[64];
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, raw, sizeof raw);
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_bin2base64(fingerprint, sizeof fingerprint, digest, sizeof digest,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return TextKey{text, std::string(fingerprint).substr(0, 22)};
}

/* The server's key as the login answers it: a login through a stand-in
** that answers with a key of the test's, relaying everything else. */
TEST_F(Sessions, AChangedServerKeyIsStoredOnlyWhenAccepted) {
  Server plain;
  std::string why;
  ASSERT_TRUE(plain.Start(&why, false)) << why;
  const TextKey first = MakeTextKey(0x11), second = MakeTextKey(0x22);
  SentKey sent;
  std::atomic<int> tokens{0};
  e2e::ScriptedPeer peer(plain.serve.port(), [&](int, const std::string &path) {
    TextKey key;
    if (path != "/qex/login" || !sent.Get(&key)) return e2e::ScriptedPeer::Step{};
    const nlohmann::json answer = {
        {"user", "alice"}, {"token", "stand-in-token-" + std::to_string(++tokens)},
        {"expires", static_cast<long long>(time(nullptr)) + 3600},
        {"rights", {"add", "read"}}, {"mayAddSystems", true},
        {"publicKey", key.text}, {"keyFingerprint", key.fingerprint}};
    return e2e::ScriptedPeer::Step{e2e::ScriptedPeer::Act::ANSWER,
                                   e2e::RawResponse(200, "application/json", answer.dump())};
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port());
  auto login = [&](std::vector<std::string> more) {
    std::vector<std::string> words{"--server", url, "--user", "alice", "login"};
    words.insert(words.end(), more.begin(), more.end());
    return Cli(words);
  };
  auto storedKey = [&]() {
    const nlohmann::json file = ReadSessionFile();
    return file["sessions"][0]["keyFingerprint"].get<std::string>();
  };

  /* A real session, then the key a first login stored with it. */
  Outcome in = login({});
  ASSERT_EQ(in.exitCode, 0) << Describe(in);
  nlohmann::json file = ReadSessionFile();
  const std::string realToken = file["sessions"][0]["token"];
  file["sessions"][0]["publicKey"] = first.text;
  file["sessions"][0]["keyFingerprint"] = first.fingerprint;
  WriteSessionFile(file.dump());

  sent.Set(&second);
  std::string refusal;
  for (const std::string &named : {std::string(), first.fingerprint, std::string("nonsense")}) {
    SCOPED_TRACE("--accept-key " + named);
    Outcome changed = login(named.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{"--accept-key", named});
    EXPECT_EQ(changed.exitCode, EXIT_SESSION) << Describe(changed);
    EXPECT_NE(changed.err.find("the key of " + url + " changed: stored " + first.fingerprint +
                               ", the server now sends " + second.fingerprint),
              std::string::npos)
        << Describe(changed);
    EXPECT_NE(changed.err.find("login --accept-key " + second.fingerprint), std::string::npos)
        << Describe(changed);
    EXPECT_EQ(storedKey(), first.fingerprint);
    EXPECT_EQ(ReadSessionFile()["sessions"][0]["token"], realToken);
    refusal = changed.err;
  }
  /* Until then the stored session goes on working. */
  sent.Set(nullptr);
  Outcome still = Cli({"listsystems", "-n", "node1"});
  EXPECT_EQ(still.exitCode, 0) << Describe(still);
  /* and its secrets are sealed to the stored key, which names itself. */
  Outcome sealed = Cli({"--show-request", "addsystem", "-n", "node1", "-t", "ab", "-p",
                        "db.password=s3cret-value"});
  EXPECT_NE(sealed.err.find("QXS1." + first.fingerprint + "."), std::string::npos)
      << Describe(sealed);
  EXPECT_EQ(sealed.all().find("s3cret-value"), std::string::npos) << Describe(sealed);
  /* A run that logs in for itself does not take the new key either. */
  sent.Set(&second);
  Outcome forRun = Cli({"--user", "alice", "listsystems", "-n", "node1"});
  EXPECT_EQ(forRun.exitCode, EXIT_SESSION) << Describe(forRun);

  /* On a terminal the question is asked; anything but yes keeps the stored key. */
  const std::vector<std::string> typedLogin{"--server", url, "--user", "alice",
                                            "--password-stdin", "login"};
  Outcome no = client_.CliOnTerminal(typedLogin, std::string(PASSWORD) + "\nn\n");
  EXPECT_EQ(no.exitCode, EXIT_SESSION) << Describe(no);
  EXPECT_EQ(storedKey(), first.fingerprint);

  /* An answer whose fingerprint is not its key's is kept out, even accepted. */
  const TextKey liar{second.text, first.fingerprint};
  sent.Set(&liar);
  Outcome lied = login({"--accept-key", first.fingerprint});
  EXPECT_EQ(lied.exitCode, EXIT_SESSION) << Describe(lied);
  EXPECT_NE(lied.err.find("names the key " + first.fingerprint + ", but the key it sends is " +
                          second.fingerprint),
            std::string::npos)
      << Describe(lied);
  EXPECT_EQ(ReadSessionFile()["sessions"][0]["token"], realToken);
  sent.Set(&second);

  /* The hint of the refusal, run as printed, accepts the key. */
  const std::vector<std::vector<std::string>> hints = HintsIn(refusal);
  ASSERT_EQ(hints.size(), 1u) << refusal;
  Outcome accepted = Cli(std::vector<std::string>(hints[0].begin() + 1, hints[0].end()));
  ASSERT_EQ(accepted.exitCode, 0) << Describe(accepted);
  EXPECT_EQ(storedKey(), second.fingerprint);
  EXPECT_NE(ReadSessionFile()["sessions"][0]["token"], realToken);
  /* The same key again needs no word of the user. */
  Outcome same = login({});
  ASSERT_EQ(same.exitCode, 0) << Describe(same);
  EXPECT_NE(same.err.find("server key " + second.fingerprint), std::string::npos) << Describe(same);
  sent.Set(&first);
  Outcome yes = client_.CliOnTerminal(typedLogin, std::string(PASSWORD) + "\ny\n");
  EXPECT_EQ(yes.exitCode, 0) << Describe(yes);
  EXPECT_EQ(storedKey(), first.fingerprint) << "a yes on the terminal takes the new key";

  Outcome shown = Cli({"status"});
  EXPECT_NE(shown.out.find("target: " + url), std::string::npos) << Describe(shown);
  EXPECT_EQ(shown.exitCode, EXIT_SESSION) << "the stand-in's token is unknown to the server";

  /* A logout forgets the session, not the key: another key is still a change. */
  Cli({"logout", url});
  ASSERT_TRUE(ReadSessionFile()["sessions"].empty());
  sent.Set(&second);
  Outcome afterLogout = login({});
  EXPECT_EQ(afterLogout.exitCode, EXIT_SESSION) << Describe(afterLogout);
  EXPECT_NE(afterLogout.err.find("the key of " + url + " changed: stored " + first.fingerprint +
                                 ", the server now sends " + second.fingerprint),
            std::string::npos)
      << Describe(afterLogout);
  EXPECT_TRUE(ReadSessionFile()["sessions"].empty());
  Outcome taken = login({"--accept-key", second.fingerprint});
  EXPECT_EQ(taken.exitCode, 0) << Describe(taken);
}

}  // namespace

namespace {

/* Every regular file under dir, however deep; none when dir is missing. */
std::vector<std::string> FilesUnder(const std::string &dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  return files;
}

}  // namespace

/* A secret goes to each server sealed to that server's own key, with no key
** file copied anywhere: each reveals its own, and the client holds no key. */
TEST_F(Sessions, SecretsOnTwoServersAreSealedToEachAndTheClientHoldsNoKey) {
  for (Server *server : {&a_, &b_}) {
    ASSERT_EQ(server->box.Server({"user", "grant", "alice", "reveal"}).exitCode, 0);
    ASSERT_EQ(Login(*server).exitCode, 0);
  }
  const std::map<const Server *, std::string> secrets{{&a_, "Secret-On-A"}, {&b_, "Secret-On-B"}};
  for (const auto &[server, secret] : secrets) {
    SCOPED_TRACE(server->url);
    ASSERT_EQ(Cli({"use", server->url}).exitCode, 0);
    Outcome added = Cli({"addsystem", "-n", "node1", "-t", "ab", "-p", "db.password=" + secret});
    ASSERT_EQ(added.exitCode, 0) << Describe(added);
    Outcome plain = Cli({"showconfig", "-n", "node1", "-t", "ab"});
    EXPECT_EQ(plain.exitCode, 0) << Describe(plain);
    EXPECT_NE(plain.out.find("(encrypted)"), std::string::npos) << Describe(plain);
    EXPECT_EQ(plain.all().find(secret), std::string::npos) << Describe(plain);
    Outcome shown = Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
    EXPECT_EQ(shown.exitCode, 0) << Describe(shown);
    EXPECT_NE(shown.out.find(secret), std::string::npos) << Describe(shown);
  }
  ASSERT_EQ(Cli({"logout", a_.url}).exitCode, 0);
  Outcome still = Cli({"--server", b_.url, "showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  EXPECT_EQ(still.exitCode, 0) << Describe(still);
  EXPECT_NE(still.out.find("Secret-On-B"), std::string::npos) << Describe(still);

  EXPECT_EQ(FilesUnder(client_.dir() + "/keys"), std::vector<std::string>{})
      << "the client's key store holds a key";
  EXPECT_FALSE(Exists(embeddedDb_)) << "an embedded database was made";
}
