/*
** qexkey_test.cpp - the qexkey command, run as a separate process.
*/
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "crypto_support.h"

namespace {

// Runs the qexkey program through a shell and checks its exit status and standard output. Each
// test points QEX_KEYSTORE, which the child process inherits, at a directory that does not exist
// yet, so the first create has to make the store. runQexkey returns both results in an Outcome,
// whose status is -1 if the pipe could not be opened or the command did not exit normally.
struct Outcome {
  int status;
  std::string out;
};

/* Runs qexkey with args (already quoted as needed), capturing standard output. */
Outcome runQexkey(const std::string &args) {
  std::string command = std::string("'") + QEXKEY_PATH + "' " + args + " 2>/dev/null";
  Outcome run{-1, ""};
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  // Output is read to its end first; closing the pipe early could stop a child that is still
  // writing.
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class Qexkey : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = cryptotest::makeTempDir();
    ASSERT_FALSE(root_.empty());
    store_ = root_ + "/keys";
    env_.emplace("QEX_KEYSTORE", store_.c_str());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string root_;
  std::string store_;
  std::optional<cryptotest::ScopedEnv> env_;
};

TEST_F(Qexkey, CreateReportsPathAndOutcomeWithoutTheKey) {
  Outcome first = runQexkey("create");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, store_ + "/default.key created\n");
  const std::string key = cryptotest::readFile(store_ + "/default.key");
  ASSERT_EQ(key.size(), 65u);
  // A quarter of the key's 64 digits is enough to notice the key being printed.
  EXPECT_EQ(first.out.find(key.substr(0, 16)), std::string::npos);

  Outcome second = runQexkey("create");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, store_ + "/default.key already present\n");
  EXPECT_EQ(cryptotest::readFile(store_ + "/default.key"), key);

  Outcome named = runQexkey("create backup-2");
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out, store_ + "/backup-2.key created\n");
}

TEST_F(Qexkey, PathAndRefusals) {
  Outcome path = runQexkey("path other");
  EXPECT_EQ(path.status, 0);
  EXPECT_EQ(path.out, store_ + "/other.key\n");
  EXPECT_EQ(runQexkey("path").out, store_ + "/default.key\n");

  // The empty string runs qexkey with no arguments at all, which must fail like an unknown
  // command.
  for (const char *args : {"create ../escape", "path 'a/b'", "", "bogus"}) {
    SCOPED_TRACE(args);
    Outcome r = runQexkey(args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
  }

  ASSERT_EQ(runQexkey("create").status, 0);
  ASSERT_EQ(chmod((store_ + "/default.key").c_str(), 0644), 0);
  EXPECT_NE(runQexkey("create").status, 0) << "an exposed key must be reported";
}

}  // namespace
