/*
** test_e2e_database.cpp - the server database under real qexcli runs: many
** at once all succeed and one configuration is stored whole (bounded in
** time: runs still going at the deadline are killed); a database that
** cannot be written is named as such.
*/
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cry.h"
#include "e2e_support.h"

namespace {

constexpr int kRuns = 50;
constexpr auto kDeadline = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

struct Child {
  pid_t pid = -1;
  int exitCode = -1;
  std::string outPath;
};

/* The test's environment with the sandbox's server, keys and messages. */
std::vector<std::string> RunEnvironment(const e2e::Sandbox &box) {
  const std::set<std::string> ownNames{"QEX_SERVER_DB", "QEX_KEYSTORE", "QEX_MSG_DIR"};
  std::vector<std::string> env{"QEX_SERVER_DB=" + box.db(), "QEX_KEYSTORE=" + box.keyStore(),
                               std::string("QEX_MSG_DIR=") + QEX_TEST_MESSAGE_DIR};
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string word = *e;
    if (ownNames.count(word.substr(0, word.find('='))) == 0) env.push_back(word);
  }
  return env;
}

bool Start(Child *run, const std::vector<std::string> &args, const std::vector<std::string> &env) {
  std::vector<char *> argv, envp;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run->outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  int rc = posix_spawn(&run->pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

/* Waits for every run until the deadline; kills and reaps the rest. */
void FinishAll(std::vector<Child> *runs) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  size_t left = runs->size();
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    for (Child &r : *runs) {
      if (r.pid <= 0) continue;
      int status = 0;
      if (waitpid(r.pid, &status, WNOHANG) != r.pid) continue;
      r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      r.pid = -1;
      --left;
    }
    if (left > 0) std::this_thread::sleep_for(kPollInterval);
  }
  for (Child &r : *runs) {
    if (r.pid <= 0) continue;
    kill(r.pid, SIGKILL);
    waitpid(r.pid, nullptr, 0);
    r.pid = -1;
  }
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/* Starts kRuns addsystem runs at once, run i with the words of wordsOf(i)
** after "addsystem", waits for them all and expects every one to succeed. */
template <typename Words>
std::vector<Child> RunAllAtOnce(const e2e::Sandbox &box, Words wordsOf) {
  const std::vector<std::string> env = RunEnvironment(box);
  std::vector<Child> runs(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    runs[i].outPath = box.dir() + "/run" + std::to_string(i) + ".txt";
    std::vector<std::string> args{QEX_TEST_QEXCLI, "addsystem"};
    for (const std::string &w : wordsOf(i)) args.push_back(w);
    EXPECT_TRUE(Start(&runs[i], args, env)) << "run " << i;
  }
  FinishAll(&runs);
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(runs[i].exitCode, 0) << "run " << i << ":\n" << Slurp(runs[i].outPath);
  }
  return runs;
}

TEST(ParallelRuns, FiftyReconfigurationsAtOnceAllSucceedAndOneIsStoredWhole) {
  e2e::Sandbox box;
  e2e::Outcome first = box.Addsystem({"-n", "node1", "-t", "ab", "-p", "s.k=first"});
  ASSERT_EQ(first.exitCode, 0) << first.all();

  RunAllAtOnce(box, [](int i) {
    return std::vector<std::string>{"-n", "node1", "-t", "ab", "-p", "s.k=v" + std::to_string(i)};
  });

  /* One agent, and exactly one run's configuration: its one entry. */
  int abAgents = 0;
  for (const auto &row : box.List(qexsrv::Listing::kAgents).rows) {
    abAgents += row.at(0) == "node1:AB" ? 1 : 0;
  }
  EXPECT_EQ(abAgents, 1);
  std::set<std::string> written;
  for (int i = 0; i < kRuns; ++i) written.insert("v" + std::to_string(i));
  std::vector<e2e::ConfigRow> configs = box.Configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].agent, "node1:AB");
  EXPECT_EQ(configs[0].section, "s");
  EXPECT_EQ(configs[0].key, "k");
  EXPECT_EQ(written.count(configs[0].value), 1u) << configs[0].value;
}

/* Fifty first runs on a new database and key store: each finds or makes
** the one database and the one key pair, and the secret stored is sealed to it. */
TEST(ParallelRuns, FiftyFirstRunsAtOnceShareOneNewDatabaseAndKey) {
  e2e::Sandbox box;
  if (box.network()) GTEST_SKIP() << "clients of a network server never create its database";
  std::vector<Child> runs = RunAllAtOnce(box, [](int i) {
    return std::vector<std::string>{"-n", "node1", "-t", "ab", "-p",
                                    "s.password=secret" + std::to_string(i)};
  });
  int keysMade = 0, databasesMade = 0;
  for (const Child &r : runs) {
    const std::string out = Slurp(r.outPath);
    keysMade += e2e::Count(out, "created the embedded server's key pair");
    databasesMade += e2e::Count(out, "created the server database");
  }
  EXPECT_EQ(keysMade, 1);
  EXPECT_EQ(databasesMade, 1);
  std::vector<e2e::ConfigRow> configs = box.Configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].key, "password");
  /* The listing shows the secret as stored: readable with the one key. */
  setenv("QEX_KEYSTORE", box.keyStore().c_str(), 1);
  char *plain = nullptr;
  int plainLen = 0;
  const int rc = CRY_Decrypt(configs[0].value.data(), static_cast<int>(configs[0].value.size()),
                             &plain, &plainLen);
  unsetenv("QEX_KEYSTORE");
  ASSERT_EQ(rc, CRY_OK) << configs[0].value;
  EXPECT_EQ(std::string(plain, static_cast<size_t>(plainLen)).rfind("secret", 0), 0u);
  CRY_Free(plain);
}

/* Makes a file or folder read-only for the tests' user, root included
** (an immutable attribute), and undoes it on destruction. */
class ReadOnly {
 public:
  explicit ReadOnly(const std::string &path) : path_(path) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) return;
    mode_ = sb.st_mode & 07777;
    if (geteuid() == 0) {
      immutable_ = Chattr("+i");
    } else {
      chmod(path.c_str(), mode_ & ~0222);
    }
  }
  ~ReadOnly() {
    if (immutable_) Chattr("-i");
    chmod(path_.c_str(), mode_);
  }
  ReadOnly(const ReadOnly &) = delete;
  ReadOnly &operator=(const ReadOnly &) = delete;

  /* Whether writing is really refused now. */
  bool Holds() const {
    struct stat sb;
    if (stat(path_.c_str(), &sb) != 0) return false;
    if (!S_ISDIR(sb.st_mode)) {
      int fd = open(path_.c_str(), O_WRONLY);
      if (fd >= 0) close(fd);
      return fd < 0;
    }
    const std::string probe = path_ + "/probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return true;
    close(fd);
    unlink(probe.c_str());
    return false;
  }

 private:
  bool Chattr(const char *flag) const {
    const std::string prog = "chattr";
    std::vector<char *> argv{const_cast<char *>(prog.c_str()), const_cast<char *>(flag),
                             const_cast<char *>(path_.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "chattr", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string path_;
  mode_t mode_ = 0;
  bool immutable_ = false;
};

TEST(ReadOnlyDatabase, TheUserIsToldItCannotBeWrittenAndWhere) {
  /* The log files a run leaves beside the file let a read-only folder be
  ** read; without its index file (-shm) the log cannot be read there. */
  const struct {
    const char *name;
    bool folder;
    bool dropLogIndex;
    int exitCode;
    const char *says;
  } cases[] = {
      {"read-only file", false, false, 8, "cannot be written"},
      {"read-only folder", true, false, 8, "cannot be written"},
      {"read-only folder, no log index", true, true, 71, "its folder cannot be written"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sandbox box;
    if (box.network()) GTEST_SKIP() << "--db names the database of an embedded run";
    const std::string folder = box.dir() + "/state";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string db = folder + "/server.db";
    ASSERT_EQ(box.Cli({"--db", db, "addsystem", "-n", "node1", "-t", "ab"}).exitCode, 0);
    const std::string before = Slurp(db);
    if (c.dropLogIndex) {
      ASSERT_EQ(unlink((db + "-shm").c_str()), 0);
    }

    ReadOnly guard(c.folder ? folder : db);
    if (!guard.Holds()) GTEST_SKIP() << "cannot make " << c.name << " here";
    e2e::Outcome o = box.Cli({"--db", db, "addsystem", "-n", "node1", "-t", "ab", "-p", "s.k=v"});
    EXPECT_EQ(o.exitCode, c.exitCode) << o.all();
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.all();
    EXPECT_NE(o.err.find(db), std::string::npos) << o.all();
    EXPECT_EQ(o.err.find("login"), std::string::npos) << o.all();
    EXPECT_EQ(o.err.find("internal error"), std::string::npos) << o.all();
    EXPECT_EQ(Slurp(db), before);
  }
}

/* The reading commands only read, so they run on a file that cannot be
** written; a command that would write, a reveal's audit record among them,
** is refused with the read-only line, and the file stays as it was. */
TEST(ReadOnlyDatabase, ReadingCommandsRunAndWritingOnesAreRefused) {
  e2e::Sandbox box;
  if (box.network()) GTEST_SKIP() << "--db names the database of an embedded run";
  const std::string secret = "pw-clear-0001";
  const std::string db = box.dir() + "/server.db";
  ASSERT_EQ(box.Cli({"--db", db, "addsystem", "-n", "node1", "-t", "ab", "-p", "s.k=v", "-p",
                     "db.password=" + secret})
                .exitCode,
            0);
  const std::string before = Slurp(db);
  ReadOnly guard(db);
  if (!guard.Holds()) GTEST_SKIP() << "cannot make a read-only file here";
  const struct {
    const char *name;
    std::vector<std::string> words;
    int exitCode;
    const char *shows; /* on standard output; null: nothing */
  } cases[] = {
      {"listsystems", {"listsystems", "-n", "node1"}, 0, "node1:AB"},
      {"showconfig", {"showconfig", "-n", "node1", "-t", "ab"}, 0, "(encrypted)"},
      {"showconfig --reveal", {"showconfig", "-n", "node1", "-t", "ab", "--reveal"}, 8, nullptr},
      {"removesystem", {"removesystem", "-n", "node1", "-t", "ab", "--yes"}, 8, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words{"--db", db};
    words.insert(words.end(), c.words.begin(), c.words.end());
    e2e::Outcome o = box.Cli(words);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.all();
    if (c.shows != nullptr) {
      EXPECT_NE(o.out.find(c.shows), std::string::npos) << o.all();
      EXPECT_EQ(o.err, "") << o.all();
    } else {
      EXPECT_NE(o.err.find(db + " cannot be written"), std::string::npos) << o.all();
      EXPECT_EQ(o.err.find("internal error"), std::string::npos) << o.all();
    }
    EXPECT_EQ(o.all().find(secret), std::string::npos) << o.all();
  }
  EXPECT_EQ(Slurp(db), before);
}

}  // namespace
