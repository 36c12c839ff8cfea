/*
** crypto_pair_test.cpp - the store's key pairs: making them, which one is
** active, listing them, and refusing pair files that are gone, exposed or
** damaged.
*/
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

// One pair as a CRY_PairEach visit reported it. collect fills these and listPairs hands them back;
// active stays an int so that a test can add the flags up.
struct Listed {
  std::string fingerprint;
  long long created;
  int active;
};

// A visit for CRY_PairEach; context is the vector that listPairs passes in. The fingerprint is
// copied into a std::string, so no row depends on the walk's own buffer. It returns 0 because any
// other result would end the walk and come back as the code of CRY_PairEach.
int collect(const char *fingerprint, long long created, int active, void *context) {
  static_cast<std::vector<Listed> *>(context)->push_back({fingerprint, created, active});
  return 0;
}

// Without rc a failed walk fails the test here; with rc the caller judges the code itself, as the
// damaged-pair test does when it expects a refusal.
std::vector<Listed> listPairs(int *rc = nullptr) {
  std::vector<Listed> pairs;
  int code = CRY_PairEach(collect, &pairs);
  if (rc != nullptr) *rc = code;
  else EXPECT_EQ(code, CRY_OK);
  return pairs;
}

class CryptoPairs : public KeyStoreTest {
 protected:
  /* Replaces the pair file's creation line, which no check covers. */
  void setCreated(const std::string &fingerprint, long long created) {
    std::string text = cryptotest::readFile(pairFile(fingerprint));
    size_t at = text.find("\ncreated ");
    ASSERT_NE(at, std::string::npos);
    // at is the newline before the creation line and end the one after it, so the replaced span
    // holds neither. With at 64 and the line "created 17", end is 75 and 75 - 64 - 1 = 10
    // characters are exchanged. The lines around it stay byte for byte.
    size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, "created " + std::to_string(created));
    cryptotest::writeFile(pairFile(fingerprint), text, 0600);
  }

  std::string makePair() {
    char fingerprint[CRY_FINGERPRINT_SIZE];
    EXPECT_EQ(CRY_PairCreate(fingerprint, sizeof fingerprint), CRY_OK);
    return fingerprint;
  }

  // Gives the code back instead of failing the test as encrypt() does, so that refusals can be
  // expected. The buffer is the caller's to free only after CRY_OK.
  int sealOnce() {
    char *out = nullptr;
    int outLen = 0;
    int rc = CRY_Encrypt("v", 1, &out, &outLen, "default", "default");
    if (rc == CRY_OK) CRY_Free(out);
    return rc;
  }
};

TEST_F(CryptoPairs, ANewPairIsPrivateAndActive) {
  useStore(root_ + "/a/b/keys");
  // With no mask the modes checked below are the ones the store asks for itself. A mask of 077
  // would turn even a careless 0777 into 0700 and hide it.
  mode_t old = umask(0);
  const std::string made = makePair();
  // Put back before the first assertion, since a failing ASSERT returns at once and would leave
  // the open mask to later tests.
  umask(old);
  ASSERT_EQ(made.size(), static_cast<size_t>(CRY_FINGERPRINT_CHARS));
  for (const std::string &dir : {root_ + "/a", root_ + "/a/b", store_, store_ + "/pairs"}) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  struct stat st;
  ASSERT_EQ(stat(pairFile(made).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  char publicKey[CRY_PUBLIC_KEY_TEXT_SIZE];
  char fingerprint[CRY_FINGERPRINT_SIZE];
  ASSERT_EQ(CRY_PairActive(publicKey, sizeof publicKey, fingerprint, sizeof fingerprint), CRY_OK);
  EXPECT_EQ(fingerprint, made);
  EXPECT_EQ(strlen(publicKey), 43u);
  char again[CRY_FINGERPRINT_SIZE];
  ASSERT_EQ(CRY_Fingerprint(publicKey, again, sizeof again), CRY_OK);
  EXPECT_EQ(again, made) << "the fingerprint is the public key's";
  EXPECT_EQ(cryptotest::readFile(pairFile(made)).find(publicKey), std::string::npos);

  // The key text is 43 characters, so 43 bytes leave no room for its NUL and 44 are the least that
  // will do. The fingerprint calls below are likewise one byte short.
  EXPECT_EQ(CRY_PairActive(publicKey, 43, nullptr, 0), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_PairActive(nullptr, 0, fingerprint, CRY_FINGERPRINT_SIZE - 1), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_PairCreate(fingerprint, CRY_FINGERPRINT_SIZE - 1), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_PairCreate(nullptr, 0), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_PairEach(nullptr, nullptr), CRY_ERR_ARGUMENT);
}

TEST_F(CryptoPairs, RenewalKeepsOldPairsForTheirTexts) {
  const std::string oldText = encrypt("sealed to the first");
  const std::string second = makePair();
  EXPECT_EQ(cryptotest::activeFingerprint(), second);
  const std::string newText = encrypt("sealed to the second");
  // rfind from position 0 can match only at the very start, so this tests the prefix. The
  // fingerprint in it names the pair the text was sealed to, which is how old and new texts can be
  // told apart.
  EXPECT_EQ(newText.rfind("QXS1." + second + ".", 0), 0u);
  std::string back;
  ASSERT_EQ(decrypt(oldText, &back), CRY_OK);
  EXPECT_EQ(back, "sealed to the first");
  ASSERT_EQ(decrypt(newText, &back), CRY_OK);
  EXPECT_EQ(back, "sealed to the second");

  // Pairs made moments apart may not differ in their creation time. Times set by hand give the
  // listing, oldest first, one definite order.
  setCreated(fingerprint_, 1000);
  setCreated(second, 2000);
  const std::string third = makePair();
  setCreated(third, 3000);
  const std::vector<Listed> pairs = listPairs();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].fingerprint, fingerprint_);
  EXPECT_EQ(pairs[0].created, 1000);
  EXPECT_EQ(pairs[1].fingerprint, second);
  EXPECT_EQ(pairs[2].fingerprint, third);
  // The flags are 0 or 1, so a sum of 0 shows that neither older pair is still marked.
  EXPECT_EQ(pairs[0].active + pairs[1].active, 0);
  EXPECT_EQ(pairs[2].active, 1);

  /* A visit's result stops the walk and comes back. */
  int visits = 0;
  // Three pairs are in the store, so a single visit shows that the result 42 ended the walk and
  // that the list did not simply run out.
  auto stopAtFirst = [](const char *, long long, int, void *context) {
    ++*static_cast<int *>(context);
    return 42;
  };
  EXPECT_EQ(CRY_PairEach(stopAtFirst, &visits), 42);
  EXPECT_EQ(visits, 1);
}

/* First runs on a new store at once: one pair becomes the active one, every
** caller is told that one, and nothing is made where a pair is already. */
TEST_F(CryptoPairs, FirstPairsMadeAtOnceAgreeOnOne) {
  constexpr int kRounds = 10;
  constexpr int kThreads = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    useStore(root_ + "/first" + std::to_string(round));
    // A starting gate: each thread takes one off and spins until the count is 0, so that the
    // twelve calls overlap as closely as possible. Without it the early threads could finish
    // before the last is started, and no race would be tested.
    std::atomic<int> waiting{kThreads};
    std::vector<int> codes(kThreads, -1), created(kThreads, 0);
    std::vector<std::string> told(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it. Each thread writes only its
      // own slots, and the join comes before they are read, so the vectors need no lock.
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        char fingerprint[CRY_FINGERPRINT_SIZE];
        codes[t] = CRY_PairCreateFirst(fingerprint, sizeof fingerprint, &created[t]);
        if (codes[t] == CRY_OK) told[t] = fingerprint;
      });
    }
    for (std::thread &t : threads) t.join();
    int made = 0;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(codes[t], CRY_OK) << "thread " << t;
      EXPECT_EQ(told[t], told[0]) << "thread " << t;
      made += created[t];
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(cryptotest::activeFingerprint(), told[0]);
  }
  // Starts at 5 so that the 0 expected below must have been written by the call. This store
  // already holds the pair from SetUp.
  int created = 5;
  char fingerprint[CRY_FINGERPRINT_SIZE];
  useStore(root_ + "/keys");
  ASSERT_EQ(CRY_PairCreateFirst(fingerprint, sizeof fingerprint, &created), CRY_OK);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(fingerprint, fingerprint_);
  EXPECT_EQ(listPairs().size(), 1u);

  /* A pair marked active and gone is lost: no first pair replaces it. */
  ASSERT_EQ(unlink(pairFile(fingerprint_).c_str()), 0);
  EXPECT_EQ(CRY_PairCreateFirst(fingerprint, sizeof fingerprint, &created), CRY_ERR_KEY_MISSING);
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(listPairs().empty());
}

TEST_F(CryptoPairs, WithoutTheActiveMarkTheNewestIsActive) {
  const std::string second = makePair();
  // The dates run against the order of making: the first pair gets 2000 and the second 1000. The
  // first must therefore win by its recorded time, not by being made last.
  setCreated(fingerprint_, 2000);
  setCreated(second, 1000);
  ASSERT_EQ(unlink((store_ + "/pairs/active").c_str()), 0);
  EXPECT_EQ(cryptotest::activeFingerprint(), fingerprint_);
  // A mark that is there but unreadable is an error. Falling back to the newest pair is only for a
  // mark that is absent.
  cryptotest::writeFile(store_ + "/pairs/active", "not a fingerprint\n", 0600);
  EXPECT_EQ(CRY_PairActive(nullptr, 0, nullptr, 0), CRY_ERR_KEY_BAD);
}

TEST_F(CryptoPairs, AGoneActivePairIsMissingNotAbsent) {
  const std::string text = encrypt("sealed before the loss");
  const std::string second = makePair();
  ASSERT_EQ(unlink(pairFile(second).c_str()), 0);
  // Only the pair file went; the active mark still names it. That is what separates this code from
  // CRY_ERR_NO_KEY, expected further down for a store with neither.
  EXPECT_EQ(CRY_PairActive(nullptr, 0, nullptr, 0), CRY_ERR_KEY_MISSING);
  EXPECT_EQ(sealOnce(), CRY_ERR_KEY_MISSING) << "never sealed to an older pair instead";
  std::string back;
  ASSERT_EQ(decrypt(text, &back), CRY_OK) << "the first pair still opens its own";
  const std::vector<Listed> pairs = listPairs();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].active, 0);

  ASSERT_EQ(unlink(pairFile(fingerprint_).c_str()), 0);
  EXPECT_EQ(decrypt(text), CRY_ERR_NOT_RECIPIENT);

  /* A store that never had a pair has none to miss. */
  useStore(root_ + "/new");
  EXPECT_EQ(CRY_PairActive(nullptr, 0, nullptr, 0), CRY_ERR_NO_KEY);
  EXPECT_EQ(sealOnce(), CRY_ERR_NO_KEY);
  EXPECT_TRUE(listPairs().empty());
}

TEST_F(CryptoPairs, ADamagedPairIsRefused) {
  const std::string text = encrypt("v");
  const std::string good = cryptotest::readFile(pairFile(fingerprint_));
  std::string oneDigit = good;
  // Picks whichever of 0 and 1 is not there already, so the digit really changes and is still
  // valid hex.
  oneDigit[9] = oneDigit[9] == '0' ? '1' : '0';
  const size_t checkAt = good.find("check ");
  ASSERT_NE(checkAt, std::string::npos);
  const std::string withoutCheck = good.substr(0, checkAt);
  std::string oneDigitUnchecked = withoutCheck;
  oneDigitUnchecked[9] = oneDigit[9];
  struct Case {
    const char *label;
    std::string text;
  };
  // With the check line gone, a changed key can still be told by the fingerprint in the file's
  // name, which belongs to the original key. The last case keeps the 64 digits, their newline and
  // the check line, so only the creation time is wrong.
  const Case cases[] = {
      {"one digit changed", oneDigit},
      {"one digit changed, no check line", oneDigitUnchecked},
      {"another pair's key", std::string(64, '7') + "\n"},
      {"cut", good.substr(0, 40)},
      {"creation time not a number", good.substr(0, 65) + "created soon\n" + good.substr(checkAt)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    cryptotest::writeFile(pairFile(fingerprint_), c.text, 0600);
    EXPECT_EQ(decrypt(text), CRY_ERR_KEY_BAD);
    EXPECT_EQ(CRY_PairActive(nullptr, 0, nullptr, 0), CRY_ERR_KEY_BAD);
    EXPECT_EQ(sealOnce(), CRY_ERR_KEY_BAD);
    int rc = CRY_OK;
    listPairs(&rc);
    EXPECT_EQ(rc, CRY_ERR_KEY_BAD);
    // Sealing may write to a pair file, to add a missing check line, so this shows that a refused
    // file is not touched by it either.
    EXPECT_EQ(cryptotest::readFile(pairFile(fingerprint_)), c.text) << "left for the owner";
  }
}

TEST_F(CryptoPairs, APairWithoutItsCheckLineGetsItWhenItSeals) {
  const std::string text = encrypt("v");
  const std::string good = cryptotest::readFile(pairFile(fingerprint_));
  // The check line is the last one, so cutting there keeps the key and its creation line.
  const std::string unchecked = good.substr(0, good.find("check "));
  cryptotest::writeFile(pairFile(fingerprint_), unchecked, 0600);
  ASSERT_EQ(decrypt(text), CRY_OK);
  EXPECT_EQ(cryptotest::activeFingerprint(), fingerprint_);
  EXPECT_EQ(listPairs().size(), 1u);
  EXPECT_EQ(cryptotest::readFile(pairFile(fingerprint_)), unchecked) << "reading writes nothing";
  ASSERT_EQ(sealOnce(), CRY_OK);
  EXPECT_EQ(cryptotest::readFile(pairFile(fingerprint_)), good) << "creation time kept";
}

TEST_F(CryptoPairs, ExposedOrPlantedPairsAreRefused) {
  const std::string text = encrypt("v");
  const std::string file = pairFile(fingerprint_);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(decrypt(text), CRY_ERR_KEY_PERMS);
  EXPECT_EQ(sealOnce(), CRY_ERR_KEY_PERMS);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);

  const std::string real = root_ + "/real.pair";
  // Moving the file keeps its contents and its 0600 mode, so the link is the only thing left to
  // refuse.
  ASSERT_EQ(rename(file.c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), file.c_str()), 0);
  EXPECT_EQ(decrypt(text), CRY_ERR_KEY_PERMS) << "symbolic link";
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(rename(real.c_str(), file.c_str()), 0);

  // The pair file is back to 0600 here; the directory's group bits alone must stop reading,
  // choosing and making pairs.
  ASSERT_EQ(chmod((store_ + "/pairs").c_str(), 0750), 0);
  EXPECT_EQ(decrypt(text), CRY_ERR_KEY_PERMS);
  EXPECT_EQ(CRY_PairActive(nullptr, 0, nullptr, 0), CRY_ERR_KEY_PERMS);
  char fingerprint[CRY_FINGERPRINT_SIZE];
  EXPECT_EQ(CRY_PairCreate(fingerprint, sizeof fingerprint), CRY_ERR_KEY_PERMS);
  ASSERT_EQ(chmod((store_ + "/pairs").c_str(), 0700), 0);
  EXPECT_EQ(decrypt(text), CRY_OK);
}

}  // namespace
