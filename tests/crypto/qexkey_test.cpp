/*
** qexkey_test.cpp - the qexkey command, run as a separate process.
*/
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "crypto_support.h"

namespace {

// Runs the qexkey program through the shell and judges it by exit status, standard output and
// standard error. The fixture names a key store inside a temporary directory and sets QEX_KEYSTORE
// in the test's own process, so the child inherits it and direct CRY_ calls in a test reach the
// same store. The store is not created in advance, because several tests depend on its absence.
// State builds up from one run to the next within a test, so the order of the runs matters.
struct Outcome {
  // The exit code, or -1 when the command could not be started or did not exit by itself.
  int status;
  std::string out;
  std::string err;
};

class Qexkey : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = cryptotest::makeTempDir();
    ASSERT_FALSE(root_.empty());
    // Only the path is set. Tests that need an existing store make it themselves or have qexkey
    // make it.
    store_ = root_ + "/keys";
    env_.emplace("QEX_KEYSTORE", store_.c_str());
  }
  void TearDown() override {
    // With an error_code remove_all does not throw, so a failed clean-up cannot end the test run.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  /* Runs qexkey with args (already quoted as needed). */
  Outcome run(const std::string &args) const {
    // popen passes on one stream only, so standard error goes to a file. It lies beside the store,
    // not in it, and so does not disturb the checks that nothing was made there.
    const std::string errFile = root_ + "/stderr.txt";
    // The shell splits args, so a test can pass several words or quote one, as in "path 'a/b'".
    std::string command = std::string("'") + QEXKEY_PATH + "' " + args + " 2>'" + errFile + "'";
    Outcome r{-1, "", ""};
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    // Output was read to its end first, so the child cannot block on a full pipe. pclose then
    // waits for it, and only after that is the error file complete.
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = cryptotest::readFile(errFile);
    return r;
  }

  /* The command a message tells to run, as printed after "run: ". */
  static std::string hintIn(const std::string &message) {
    const std::string lead = "run: qexkey ";
    const size_t at = message.find(lead);
    if (at == std::string::npos) return "";
    // The search starts at the lead, so an earlier bracket in the message does not count. From
    // "run: qexkey create old (x" the result is "create old"; without a bracket the rest of the
    // message is returned.
    const size_t end = message.find(" (", at);
    return message.substr(at + lead.size(), end - at - lead.size());
  }

  bool exists(const std::string &path) const {
    struct stat st;
    // lstat does not follow links, so even a symbolic link that leads nowhere counts as something
    // made.
    return lstat(path.c_str(), &st) == 0;
  }

  std::string root_;
  std::string store_;
  // Optional because the path it needs is known only once SetUp has made the directory.
  std::optional<cryptotest::ScopedEnv> env_;
};

/* No key is made unasked: a missing one is refused with the way to
** replace it, and that way, run as printed, makes it. */
TEST_F(Qexkey, AMissingKeyIsMadeOnlyWhenAskedByName) {
  // Both kinds of key go through the same steps: refused, replaced as the hint says, found
  // present, and refused a second replacement.
  for (const char *name : {"default", "pair"}) {
    SCOPED_TRACE(name);
    Outcome refused = run(std::string("create ") + name);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(std::string("the key ") + name + " is missing from " + store_ +
                               "; restore it from a backup"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(exists(store_)) << "nothing is made";

    const std::string hint = hintIn(refused.err);
    // Asserted because the hint is run next, and a wrong one would make the later results
    // meaningless.
    ASSERT_EQ(hint, std::string("create --replace-lost-key ") + name);
    Outcome replaced = run(hint);
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_NE(replaced.out.find("cannot be read any more"), std::string::npos) << replaced.out;

    Outcome again = run(std::string("create ") + name);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("already present"), std::string::npos) << again.out;
    Outcome twice = run(hint);
    EXPECT_EQ(twice.status, 1) << "a key that is there is not replaced";
    std::error_code ignored;
    // The next name has to start without a store, or its check that nothing was made would find
    // the directory left from this round.
    std::filesystem::remove_all(store_, ignored);
  }
}

TEST_F(Qexkey, CreateChecksAndNeverShowsTheKey) {
  Outcome made = run("create --replace-lost-key default");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out.rfind(store_ + "/default.key created", 0), 0u) << made.out;
  const std::string key = cryptotest::readFile(store_ + "/default.key");
  // The file holds the 64 digits of the key and 30 more bytes for the rest, the check line
  // included.
  ASSERT_EQ(key.size(), 94u);
  EXPECT_EQ(made.out.find(key.substr(0, 16)), std::string::npos);

  // Without a name, create means "default". For a key that is there it reports and leaves the file
  // unchanged.
  Outcome checked = run("create");
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, store_ + "/default.key already present\n");
  EXPECT_EQ(cryptotest::readFile(store_ + "/default.key"), key);

  /* A key from before the check line is the writing call's to mend. */
  cryptotest::writeFile(store_ + "/old.key", std::string(cryptotest::kLegacyKeyHex) + "\n", 0600);
  // An old file with only the digits is accepted and completed: it grows to 94 bytes and its first
  // 64 stay the same.
  EXPECT_EQ(run("create old").status, 0);
  const std::string mended = cryptotest::readFile(store_ + "/old.key");
  EXPECT_EQ(mended.size(), 94u);
  EXPECT_EQ(mended.substr(0, 64), cryptotest::kLegacyKeyHex);

  std::string damaged = mended;
  // Switching between "0" and "1" always changes the digit and keeps it hexadecimal, so only the
  // check line can show the damage.
  damaged[3] = damaged[3] == '0' ? '1' : '0';
  cryptotest::writeFile(store_ + "/old.key", damaged, 0600);
  Outcome refused = run("create old");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("damaged"), std::string::npos) << refused.err;
  EXPECT_EQ(run("create --replace-lost-key old").status, 1) << "damaged is not lost";
  // Neither refusal may touch the file, since the damaged key may still be repaired by hand.
  EXPECT_EQ(cryptotest::readFile(store_ + "/old.key"), damaged);
}

TEST_F(Qexkey, ListShowsThePairsAndWhichIsActive) {
  // An existing store without pairs is a normal state: list says so and exits with 0.
  ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
  Outcome empty = run("list");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "no key pairs in " + store_ + "\n");

  char first[CRY_FINGERPRINT_SIZE], second[CRY_FINGERPRINT_SIZE];
  // The pairs are made by direct calls in this process, and the child finds them through the
  // shared QEX_KEYSTORE. The later pair becomes the active one.
  ASSERT_EQ(CRY_PairCreate(first, sizeof first), CRY_OK);
  ASSERT_EQ(CRY_PairCreate(second, sizeof second), CRY_OK);
  Outcome listed = run("list");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind("FINGERPRINT", 0), 0u) << listed.out;
  const size_t firstAt = listed.out.find(first);
  const size_t secondAt = listed.out.find(second);
  ASSERT_NE(firstAt, std::string::npos) << listed.out;
  ASSERT_NE(secondAt, std::string::npos) << listed.out;
  // Takes the row from the fingerprint to the end of its line, so that a "yes" in the other row
  // cannot be mistaken for this one's.
  const std::string secondLine = listed.out.substr(secondAt, listed.out.find('\n', secondAt) - secondAt);
  const std::string firstLine = listed.out.substr(firstAt, listed.out.find('\n', firstAt) - firstAt);
  EXPECT_NE(secondLine.find("yes"), std::string::npos) << listed.out;
  EXPECT_EQ(firstLine.find("yes"), std::string::npos) << listed.out;
  EXPECT_NE(firstLine.find("T"), std::string::npos) << "a creation time: " << firstLine;

  /* The active pair gone: listed as it is, and told as lost. */
  ASSERT_EQ(unlink((store_ + "/pairs/" + second + ".pair").c_str()), 0);
  Outcome lost = run("list");
  // The remaining pair is still listed on standard output while the loss goes to standard error
  // and into the exit status.
  EXPECT_EQ(lost.status, 1);
  EXPECT_NE(lost.out.find(first), std::string::npos) << lost.out;
  EXPECT_NE(lost.err.find("the key pair is missing"), std::string::npos) << lost.err;
}

TEST_F(Qexkey, PathAndRefusals) {
  // path only works out the file name; neither the key nor the store exists at this point.
  Outcome path = run("path other");
  EXPECT_EQ(path.status, 0);
  EXPECT_EQ(path.out, store_ + "/other.key\n");
  EXPECT_EQ(run("path").out, store_ + "/default.key\n");

  // The rows cover names that lead out of the store, a missing command, an unknown one, and the
  // option placed after the name.
  for (const char *args : {"create ../escape", "path 'a/b'", "", "bogus",
                           "create --replace-lost-key ../escape",
                           "create other --replace-lost-key other"}) {
    SCOPED_TRACE(args);
    Outcome r = run(args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
  }

  ASSERT_EQ(run("create --replace-lost-key default").status, 0);
  // Mode 0644 lets group and others read the key. The plain create that otherwise only reports
  // "already present" must then fail.
  ASSERT_EQ(chmod((store_ + "/default.key").c_str(), 0644), 0);
  EXPECT_NE(run("create").status, 0) << "an exposed key must be reported";
}

}  // namespace
