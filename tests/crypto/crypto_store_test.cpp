/*
** crypto_store_test.cpp - the key store's secret keys: where they live,
** creating them, their check line, and refusing key files that are
** exposed, planted or damaged.
*/
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "crypto_support.h"

namespace {

using cryptotest::KeyStoreTest;
using cryptotest::kLegacyKeyHex;
using cryptotest::kLegacyText;
using cryptotest::ScopedEnv;

/* 64 hex digits, "check " and 22 characters, each line ended. */
constexpr size_t kKeyFileSize = 64 + 1 + 6 + 22 + 1;

// Tests that start with a secret key named "default", 64 hex digits and a newline without a check
// line, beside the pair the base fixture makes. kLegacyText opens with that key, so
// useDefaultKey() shows in one code whether the library accepts the file as a test has left it. A
// test that calls useStore() with a new directory leaves this key behind.
class CryptoStore : public KeyStoreTest {
 protected:
  // The base must run first: it sets store_ and makes the first pair, which creates the directory.
  // Writing the key file creates no directory itself.
  void SetUp() override {
    KeyStoreTest::SetUp();
    installLegacyKey();
  }

  /* The code that opening a text made with the default key gives. */
  int useDefaultKey() { return decrypt(kLegacyText); }

  // The cast to unsigned char matters because toupper is undefined for negative values. Digits
  // pass through unchanged.
  std::string upperLegacyHex() const {
    std::string upper = kLegacyKeyHex;
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return upper;
  }
};

TEST_F(CryptoStore, CreateKeyIsIdempotentAndPrivate) {
  int created = 0;
  ASSERT_EQ(CRY_CreateKey("fresh", &created), CRY_OK);
  EXPECT_EQ(created, 1);
  const std::string path = keyFile("fresh");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(store_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string first = cryptotest::readFile(path);
  ASSERT_EQ(first.size(), kKeyFileSize);
  // The first character outside lower-case hex must be at index 64, so exactly 64 digits lead the
  // file. The whole is 64 + 1 + 6 + 22 + 1 = 94 bytes.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), 64u);
  EXPECT_EQ(first.substr(64, 7), "\ncheck ");
  EXPECT_EQ(first.back(), '\n');

  // Set to 7 so that the 0 below can only come from the call, which must report that it made
  // nothing.
  created = 7;
  ASSERT_EQ(CRY_CreateKey("fresh", &created), CRY_OK);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(cryptotest::readFile(path), first) << "an existing key must be left alone";

  ASSERT_EQ(CRY_CreateKey("second", &created), CRY_OK);
  EXPECT_EQ(created, 1);
  // Only the digits are compared, because differing check lines would not show that the keys
  // differ.
  EXPECT_NE(cryptotest::readFile(keyFile("second")).substr(0, 64), first.substr(0, 64))
      << "keys must be random";
}

/* Hosts that start together on a new store all get the one key: none reads
** a key file that another is still writing. */
TEST_F(CryptoStore, CreatingAKeyAtOnceFromManyThreadsGivesEveryoneTheOneKey) {
  constexpr int kRounds = 20;
  constexpr int kThreads = 16;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A new name each round, so the key is missing again and the threads race to create it.
    const std::string name = "shared" + std::to_string(round);
    std::atomic<int> waiting{kThreads};
    std::vector<int> codes(kThreads, -1), created(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Holds the threads until all sixteen have arrived, so that their calls overlap.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        codes[t] = CRY_CreateKey(name.c_str(), &created[t]);
      });
    }
    for (std::thread &t : threads) t.join();
    int made = 0;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(codes[t], CRY_OK) << "thread " << t;
      made += created[t];
    }
    // Each created flag is 0 or 1; a sum of 1 means one thread made the key and the other fifteen
    // found it.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(cryptotest::readFile(keyFile(name)).size(), kKeyFileSize);
    // Counting entries catches temporary files under whatever name: after round 4 there must be 4
    // + 3 = 7.
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(store_)) {
      left.push_back(e.path().filename().string());
    }
    /* The pair directory, the default key and one key a round. */
    EXPECT_EQ(left.size(), static_cast<size_t>(round) + 3) << "no other file is left behind";
  }
}

TEST_F(CryptoStore, CreateKeyMakesNestedStoreWithPrivateModes) {
  useStore(root_ + "/a/b/keys");
  // Clears the mask so that the modes seen are those the library asks for, for the parent
  // directories it makes as well as for the store.
  mode_t old = umask(0);
  int created = 0;
  int rc = CRY_CreateKey("default", &created);
  umask(old);
  ASSERT_EQ(rc, CRY_OK);
  EXPECT_EQ(created, 1);
  for (const std::string &dir : {root_ + "/a", root_ + "/a/b", store_}) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  struct stat st;
  ASSERT_EQ(stat(keyFile("default").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CryptoStore, CreateKeyRefusesBadNamesAndStillChecksExistingKeys) {
  for (const char *name : {"", "..", "a/b", "x.key", "tab\tname"}) {
    SCOPED_TRACE(name);
    // Not 0 beforehand, so the check shows that created is cleared even when the name is refused.
    int created = 5;
    EXPECT_EQ(CRY_CreateKey(name, &created), CRY_ERR_ARGUMENT);
    EXPECT_EQ(created, 0);
  }
  EXPECT_EQ(CRY_CreateKey(nullptr, nullptr), CRY_ERR_ARGUMENT);

  // An existing key must pass the same checks as on use. Creating it must not report success over
  // a file that a later decrypt would refuse.
  ASSERT_EQ(chmod(keyFile("default").c_str(), 0644), 0);
  int created = 5;
  EXPECT_EQ(CRY_CreateKey("default", &created), CRY_ERR_KEY_PERMS);
  EXPECT_EQ(created, 0);
  // writeFile also sets the mode back to 0600, which leaves the short contents as the only reason
  // to refuse.
  cryptotest::writeFile(keyFile("default"), "short\n", 0600);
  EXPECT_EQ(CRY_CreateKey("default", &created), CRY_ERR_KEY_BAD);
}

TEST_F(CryptoStore, KeyFileModesOpenToOthersAreRefused) {
  struct Case {
    mode_t mode;
    int expect;
  };
  // Any bit for group or others is enough, not just reading: 0610 and 0601 add only execute. 0400
  // passes because the owner needs no write permission to read the key.
  const Case cases[] = {{0600, CRY_OK}, {0400, CRY_OK},          {0644, CRY_ERR_KEY_PERMS},
                        {0640, CRY_ERR_KEY_PERMS}, {0604, CRY_ERR_KEY_PERMS},
                        {0610, CRY_ERR_KEY_PERMS}, {0601, CRY_ERR_KEY_PERMS}};
  for (const Case &c : cases) {
    // The trace prints the mode in decimal, so 0644 appears as 420.
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(keyFile("default").c_str(), c.mode), 0);
    EXPECT_EQ(useDefaultKey(), c.expect);
  }
}

TEST_F(CryptoStore, StoreOpenToOthersIsRefused) {
  for (mode_t mode : {0750u, 0705u, 0755u}) {
    SCOPED_TRACE(mode);
    // The key file keeps its 0600; the directory's bits alone must cause the refusals below.
    ASSERT_EQ(chmod(store_.c_str(), mode), 0);
    EXPECT_EQ(useDefaultKey(), CRY_ERR_KEY_PERMS);
    EXPECT_EQ(CRY_CreateKey("fresh", nullptr), CRY_ERR_KEY_PERMS);
    // activeFingerprint gives "" for any failure, so this shows that no pair came back but not
    // which code it was.
    EXPECT_EQ(cryptotest::activeFingerprint(), "") << "nor is a pair used from it";
  }
  ASSERT_EQ(chmod(store_.c_str(), 0700), 0);
  EXPECT_EQ(useDefaultKey(), CRY_OK);
}

TEST_F(CryptoStore, PlantedKeyFilesAreRefused) {
  const std::string path = keyFile("default");
  const std::string real = root_ + "/real.key";
  ASSERT_EQ(rename(path.c_str(), real.c_str()), 0);

  ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
  EXPECT_EQ(useDefaultKey(), CRY_ERR_KEY_PERMS) << "symbolic link";
  ASSERT_EQ(unlink(path.c_str()), 0);

  // Mode 0700 has no bits for others, so being a directory is the only thing wrong with it.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(useDefaultKey(), CRY_ERR_KEY_PERMS) << "directory";
  ASSERT_EQ(rmdir(path.c_str()), 0);

  // A plain open for reading waits until some writer opens the FIFO. None does here, so a library
  // that opened it that way would block the test.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(useDefaultKey(), CRY_ERR_KEY_PERMS) << "FIFO, and no hang";
  ASSERT_EQ(unlink(path.c_str()), 0);

  ASSERT_EQ(rename(real.c_str(), path.c_str()), 0);
  EXPECT_EQ(useDefaultKey(), CRY_OK);

  // The link leads to the store that has just been accepted, so only the way to it differs.
  const std::string linkedStore = root_ + "/linked-keys";
  ASSERT_EQ(symlink(store_.c_str(), linkedStore.c_str()), 0);
  useStore(linkedStore);
  EXPECT_EQ(useDefaultKey(), CRY_ERR_KEY_PERMS) << "store reached through a link";
}

TEST_F(CryptoStore, KeyFileContentsAreChecked) {
  struct Case {
    const char *label;
    std::string text;
    int expect;
  };
  const std::string hex = kLegacyKeyHex;
  int created = 0;
  // The key exists already, so this call only adds the check line. That yields a valid line for
  // the known key, from which the cases below are built.
  ASSERT_EQ(CRY_CreateKey("default", &created), CRY_OK);
  const std::string withCheck = cryptotest::readFile(keyFile("default"));
  ASSERT_EQ(withCheck.size(), kKeyFileSize);
  // The line starts after 64 digits and a newline, at 65, and is 6 + 22 = 28 characters long
  // without its own newline.
  const std::string checkLine = withCheck.substr(65, 28);
  std::string otherCheck = checkLine;
  // Index 10 is past the 6 characters of "check ", so it changes the fifth character of the check
  // value and leaves the word intact.
  otherCheck[10] = otherCheck[10] == 'A' ? 'B' : 'A';
  std::string oneDigit = hex;
  oneDigit[17] = oneDigit[17] == '0' ? '1' : '0';
  // A missing check line is accepted, but one that is there must match and directly follow the
  // digits. The line made from lower-case digits also fits the upper-case ones, so it depends on
  // the key's value and not on its spelling.
  const std::vector<Case> cases = {
      {"bare", hex, CRY_OK},
      {"newline", hex + "\n", CRY_OK},
      {"upper case, CRLF", upperLegacyHex() + "\r\n", CRY_OK},
      {"with its check", hex + "\n" + checkLine + "\n", CRY_OK},
      {"check, CRLF", upperLegacyHex() + "\r\n" + checkLine + "\r\n", CRY_OK},
      {"one digit changed", oneDigit + "\n" + checkLine + "\n", CRY_ERR_KEY_BAD},
      {"check changed", hex + "\n" + otherCheck + "\n", CRY_ERR_KEY_BAD},
      {"check cut", hex + "\n" + checkLine.substr(0, 27) + "\n", CRY_ERR_KEY_BAD},
      {"check twice", hex + "\n" + checkLine + "\n" + checkLine + "\n", CRY_ERR_KEY_BAD},
      {"blank line before check", hex + "\n\n" + checkLine + "\n", CRY_ERR_KEY_BAD},
      {"a pair's creation line", hex + "\ncreated 5\n" + checkLine + "\n", CRY_ERR_KEY_BAD},
      {"empty", "", CRY_ERR_KEY_BAD},
      {"one digit short", hex.substr(1), CRY_ERR_KEY_BAD},
      {"one digit long", hex + "0", CRY_ERR_KEY_BAD},
      {"not hex", std::string(64, 'z'), CRY_ERR_KEY_BAD},
      {"blank inside", hex.substr(0, 32) + " " + hex.substr(32), CRY_ERR_KEY_BAD},
      {"trailing junk", hex + "\nextra", CRY_ERR_KEY_BAD},
      {"raw bytes", std::string(32, '\x11'), CRY_ERR_KEY_BAD},
      {"large", std::string(100000, '0'), CRY_ERR_KEY_BAD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    cryptotest::writeFile(keyFile("default"), c.text, 0600);
    EXPECT_EQ(useDefaultKey(), c.expect);
    // Accepted files are left out because CRY_CreateKey adds a missing check line to them, so the
    // bare one would no longer equal its text.
    if (c.expect != CRY_OK) {
      EXPECT_EQ(CRY_CreateKey("default", nullptr), c.expect);
      EXPECT_EQ(cryptotest::readFile(keyFile("default")), c.text) << "nor is it replaced";
    }
  }
}

/* A key from before the check line is read as it is, and gets the line
** from the first writing call, in one step and with the same key. */
TEST_F(CryptoStore, KeyWithoutItsCheckLineGetsItFromTheFirstWritingCall) {
  const std::string path = keyFile("default");
  // 64 digits and a newline, 65 bytes, which is why the comparison below takes the first 65.
  const std::string before = cryptotest::readFile(path);
  ASSERT_EQ(useDefaultKey(), CRY_OK);
  EXPECT_EQ(cryptotest::readFile(path), before) << "reading writes nothing";

  int created = 5;
  ASSERT_EQ(CRY_CreateKey("default", &created), CRY_OK);
  EXPECT_EQ(created, 0);
  const std::string after = cryptotest::readFile(path);
  ASSERT_EQ(after.size(), kKeyFileSize);
  EXPECT_EQ(after.substr(0, 65), before) << "the same key, now checked";
  EXPECT_EQ(after.substr(65, 6), "check ");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No entry with ".new-" in its name may stay beside the key once its line has been added.
  for (const auto &e : std::filesystem::directory_iterator(store_)) {
    EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << e.path();
  }
  std::string back;
  ASSERT_EQ(decrypt(kLegacyText, &back), CRY_OK);
  EXPECT_EQ(back, cryptotest::kLegacyPlain);

  /* Checked now: one hex digit changed is refused as damaged. */
  std::string damaged = after;
  // Index 40 lies within the 64 digits, and the new value is still hex, so only the check line can
  // give the change away.
  damaged[40] = damaged[40] == 'a' ? 'b' : 'a';
  cryptotest::writeFile(path, damaged, 0600);
  EXPECT_EQ(useDefaultKey(), CRY_ERR_KEY_BAD);
}

TEST_F(CryptoStore, KeyPathFollowsTheStoreSettings) {
  char buf[4200];
  ASSERT_EQ(CRY_KeyPath("default", buf, sizeof buf), CRY_OK);
  EXPECT_EQ(std::string(buf), keyFile("default"));

  const struct passwd *pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  // Built at once because getpwuid may reuse its result on a later call. The cases below point
  // into this string, so it must outlive them.
  const std::string fromPasswd = std::string(pw->pw_dir) + "/.config/qex/keys/mykey.key";
  struct Case {
    const char *store;
    const char *config;
    const char *home;
    int expect;
    const char *path;
  };
  // QEX_KEYSTORE comes first, then XDG_CONFIG_HOME, then HOME, then the password entry. An empty
  // value counts as unset. A relative store is an error, while a relative config or home directory
  // is passed over for the next source.
  const Case cases[] = {
      {"relative/ks", "/cfg", "/home/u", CRY_ERR_STORE_PATH, ""},
      {nullptr, nullptr, "relative/home", CRY_OK, fromPasswd.c_str()},
      {nullptr, nullptr, "", CRY_OK, fromPasswd.c_str()},
      {"/ks", "/cfg", "/home/u", CRY_OK, "/ks/mykey.key"},
      {"", "/cfg", "/home/u", CRY_OK, "/cfg/qex/keys/mykey.key"},
      {nullptr, "/cfg", "/home/u", CRY_OK, "/cfg/qex/keys/mykey.key"},
      {nullptr, "relative", "/home/u", CRY_OK, "/home/u/.config/qex/keys/mykey.key"},
      {nullptr, "", "/home/u", CRY_OK, "/home/u/.config/qex/keys/mykey.key"},
      {nullptr, nullptr, "/home/u", CRY_OK, "/home/u/.config/qex/keys/mykey.key"},
      {nullptr, nullptr, nullptr, CRY_OK, fromPasswd.c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // The three settings last for one case; on leaving the loop body QEX_KEYSTORE points at the
    // scratch store again, which the checks after the loop rely on.
    ScopedEnv store("QEX_KEYSTORE", c.store);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv home("HOME", c.home);
    // Old text in the buffer shows that a refused setting clears it, as the first case expects "".
    strcpy(buf, "stale");
    EXPECT_EQ(CRY_KeyPath("mykey", buf, sizeof buf), c.expect);
    EXPECT_STREQ(buf, c.path);
  }

  const std::string full = keyFile("default");
  // A path of n characters needs n + 1 bytes for its NUL: that size is accepted and n is refused.
  EXPECT_EQ(CRY_KeyPath("default", buf, full.size() + 1), CRY_OK);
  EXPECT_EQ(CRY_KeyPath("default", buf, full.size()), CRY_ERR_ARGUMENT);
  EXPECT_STREQ(buf, "") << "no partial path";
  EXPECT_EQ(CRY_KeyPath("default", nullptr, sizeof buf), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_KeyPath("default", buf, 0), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_KeyPath("../etc", buf, sizeof buf), CRY_ERR_ARGUMENT);

  // The path would be 1 + 5000 + 12 = 5013 characters, more than buf holds. CRY_CreateKey is given
  // no buffer and must refuse it too, so the limit is not only the caller's.
  const std::string deep(5000, 'd');
  ScopedEnv longStore("QEX_KEYSTORE", ("/" + deep).c_str());
  EXPECT_EQ(CRY_KeyPath("default", buf, sizeof buf), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_CreateKey("default", nullptr), CRY_ERR_ARGUMENT);
}

}  // namespace
