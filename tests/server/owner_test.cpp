/*
** owner_test.cpp - root kept off the state of another user: the decision
** from uids, the places probed, the refusal's text, and the real qexsrv run
** as root on state chowned to another uid.
*/
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "srvowner.h"

namespace {

using qexsrv::StatePlace;

// Tests the ownership rule from the bare decision outwards to the built program. place() makes up
// records for foreignPlace(), which decides without touching a file; OwnerDirTest adds a temporary
// directory for statePlaces() to probe. RootRunTest goes on from there, gives directories to
// kOther and runs qexsrv through a shell, judging it by exit status, output and what is on disk
// afterwards. That last group needs root and is skipped elsewhere, while the others run as any
// user.
constexpr uid_t kRoot = 0;
constexpr uid_t kUser = 1000;
/* The uid Debian gives nobody; any uid other than root's will do. */
constexpr uid_t kOther = 65534;
constexpr size_t kReadBytes = 512;
/* A refused run ends at once; this only bounds one that is not refused. */
constexpr int kRunSeconds = 10;

// Builds a record from its arguments alone; the path need not exist, so any owner can be claimed
// without a chown.
StatePlace place(const char *what, bool exists, uid_t owner) {
  StatePlace p;
  p.what = what;
  p.path = std::string("/state/") + what;
  p.exists = exists;
  p.owner = owner;
  return p;
}

TEST(ForeignOwner, DecidedFromTheUidsOfThePlacesThatExist) {
  struct Case {
    const char *name;
    uid_t euid;
    std::vector<StatePlace> places;
    int foreign; /* index into places, -1 for none */
  };
  // The places stand in the order database, directory, key store. In the second case both claim
  // another owner but do not exist, and an owner counts only for a place that does.
  const Case cases[] = {
      {"root on its own state", kRoot, {place("db", true, kRoot), place("dir", true, kRoot)}, -1},
      {"root, nothing there yet",
       kRoot,
       {place("db", false, kOther), place("dir", false, kOther)},
       -1},
      {"root, the file is another's",
       kRoot,
       {place("db", true, kOther), place("dir", true, kRoot)},
       0},
      {"root, the directory is another's",
       kRoot,
       {place("db", false, kRoot), place("dir", true, kOther)},
       1},
      {"root, the key store is another's",
       kRoot,
       {place("db", true, kRoot), place("dir", true, kRoot), place("keys", true, kOther)},
       2},
      {"the first foreign place is named",
       kRoot,
       {place("db", true, kOther), place("dir", true, kUser)},
       0},
      {"a user other than root is never stopped here",
       kUser,
       {place("db", true, kOther), place("dir", true, kRoot)},
       -1},
  };
  for (const Case &c : cases) {
    const StatePlace *found = qexsrv::foreignPlace(c.euid, c.places);
    if (c.foreign < 0) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      // Compares addresses, not contents: the result points into the vector that was passed in, so
      // it is valid only as long as that vector.
      EXPECT_EQ(found, &c.places[static_cast<size_t>(c.foreign)]) << c.name;
    }
  }
}

TEST(ForeignOwner, RefusalNamesTheOwnerAndTheCommandToRunInstead) {
  StatePlace p = place("the database directory", true, 998);
  p.path = "/var/lib/qexsrv";
  const std::string text = qexsrv::foreignOwnerMessage(
      p, "qexsrv", {"qexsrv", "--db", "/var/lib/a b/server.db", "user", "add", "it's"});
  EXPECT_NE(
      text.find("the database directory /var/lib/qexsrv belongs to the user qexsrv (uid 998)"),
      std::string::npos)
      << text;
  // Words with a blank or a quote come out quoted for the shell, plain ones as they are. A quote
  // inside a word closes the quoting, adds an escaped quote and opens it again, so it's becomes
  // 'it'\''s'.
  EXPECT_NE(text.find("runuser -u qexsrv -- qexsrv --db '/var/lib/a b/server.db' user add "
                      "'it'\\''s'"),
            std::string::npos)
      << text;

  // An empty name means the uid has no user: the text then gives the number alone and puts USER
  // where the name would stand.
  const std::string nameless = qexsrv::foreignOwnerMessage(p, "", {"qexsrv", "list", "users"});
  EXPECT_NE(nameless.find("belongs to uid 998,"), std::string::npos) << nameless;
  EXPECT_NE(nameless.find("runuser -u USER -- qexsrv list users"), std::string::npos) << nameless;
}

class OwnerDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qexsrv-owner-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload reports a failure instead of throwing. That matters too when SetUp()
    // was left early and dir_ is still empty, because TearDown() runs even then.
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
};

TEST_F(OwnerDirTest, MissingDirectoriesAreJudgedByTheNearestThatExists) {
  const std::vector<StatePlace> places =
      qexsrv::statePlaces(dir_ + "/a/b/server.db", dir_ + "/keys/sub");
  ASSERT_EQ(places.size(), 3u);
  EXPECT_FALSE(places[0].exists);
  EXPECT_EQ(places[0].path, dir_ + "/a/b/server.db");
  // The database file is reported under its own path although it is missing. The other two, a/b
  // and keys/sub, do not exist either, so both climb to dir_, the first directory that does.
  for (size_t i = 1; i < places.size(); ++i) {
    EXPECT_TRUE(places[i].exists) << places[i].what;
    EXPECT_EQ(places[i].path, dir_) << places[i].what;
    EXPECT_EQ(places[i].owner, geteuid()) << places[i].what;
  }
  // An empty key store path adds no third place.
  EXPECT_EQ(qexsrv::statePlaces(dir_ + "/server.db", "").size(), 2u);
}

// A status of -1 stands for a command that could not be started or did not exit by itself, for
// example one ended by a signal.
struct ShellRun {
  int status = -1;
  std::string output;
};

ShellRun runShell(const std::string &command) {
  ShellRun run;
  // The error output is joined to the standard output, so a refusal is found whichever of the two
  // it is written to.
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return run;
  char buf[kReadBytes];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  // Called after the output is read to its end, because a child facing a full pipe would not
  // finish. The result is a wait status and has to be decoded.
  const int raw = pclose(p);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// The name is copied, since getpwuid() may reuse its storage on the next call. A uid without an
// entry gives an empty string, which RootRunTest takes as a reason to skip.
std::string nameOf(uid_t uid) {
  const struct passwd *pw = getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : std::string();
}

/* CI runs the suite as root; elsewhere nothing can be chowned. */
class RootRunTest : public OwnerDirTest {
 protected:
  void SetUp() override {
    // Checked before the base set-up, so a skipped test creates no directory.
    if (geteuid() != kRoot) {
      GTEST_SKIP() << "needs root to chown a directory to another uid";
    }
    OwnerDirTest::SetUp();
    other_ = nameOf(kOther);
    if (other_.empty()) {
      GTEST_SKIP() << "no user name for uid " << kOther;
    }
  }
  /* A directory of its own under dir_, given to kOther when foreign. */
  std::string makeDir(const std::string &name, bool foreign) {
    std::string path = dir_ + "/" + name;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    if (foreign) {
      EXPECT_EQ(chown(path.c_str(), kOther, kOther), 0) << path;
    }
    return path;
  }
  std::string other_;
};

TEST_F(RootRunTest, QexsrvRefusesStateOfAnotherUserAndCreatesNothing) {
  struct Case {
    const char *name;
    const char *words;
    bool dbDirForeign;
    bool keysForeign;
    int status;
    const char *place; /* what the refusal names; null when none */
  };
  const Case cases[] = {
      {"root's own state is opened", "list users", false, false, 0, nullptr},
      {"the database directory is another's", "list users", true, false, qexsrv::kExitForeignOwner,
       "the database directory"},
      {"the key store is another's", "list users", false, true, qexsrv::kExitForeignOwner,
       "the key store"},
      /* Unrefused it would serve until stopped: timeout bounds that. */
      {"the service is not started on another's state", "serve --listen 127.0.0.1:0", true, false,
       qexsrv::kExitForeignOwner, "the database directory"},
  };
  int n = 0;
  for (const Case &c : cases) {
    // A number per case gives each its own directories, so a database made by one case cannot be
    // taken for that of another.
    const std::string tag = std::to_string(n++);
    const std::string dbDir = makeDir("db" + tag, c.dbDirForeign);
    const std::string keys = makeDir("keys" + tag, c.keysForeign);
    const std::string db = dbDir + "/server.db";
    // Kept apart from the keystore setting and the timeout, because the refusal must repeat
    // exactly these words after runuser.
    const std::string line = std::string(QEXSRV_BIN) + " --db " + db + " " + c.words;
    const ShellRun run =
        runShell("QEX_KEYSTORE=" + keys + " timeout " + std::to_string(kRunSeconds) + " " + line);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.output;
    // The database file exists exactly when the run was not refused: opening root's own state
    // creates it, and a refusal has to come before that.
    EXPECT_EQ(std::filesystem::exists(db), c.place == nullptr) << c.name << "\n" << run.output;
    if (c.place == nullptr) continue;
    // The directory named is the one that was given away in this case, the key store or the
    // database's.
    EXPECT_NE(run.output.find(std::string(c.place) + " " + (c.keysForeign ? keys : dbDir) +
                              " belongs to the user " + other_),
              std::string::npos)
        << c.name << "\n"
        << run.output;
    EXPECT_NE(run.output.find("runuser -u " + other_ + " -- " + line), std::string::npos)
        << c.name << "\n"
        << run.output;
  }
}

TEST_F(RootRunTest, TheHintedCommandWorksAsTheOwner) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0); /* the owner must reach its directory */
  const std::string dbDir = makeDir("db", true);
  const std::string db = dbDir + "/server.db";
  // The build directory may be closed to the other user. That says nothing about the hint, so the
  // test is skipped, not failed.
  if (runShell("runuser -u " + other_ + " -- test -x " + QEXSRV_BIN).status != 0) {
    GTEST_SKIP() << other_ << " cannot run " << QEXSRV_BIN << " from here";
  }
  // The same command must first be refused to root; otherwise its success below would prove
  // nothing about the hint.
  const ShellRun refused = runShell(std::string(QEXSRV_BIN) + " --db " + db + " list users");
  ASSERT_EQ(refused.status, qexsrv::kExitForeignOwner) << refused.output;
  /* The new database comes with its server's key pair: in a store of the owner's. */
  const std::string keys = makeDir("keys", true);
  // The setting stands before runuser, which hands the environment on to the program it starts.
  const ShellRun run = runShell("QEX_KEYSTORE=" + keys + " runuser -u " + other_ + " -- " +
                                QEXSRV_BIN + " --db " + db + " list users");
  EXPECT_EQ(run.status, 0) << run.output;
  struct stat st;
  ASSERT_EQ(stat(db.c_str(), &st), 0) << run.output;
  // The file belongs to the user the command ran as, not to the root shell that launched it.
  EXPECT_EQ(st.st_uid, kOther);
  /* Now the file itself is the owner's: root is still sent away. */
  EXPECT_EQ(runShell(std::string(QEXSRV_BIN) + " --db " + db + " list users").status,
            qexsrv::kExitForeignOwner);
}

}  // namespace
