/*
** test_e2e_rights.cpp - each command against each right a user may hold,
** through qexsrv serve on loopback and through the embedded server: the
** host lets the library go on only with the command's own right, and a
** refusal names that right and the rights held.
*/
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "netpeer.h"

using e2e::Count;
using e2e::Outcome;
using e2e::Sandbox;
using e2e::ScriptedPeer;
using e2e::ServeProcess;

namespace {

constexpr const char *PASSWORD = "rights-pass-word";
constexpr int EXIT_NOT_AUTHORISED = 2;

using e2e::Describe;

enum Holding { NONE, READ, ADD, REVEAL, HOLDINGS };
const char *const HOLDING_NAMES[HOLDINGS] = {"none", "read", "add", "reveal"};
/* How the host lists each holding's rights; add and reveal bring read. */
const char *const HELD_TEXT[HOLDINGS] = {"none", "read", "add, read", "read, reveal"};

struct CommandCase {
  const char *name;
  std::vector<std::string> words;
  const char *needs;
};

/* removesystem last: it takes away the agent the others read. */
const std::vector<CommandCase> &Commands() {
  static const std::vector<CommandCase> commands = {
      {"addsystem", {"addsystem", "-n", "node1", "-t", "ud", "-p", "s.k=v"}, "add"},
      {"listsystems", {"listsystems", "-n", "node1"}, "read"},
      {"showconfig", {"showconfig", "-n", "node1", "-t", "ab"}, "read"},
      {"showconfig --reveal", {"showconfig", "-n", "node1", "-t", "ab", "--reveal"}, "reveal"},
      {"removesystem --yes", {"removesystem", "-n", "node1", "-t", "ab", "--yes"}, "add"},
  };
  return commands;
}

/* Whether a user of that holding may run the command. */
bool Allowed(Holding holding, const std::string &needs) {
  switch (holding) {
    case NONE: return false;
    case READ: return needs == "read";
    case ADD: return needs == "read" || needs == "add";
    case REVEAL: return needs == "read" || needs == "reveal";
    case HOLDINGS: break;
  }
  return false;
}

class Rights : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QEX_KEYSTORE", box_.keyStore().c_str(), 1);
    /* The creator's first run makes the database and the key. */
    ASSERT_EQ(box_.Server({"list", "users"}).exitCode, 0);
  }

  void Admin(const std::vector<std::string> &words) {
    Outcome o = box_.Server(words);
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
  }

  /* The user given exactly the rights of the holding. */
  void Give(const std::string &user, Holding holding) {
    Admin({"user", "revoke", user});
    if (holding != NONE) Admin({"user", "grant", user, HOLDING_NAMES[holding]});
  }

  void AddNetworkUser(const std::string &user, Holding holding) {
    const std::string file = box_.dir() + "/pw-" + user;
    std::ofstream(file) << PASSWORD << "\n";
    Outcome o = e2e::Run(box_.dir(), QEX_TEST_QEXSRV,
                         {"--db", box_.db(), "user", "add", user, "--password-stdin"}, {}, file);
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
    Give(user, holding);
  }

  /* ab on node1 with a secret, as the creator (all rights) deploys it. */
  void Baseline() {
    const std::string me = e2e::CurrentUser();
    Admin({"user", "grant", me, "add"});
    Admin({"user", "grant", me, "reveal"});
    Outcome o = box_.Addsystem({"-n", "node1", "-t", "ab", "-p", "db.password=s3cret"});
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
  }

  Outcome Network(const std::vector<std::string> &words, const std::string &user = "") const {
    std::vector<std::string> all{"--server", serve_.url()};
    std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", box_.dir() + "/config"}};
    if (!user.empty()) {
      all.insert(all.end(), {"--user", user});
      env["QEX_PASSWORD"] = PASSWORD;
    }
    all.insert(all.end(), words.begin(), words.end());
    return box_.Cli(all, env);
  }

  /* Exit code and the host's line, as the table says; the library's own
  ** refusal comes first, once. */
  static void Expect(const Outcome &o, Holding holding, const CommandCase &c,
                     const std::string &user, const std::string &atLogin = "") {
    const std::string line = "the user " + user + " does not hold the right " + c.needs +
                             ", which " + std::string(c.words.front()) + " needs (rights held" +
                             atLogin + ": " + HELD_TEXT[holding] + ")";
    if (Allowed(holding, c.needs)) {
      EXPECT_EQ(o.exitCode, 0) << Describe(o);
      EXPECT_EQ(o.err.find("does not hold the right"), std::string::npos) << Describe(o);
      return;
    }
    EXPECT_EQ(o.exitCode, EXIT_NOT_AUTHORISED) << Describe(o);
    const std::string refusal = c.words.front() == "addsystem" ? "QEXA002E" : "QEXS001E";
    EXPECT_EQ(Count(o.err, refusal), 1) << Describe(o);
    EXPECT_EQ(Count(o.err, "qexcli: " + line), 1) << "wanted: " << line << "\n" << Describe(o);
    EXPECT_LT(o.err.find(refusal), o.err.find(line)) << Describe(o);
  }

  Sandbox box_;
  ServeProcess serve_;
};

TEST_F(Rights, EachCommandWithEachRightThroughTheNetworkAndEmbedded) {
  for (int h = NONE; h < HOLDINGS; ++h) {
    AddNetworkUser(std::string("u-") + HOLDING_NAMES[h], static_cast<Holding>(h));
  }
  std::string why;
  ASSERT_TRUE(serve_.Start(box_.dir(), box_.db(), box_.keyStore(), {}, &why)) << why;
  const std::string me = e2e::CurrentUser();
  for (int h = NONE; h < HOLDINGS; ++h) {
    const Holding holding = static_cast<Holding>(h);
    const std::string user = std::string("u-") + HOLDING_NAMES[h];
    for (bool network : {true, false}) {
      Baseline();
      if (!network) Give(me, holding);
      for (const CommandCase &c : Commands()) {
        SCOPED_TRACE(std::string(network ? "network " : "embedded ") + HOLDING_NAMES[h] + ": " +
                     c.name);
        Outcome o = network ? Network(c.words, user) : box_.Cli(c.words);
        Expect(o, holding, c, network ? user : me);
      }
    }
  }
  EXPECT_EQ(serve_.Stop(), 0);
}

/* A stored session keeps the rights its login reported; a refusal says so
** and that a grant since then needs a new login. */
TEST_F(Rights, AStoredSessionRefusesWithTheRightsOfItsLogin) {
  AddNetworkUser("reader", READ);
  std::string why;
  ASSERT_TRUE(serve_.Start(box_.dir(), box_.db(), box_.keyStore(), {}, &why)) << why;
  Baseline();
  Outcome in = Network({"login"}, "reader");
  ASSERT_EQ(in.exitCode, 0) << Describe(in);
  EXPECT_NE(in.err.find("as reader until"), std::string::npos) << Describe(in);
  EXPECT_NE(in.err.find("with the rights read;"), std::string::npos) << Describe(in);

  const CommandCase &add = Commands().front();
  Outcome refused = Network(add.words);
  Expect(refused, READ, add, "reader", " at login");
  EXPECT_NE(refused.err.find("; after a grant, log in again"), std::string::npos)
      << Describe(refused);

  /* Granted since: this session still holds what its login reported. */
  Admin({"user", "grant", "reader", "add"});
  Expect(Network(add.words), READ, add, "reader", " at login");
  ASSERT_EQ(Network({"login"}, "reader").exitCode, 0);
  Expect(Network(add.words), ADD, add, "reader");
  EXPECT_EQ(serve_.Stop(), 0);
}

/* A session file of the version before the list of rights holds only the
** flag: true reads as add and read, false as read. */
TEST_F(Rights, ASessionFileWithoutRightsStillLoads) {
  AddNetworkUser("adder", ADD);
  std::string why;
  ASSERT_TRUE(serve_.Start(box_.dir(), box_.db(), box_.keyStore(), {}, &why)) << why;
  Baseline();
  ASSERT_EQ(Network({"login"}, "adder").exitCode, 0);
  const std::string path = box_.dir() + "/config/qex/session.json";
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t from = text.find("\"rights\"");
  ASSERT_NE(from, std::string::npos) << text;
  const size_t to = text.find(']', from);
  ASSERT_NE(to, std::string::npos) << text;
  const std::string withFlag = text.substr(0, from) + text.substr(text.find('"', to));
  ASSERT_EQ(withFlag.find("rights"), std::string::npos) << withFlag;
  for (bool flag : {true, false}) {
    SCOPED_TRACE(flag ? "mayAddSystems true" : "mayAddSystems false");
    std::string older = withFlag;
    const std::string was = "\"mayAddSystems\": true";
    const size_t at = older.find(was);
    ASSERT_NE(at, std::string::npos) << older;
    older.replace(at, was.size(), flag ? was : "\"mayAddSystems\": false");
    {
      std::ofstream out(path, std::ios::trunc);
      out << older;
    }
    const Holding holding = flag ? ADD : READ;
    for (const CommandCase &c : Commands()) {
      if (c.words.front() == "removesystem") continue; /* keeps ab for the next round */
      SCOPED_TRACE(c.name);
      Expect(Network(c.words), holding, c, "adder", " at login");
    }
  }
  EXPECT_EQ(serve_.Stop(), 0);
}

/* Login answers as a server of the version before the list of rights sends
** them (the flag alone), and answers no server should send. */
TEST_F(Rights, LoginAnswersWithTheFlagAloneOrAListAreRead) {
  std::string why;
  ASSERT_TRUE(serve_.Start(box_.dir(), box_.db(), box_.keyStore(), {}, &why)) << why;
  const std::string head = "{\"user\":\"old\",\"token\":\"" + std::string(64, 'a') +
                           "\",\"expires\":4102444800";
  const struct {
    const char *what;
    std::string rest;
    const char *said; /* what login says of the rights; null: the answer is refused */
  } cases[] = {
      {"flag true", ",\"mayAddSystems\":true}", "with the rights add, read;"},
      {"flag false", ",\"mayAddSystems\":false}", "with the rights read;"},
      {"list wins over the flag", ",\"mayAddSystems\":true,\"rights\":[\"read\"]}",
       "with the rights read;"},
      {"a right unknown here", ",\"rights\":[\"reveal\",\"fly\",\"read\"]}",
       "with the rights read, reveal;"},
      {"empty list", ",\"rights\":[]}", "without any right;"},
      {"neither", "}", nullptr},
      {"list of another kind", ",\"rights\":\"add\"}", nullptr},
      {"name of another kind", ",\"rights\":[2]}", nullptr},
      {"flag of another kind", ",\"mayAddSystems\":\"yes\",\"rights\":[]}", nullptr},
  };
  /* Set between runs, read on the peer's threads: a copy under the lock. */
  std::mutex bodyMu;
  std::string body;
  ScriptedPeer peer(serve_.port(), [&](int, const std::string &path) {
    if (path != "/qex/login") return ScriptedPeer::Step{};
    std::string now;
    {
      std::lock_guard<std::mutex> lock(bodyMu);
      now = body;
    }
    return ScriptedPeer::Step{ScriptedPeer::Act::ANSWER,
                              e2e::RawResponse(200, "application/json", now)};
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(bodyMu);
      body = head + c.rest;
    }
    std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", box_.dir() + "/config"},
                                           {"QEX_PASSWORD", PASSWORD}};
    Outcome in = box_.Cli({"--server", url, "--user", "old", "login"}, env);
    if (c.said == nullptr) {
      EXPECT_EQ(in.exitCode, 71) << Describe(in);
      EXPECT_NE(in.err.find("the login answer is not readable"), std::string::npos)
          << Describe(in);
      continue;
    }
    ASSERT_EQ(in.exitCode, 0) << Describe(in);
    EXPECT_NE(in.err.find(c.said), std::string::npos) << Describe(in);
  }
  /* The flag false of an older server: the host refuses a deploy itself. */
  {
    std::lock_guard<std::mutex> lock(bodyMu);
    body = head + ",\"mayAddSystems\":false}";
  }
  ASSERT_EQ(box_.Cli({"--server", url, "--user", "old", "login"},
                     {{"XDG_CONFIG_HOME", box_.dir() + "/config"}, {"QEX_PASSWORD", PASSWORD}})
                .exitCode,
            0);
  const CommandCase &add = Commands().front();
  std::vector<std::string> words{"--server", url};
  words.insert(words.end(), add.words.begin(), add.words.end());
  Expect(box_.Cli(words, {{"XDG_CONFIG_HOME", box_.dir() + "/config"}}), READ, add, "old",
         " at login");
  EXPECT_EQ(serve_.Stop(), 0);
}

}  // namespace
