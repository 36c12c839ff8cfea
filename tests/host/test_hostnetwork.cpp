/*
** test_hostnetwork.cpp - the host's network pieces without a server: server
** URLs, which statements may be sent twice, and the stored session file.
*/
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sessions/hostlogin.h"
#include "transport/hostnetwork.h"

namespace {

using qexcliapp::ServerUrl;

TEST(ServerUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  const struct {
    const char *text;
    bool ok;
    bool tls;
    // Given without the brackets, which only keep the address's colons apart from the port's:
    // [2001:db8::1]:9 is host 2001:db8::1 and port 9.
    const char *host;
    int port;
  } cases[] = {
      {"https://srv.example:8443", true, true, "srv.example", 8443},
      {"https://srv.example", true, true, "srv.example", 443},
      {"https://srv.example/", true, true, "srv.example", 443},
      {"https://[2001:db8::1]:9", true, true, "2001:db8::1", 9},
      {"http://127.0.0.1:8080", true, false, "127.0.0.1", 8080},
      {"http://[::1]:8080", true, false, "::1", 8080},
      {"http://localhost", true, false, "localhost", 80},
      {"http://srv.example:8080", false, false, "", 0},
      {"http://10.0.0.1:8080", false, false, "", 0},
      {"ftp://srv.example", false, false, "", 0},
      {"srv.example:8443", false, false, "", 0},
      {"https://srv.example:0", false, false, "", 0},
      {"https://srv.example:70000", false, false, "", 0},
      {"https://srv.example:", false, false, "", 0},
      {"https://user@srv.example", false, false, "", 0},
      {"https://srv.example/qex/soap", false, false, "", 0},
      {"https://", false, false, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ServerUrl url;
    std::string why;
    ASSERT_EQ(qexcliapp::ParseServerUrl(c.text, &url, &why), c.ok) << why;
    // The tls, host and port of a refused row are fillers and are not compared; what counts is
    // that a reason was given.
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(url.tls, c.tls);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    // The text stays as typed, with its trailing slash and without the default port filled in.
    EXPECT_EQ(url.text, c.text);
  }
}

/* Records what the transport asks of the client. */
class RecordingClient : public qexcliapp::NetworkClient {
 public:
  // One entry for each PostEnvelope call, in order, so the test sees the flag as it comes out of
  // the transport.
  std::vector<bool> mayRetry;
  // This and the three methods below just answer with success; the retry test depends on
  // PostEnvelope alone.
  bool Ready(std::string *) const override { return true; }
  int Login(const std::string &, const std::string &, qexcliapp::LoginAnswer *,
            std::string *) override {
    return qexcliapp::STATUS_OK;
  }
  int Logout(const std::string &, std::string *) override { return qexcliapp::STATUS_OK; }
  int Session(const std::string &, qexcliapp::SessionAnswer *, std::string *) override {
    return qexcliapp::STATUS_OK;
  }
  int PostEnvelope(const std::string &, bool retry, std::string *response,
                   std::string *) override {
    mayRetry.push_back(retry);
    *response = "answer";
    return qexcliapp::STATUS_OK;
  }
};

/* The retry decision is the cycle's, from the request's kind: the
** statement's text plays no part, whatever table it names. */
TEST(NetworkRetry, OnlyARequestThatOnlyReadsMayBeSentTwice) {
  RecordingClient client;
  // The transport gets the client's address, so the client is declared first and goes out of scope
  // last.
  qexcliapp::NetworkTransport transport(&client, "token");
  std::string response;
  // The text is the same in both calls and the flag the one difference, so a transport that judged
  // by the statement could not record true and then false.
  EXPECT_EQ(transport.Send("statement one", true, &response), qexcliapp::STATUS_OK);
  EXPECT_EQ(transport.Send("statement one", false, &response), qexcliapp::STATUS_OK);
  EXPECT_EQ(response, "answer");
  EXPECT_EQ(client.mayRetry, (std::vector<bool>{true, false}));
}

// Gives each test a new directory of its own, so that files and modes left by one cannot decide
// the result of another.
class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/qexsession.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    // Neither config nor qex exists yet, so a save has to create both, and a test that writes the
    // file by hand has to create them first.
    path_ = dir_ + "/config/qex/session.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

// The fingerprint is derived as fp- plus the key, and both are empty without one. The fixed user,
// CA file and expiry are the values the round trip looks for after loading.
qexcliapp::StoredSession Session(const std::string &server, const std::string &token,
                                 qexcliapp::Rights rights, const std::string &key = "") {
  return qexcliapp::StoredSession{server, "alice", token, "/ca.pem", 1234567, rights,
                                  key, key.empty() ? "" : "fp-" + key};
}

TEST_F(SessionFile, RoundTripsPrivately) {
  using qexcliapp::RIGHT_ADD;
  using qexcliapp::RIGHT_READ;
  using qexcliapp::RIGHT_REVEAL;
  // Runs from no right to all three. The file of one round is still there in the next, so the
  // later saves also have to replace an existing file.
  for (qexcliapp::Rights rights : {qexcliapp::Rights{qexcliapp::RIGHT_NONE},
                                   qexcliapp::Rights{RIGHT_READ}, RIGHT_ADD | RIGHT_READ,
                                   RIGHT_REVEAL | RIGHT_READ, RIGHT_ADD | RIGHT_READ | RIGHT_REVEAL}) {
    SCOPED_TRACE(qexcliapp::RightsText(rights));
    qexcliapp::SessionStore in;
    ASSERT_TRUE(in.Put(Session("https://srv:1", std::string(64, 'a'), rights, "KEY1")));
    ASSERT_TRUE(in.Put(Session("https://other:2", std::string(64, 'b'), RIGHT_READ)));
    // The target is the server put second, so a loader that simply took the first entry would be
    // caught.
    in.SetTarget("https://other:2");
    in.lastServer = "https://other:2";
    in.lastUser = "alice";
    std::string why;
    ASSERT_TRUE(qexcliapp::SaveSessions(path_, in, &why)) << why;
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits. The file holds tokens, so group
    // and others get nothing, and the same goes for the directory the save created.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ + "/config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    qexcliapp::SessionStore out;
    ASSERT_TRUE(qexcliapp::LoadSessions(path_, &out, &why)) << why;
    EXPECT_EQ(out.target(), "https://other:2");
    EXPECT_EQ(out.lastServer, "https://other:2");
    ASSERT_EQ(out.sessions().size(), 2u);
    const qexcliapp::StoredSession *first = out.Find("https://srv:1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->user, "alice");
    EXPECT_EQ(first->token, std::string(64, 'a'));
    EXPECT_EQ(first->caFile, "/ca.pem");
    EXPECT_EQ(first->expires, 1234567);
    EXPECT_EQ(first->rights, rights);
    EXPECT_EQ(first->publicKey, "KEY1");
    EXPECT_EQ(first->keyFingerprint, "fp-KEY1");
    EXPECT_EQ(out.Find("https://other:2")->token, std::string(64, 'b'));
    // A session without a key must come back without one, not with that of its neighbour.
    EXPECT_TRUE(out.Find("https://other:2")->publicKey.empty());
    /* An older qexcli reads the flag alone. */
    nlohmann::json doc = nlohmann::json::parse(std::ifstream(path_));
    EXPECT_EQ(doc.at("version").get<int>(), qexcliapp::SESSION_FILE_VERSION);
    // Entry 0 is the session put first. The flag follows from the rights: add and read give true,
    // reveal and read give false.
    EXPECT_EQ(doc.at("sessions").at(0).at("mayAddSystems").get<bool>(), (rights & RIGHT_ADD) != 0);
  }
}

/* One session per server: a second login to a server replaces its
** session, and the others stay. */
TEST_F(SessionFile, OneSessionPerServer) {
  qexcliapp::SessionStore store;
  EXPECT_EQ(store.target(), qexcliapp::TARGET_EMBEDDED) << "a fresh machine uses the embedded server";
  ASSERT_TRUE(store.Put(Session("https://a:1", "old", qexcliapp::RIGHT_READ)));
  ASSERT_TRUE(store.Put(Session("https://b:1", "bee", qexcliapp::RIGHT_READ)));
  // The server is the one put first, so the count stays at 2 and its token goes from old to new.
  ASSERT_TRUE(store.Put(Session("https://a:1", "new", qexcliapp::RIGHT_ADD)));
  ASSERT_EQ(store.sessions().size(), 2u);
  EXPECT_EQ(store.Find("https://a:1")->token, "new");
  EXPECT_TRUE(store.Remove("https://a:1"));
  EXPECT_FALSE(store.Remove("https://a:1"));
  EXPECT_EQ(store.Find("https://a:1"), nullptr);
  EXPECT_EQ(store.Find("https://b:1")->token, "bee");
  // Starts from the one session left, so the loop fills the store exactly to its limit. The number
  // in the name keeps the servers apart; a repeated name would replace a session and leave room.
  for (size_t i = store.sessions().size(); i < qexcliapp::STORED_SESSIONS_MAX; ++i) {
    ASSERT_TRUE(store.Put(Session("https://n" + std::to_string(i) + ":1", "t", 0)));
  }
  EXPECT_FALSE(store.Put(Session("https://one-too-many:1", "t", 0)));
  EXPECT_TRUE(store.Put(Session("https://b:1", "replaced", 0))) << "a replacement always fits";
}

/* A file as the versions with one session wrote it: that session, and its
** server is the target.  Then files of this version that must be refused. */
TEST_F(SessionFile, OlderFilesAndListsOfRightsLoad) {
  using qexcliapp::RIGHT_ADD;
  using qexcliapp::RIGHT_READ;
  using qexcliapp::RIGHT_REVEAL;
  // Ends without the closing brace, which each rest brings along; the row that is just a brace
  // thus has neither rights nor the flag.
  const std::string head =
      "{\"server\": \"https://srv:1\", \"user\": \"alice\", \"token\": \"tok\", "
      "\"expires\": 5, \"caFile\": \"\"";
  const struct {
    // Where the list of rights is present it decides and the flag does not: [] with mayAddSystems
    // true gives no right. Without the list, true means add and read, false means read. An unknown
    // name in the list is dropped, but a wrong type, such as 1 for true, refuses the file.
    const char *rest;
    bool loads;
    qexcliapp::Rights rights;
  } cases[] = {
      {", \"mayAddSystems\": true}", true, RIGHT_ADD | RIGHT_READ},
      {", \"mayAddSystems\": false}", true, RIGHT_READ},
      {", \"rights\": [\"read\", \"reveal\"], \"mayAddSystems\": false}", true,
       RIGHT_READ | RIGHT_REVEAL},
      {", \"rights\": [], \"mayAddSystems\": true}", true, qexcliapp::RIGHT_NONE},
      {", \"rights\": [\"add\", \"read\", \"fly\"]}", true, RIGHT_ADD | RIGHT_READ},
      {"}", false, 0},
      {", \"mayAddSystems\": 1}", false, 0},
      {", \"rights\": \"add\", \"mayAddSystems\": true}", false, 0},
      {", \"rights\": [1], \"mayAddSystems\": true}", false, 0},
  };
  std::filesystem::create_directories(dir_ + "/config/qex");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rest);
    {
      // The block around the stream closes it, so the text is on disk before it is loaded.
      std::ofstream file(path_, std::ios::trunc);
      file << head << c.rest;
    }
    // A new file gets its mode from the umask, and a file open to others is refused whatever it
    // holds.
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    qexcliapp::SessionStore out;
    std::string why;
    EXPECT_EQ(qexcliapp::LoadSessions(path_, &out, &why), c.loads) << why;
    if (c.loads) {
      ASSERT_EQ(out.sessions().size(), 1u);
      // This form names no target, so it has to come from the server of its single session.
      EXPECT_EQ(out.target(), "https://srv:1");
      EXPECT_EQ(out.sessions()[0].rights, c.rights) << qexcliapp::RightsText(out.sessions()[0].rights);
      EXPECT_EQ(out.sessions()[0].token, "tok");
      EXPECT_TRUE(out.sessions()[0].publicKey.empty());
    } else {
      EXPECT_NE(why.find("not a session file"), std::string::npos) << why;
    }
  }
  // A complete session, used twice in one row: a list that names the same server two times is
  // refused, as a store keeps one session for each.
  const std::string entry =
      "{\"server\": \"https://srv:1\", \"user\": \"a\", \"token\": \"t\", \"expires\": 5, "
      "\"caFile\": \"\", \"rights\": []}";
  const struct {
    std::string text;
    // A higher version number gets a message of its own, which tells a newer file from a damaged
    // one; the version as text, "2", counts as damaged.
    const char *why;
  } refused[] = {
      {"{\"version\": 2, \"sessions\": []}", "not a session file"},
      {"{\"version\": 2, \"target\": \"\", \"sessions\": []}", "not a session file"},
      {"{\"version\": 2, \"target\": \"none\", \"sessions\": [" + entry + ", " + entry + "]}",
       "not a session file"},
      {"{\"version\": 2, \"target\": \"none\", \"sessions\": [{\"server\": \"x\"}]}",
       "not a session file"},
      {"{\"version\": \"2\", \"target\": \"none\", \"sessions\": []}", "not a session file"},
      {"{\"version\": 3, \"target\": \"none\", \"sessions\": []}", "newer qexcli"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.text);
    // The stream is a temporary and closes at the end of the statement. Truncating keeps the mode
    // 0600 set in the loop above, so the refusal comes from the content.
    std::ofstream(path_, std::ios::trunc) << c.text;
    qexcliapp::SessionStore out;
    std::string why;
    EXPECT_FALSE(qexcliapp::LoadSessions(path_, &out, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST_F(SessionFile, RefusesWhatOthersCouldReadOrThatIsNotASession) {
  qexcliapp::SessionStore out;
  std::string why;
  // Nothing has been saved yet. The result is false here as for a real error, and only the empty
  // reason tells the two apart.
  EXPECT_FALSE(qexcliapp::LoadSessions(path_, &out, &why));
  EXPECT_TRUE(why.empty()) << "a missing file is no error: " << why;

  qexcliapp::SessionStore in;
  ASSERT_TRUE(in.Put(Session("https://srv:1", "tok", qexcliapp::RIGHT_READ)));
  ASSERT_TRUE(qexcliapp::SaveSessions(path_, in, &why)) << why;
  // Readable by everyone, readable by the group, and writable but not readable by others: one bit
  // for somebody else is enough to refuse the file.
  for (mode_t open : {0644, 0640, 0602}) {
    ASSERT_EQ(chmod(path_.c_str(), open), 0);
    qexcliapp::SessionStore again;
    EXPECT_FALSE(qexcliapp::LoadSessions(path_, &again, &why));
    EXPECT_NE(why.find("not a private file"), std::string::npos) << why;
  }

  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  // Valid JSON in a file that is private again, so the refusal has to come from what it holds.
  std::ofstream(path_) << "{\"server\": 1}";
  EXPECT_FALSE(qexcliapp::LoadSessions(path_, &out, &why));
  EXPECT_NE(why.find("not a session file"), std::string::npos) << why;
}

/* Login answers as a server sends them, against the key stored before. */
TEST(ServerKey, AChangedKeyIsTakenOnlyWhenAccepted) {
  using qexcliapp::ServerKeyStep;
  const qexcliapp::StoredSession withKey = Session("https://srv:1", "t", 0, "OLD");
  const qexcliapp::StoredSession withoutKey = Session("https://srv:1", "t", 0);
  auto answer = [](const std::string &key) {
    qexcliapp::LoginAnswer a;
    a.publicKey = key;
    a.keyFingerprint = key.empty() ? "" : "fp-" + key;
    return a;
  };
  const struct {
    const char *what;
    // Null when no session with the server is stored.
    const qexcliapp::StoredSession *stored;
    // What is accepted is a fingerprint, not a key. With OLD stored and NEW sent, no fingerprint
    // gives ASK, fp-NEW gives STORE and fp-OLD gives REFUSE, so naming a key other than the one
    // just sent does not pass for consent.
    std::string sent, accepted;
    ServerKeyStep step;
  } cases[] = {
      {"first login", nullptr, "NEW", "", ServerKeyStep::STORE},
      {"stored session of a server that sent none", &withoutKey, "NEW", "", ServerKeyStep::STORE},
      {"the same key", &withKey, "OLD", "", ServerKeyStep::STORE},
      {"a server that sends none", &withKey, "", "", ServerKeyStep::STORE},
      {"another key", &withKey, "NEW", "", ServerKeyStep::ASK},
      {"another key, accepted", &withKey, "NEW", "fp-NEW", ServerKeyStep::STORE},
      {"another key, the old one named", &withKey, "NEW", "fp-OLD", ServerKeyStep::REFUSE},
      {"another key, a third one named", &withKey, "NEW", "fp-ELSE", ServerKeyStep::REFUSE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qexcliapp::JudgeServerKey(c.stored, answer(c.sent), c.accepted), c.step);
  }
}

/* Stand-ins for write(2) at the session file's one write boundary: a disk
** that takes so many bytes and then reports it is full, or fails. */
size_t g_room = 0;
int g_error = ENOSPC;
ssize_t WriteIntoRoom(int fd, const void *bytes, size_t count) {
  if (g_room == 0) {
    errno = g_error;
    return -1;
  }
  // A short count is a success for write(2): with room for 100 bytes the first call takes 100, and
  // the next returns -1 with g_error. The error therefore shows when the caller goes on with the
  // remaining bytes.
  const size_t n = count < g_room ? count : g_room;
  g_room -= n;
  return write(fd, bytes, n);
}

/* Nothing is lost when the disk is full: the file as it was stays, no
** half-written file is left beside it, and the line says where and how
** much did not fit. */
TEST_F(SessionFile, AFullDiskKeepsTheFileAsItWasAndSaysWhatDidNotFit) {
  qexcliapp::SessionStore old;
  ASSERT_TRUE(old.Put(Session("https://srv:1", std::string(64, 'a'), qexcliapp::RIGHT_READ)));
  std::string why;
  ASSERT_TRUE(qexcliapp::SaveSessions(path_, old, &why)) << why;
  std::ifstream kept(path_);
  // The extra parentheses keep this from being read as the declaration of a function.
  const std::string before((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  qexcliapp::SessionStore bigger;
  ASSERT_TRUE(bigger.Put(Session("https://srv:1", std::string(64, 'a'), qexcliapp::RIGHT_READ)));
  ASSERT_TRUE(bigger.Put(Session("https://other:2", std::string(64, 'b'), qexcliapp::RIGHT_READ)));

  const struct {
    const char *name;
    // With 0 the first write fails; with 10 or 100 some bytes are taken before the failure, as the
    // two tokens alone are 128 characters long.
    size_t room;
    int error;
    const char *says;
  } cases[] = {
      {"no room at all", 0, ENOSPC, "is full: "},
      {"room for part of it", 100, ENOSPC, "is full: "},
      {"over the quota", 10, EDQUOT, "is full: "},
      {"another failure", 0, EIO, "cannot write "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_room = c.room;
    g_error = c.error;
    qexcliapp::SetSessionWriteCall(WriteIntoRoom);
    // Cleared because a text left from the round before could satisfy the checks.
    why.clear();
    const bool saved = qexcliapp::SaveSessions(path_, bigger, &why);
    // Taken out before anything is checked, so that no later save meets the small room; null
    // brings the real write back.
    qexcliapp::SetSessionWriteCall(nullptr);
    EXPECT_FALSE(saved);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_NE(why.find(path_), std::string::npos) << why;
    // The byte count and the advice to free space belong to a full disk or quota, not to an I/O
    // error.
    if (c.error != EIO) {
      EXPECT_NE(why.find(" bytes did not fit; free some space (the session file as it was is "
                         "kept)"),
                std::string::npos)
          << why;
    }
    std::ifstream now(path_);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(now)), std::istreambuf_iterator<char>()),
              before);
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_ + "/config/qex")) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1u) << "a partly written file was left beside it";
  }
  /* The exact count: all bytes but the room the disk had. */
  g_room = 100;
  g_error = ENOSPC;
  qexcliapp::SetSessionWriteCall(WriteIntoRoom);
  qexcliapp::SaveSessions(path_, bigger, &why);
  qexcliapp::SetSessionWriteCall(nullptr);
  const size_t of = why.find(" of ");
  ASSERT_NE(of, std::string::npos) << why;
  const size_t total = std::stoul(why.substr(of + 4));
  // Searching backwards from " of " finds the ": " right before the first number and passes over
  // earlier colons. A line ending in "is full: 250 of 350 bytes did not fit" gives 250 and 350,
  // and 250 + 100 = 350.
  const size_t left = std::stoul(why.substr(why.rfind(": ", of) + 2));
  EXPECT_EQ(left + 100, total) << why;
  /* With room again it is written. */
  ASSERT_TRUE(qexcliapp::SaveSessions(path_, bigger, &why)) << why;
}

}  // namespace
