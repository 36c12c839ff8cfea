/*
** crypto_text_test.cpp - sealing and opening values, the text forms, the
** recipient, and refusal of altered, cut or foreign texts.
*/
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "crypto_support.h"

namespace {

using cryptotest::KeyStoreTest;
using cryptotest::kLegacyHeader;
using cryptotest::kLegacyText;

// Exercises the CRY_ calls on two text forms: sealed texts, "QXS1." plus a fingerprint, a dot and
// the payload, and secret-key texts, "QXC1:" plus a key name, a colon and the payload. The tests
// write only the sealed form; secret-key texts come from constants and are only opened. The
// fixtures keep a current key store that useStore switches, so a test plays several machines by
// changing stores between sealing and opening. The error code matters as much as the refusal: bad
// form, failed authentication, missing key and wrong recipient are told apart.
std::string allBytesFrom(int first) {
  std::string s;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop. Starting at 1 gives 255 bytes without a NUL, starting at 0 gives 256 with one in front.
  for (int c = first; c <= 255; ++c) s.push_back(static_cast<char>(c));
  return s;
}

// The range 0x21 to 0x7e leaves out the blank (0x20) and DEL (0x7f) as well as control and
// non-ASCII bytes. An empty string passes.
bool printableAscii(const std::string &s) {
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class CryptoText : public KeyStoreTest {};

TEST_F(CryptoText, RoundTripsValuesOfEveryKind) {
  struct Case {
    const char *label;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"short", "secret"},
      {"separators", "pa:ss=wo'rd\"QXC1:default:"},
      {"bytes 1..255", allBytesFrom(1)},
      {"with NUL bytes", std::string("a\0b\0", 4) + allBytesFrom(0)},
      {"non-ASCII", "Pässwörd ✓ 密码"},
      {"long", std::string(100000, 'x') + "end"},
      {"one MiB", std::string(1024 * 1024, '\xa5')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = encrypt(c.value);
    ASSERT_FALSE(text.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the long texts.
    EXPECT_EQ(text.rfind(sealedHeader(), 0), 0u) << "names version and key pair";
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789-_."),
              std::string::npos)
        << "nothing the configuration stream escapes";
    EXPECT_TRUE(printableAscii(text));
    // Values under six bytes are left out: an empty string is found at position 0 of any text, and
    // one or two letters could turn up in the payload by chance. "secret" has exactly six and is
    // checked.
    if (c.value.size() >= 6) {
      EXPECT_EQ(text.find(c.value.substr(0, 6)), std::string::npos) << "value visible in clear";
    }
    std::string back;
    ASSERT_EQ(decrypt(text, &back), CRY_OK);
    // Comparing std::string objects covers the length too, so a value cut at an embedded NUL would
    // not pass.
    EXPECT_EQ(back, c.value);
  }
}

TEST_F(CryptoText, SameValueEncryptsDifferentlyEachTime) {
  std::string a = encrypt("same");
  std::string b = encrypt("same");
  EXPECT_NE(a, b);
  std::string back;
  // Two different texts alone would prove little; the second must also still open to the value.
  ASSERT_EQ(decrypt(b, &back), CRY_OK);
  EXPECT_EQ(back, "same");
}

TEST_F(CryptoText, RefusesBadArguments) {
  // The two names sit on either side of the limit: CRY_KEY_NAME_MAX characters are accepted and
  // one more is refused, so the constant does not count a closing NUL. Both strings must outlive
  // the table, which keeps only their c_str() pointers.
  const std::string longest(CRY_KEY_NAME_MAX, 'k');
  const std::string tooLong(CRY_KEY_NAME_MAX + 1, 'k');
  struct Case {
    const char *label;
    const char *in;
    int inLen;
    // When this or giveOutLen is false, a null pointer is passed in place of that result argument.
    bool giveOut;
    bool giveOutLen;
    const char *key;
    const char *mode;
    int expect;
  };
  // Null input is accepted only with length 0. The mode must be exactly "default", in that case
  // and with nothing after it. The key name rows cover what would matter in a path or in the text
  // form: dots, slashes, blanks and the colon that ends the name.
  const Case cases[] = {
      {"valid", "v", 1, true, true, "default", "default", CRY_OK},
      {"longest name", "v", 1, true, true, longest.c_str(), "default", CRY_OK},
      {"name too long", "v", 1, true, true, tooLong.c_str(), "default", CRY_ERR_ARGUMENT},
      {"null input with length", nullptr, 3, true, true, "default", "default", CRY_ERR_ARGUMENT},
      {"null empty input", nullptr, 0, true, true, "default", "default", CRY_OK},
      {"negative length", "v", -1, true, true, "default", "default", CRY_ERR_ARGUMENT},
      {"minimum int length", "v", INT_MIN, true, true, "default", "default", CRY_ERR_ARGUMENT},
      {"huge length", "v", INT_MAX, true, true, "default", "default", CRY_ERR_ARGUMENT},
      {"no out", "v", 1, false, true, "default", "default", CRY_ERR_ARGUMENT},
      {"no outLen", "v", 1, true, false, "default", "default", CRY_ERR_ARGUMENT},
      {"null mode", "v", 1, true, true, "default", nullptr, CRY_ERR_ARGUMENT},
      {"other mode", "v", 1, true, true, "default", "fast", CRY_ERR_ARGUMENT},
      {"mode case", "v", 1, true, true, "default", "Default", CRY_ERR_ARGUMENT},
      {"mode suffix", "v", 1, true, true, "default", "default2", CRY_ERR_ARGUMENT},
      {"null key", "v", 1, true, true, nullptr, "default", CRY_ERR_ARGUMENT},
      {"empty key", "v", 1, true, true, "", "default", CRY_ERR_ARGUMENT},
      {"parent key", "v", 1, true, true, "..", "default", CRY_ERR_ARGUMENT},
      {"path key", "v", 1, true, true, "../default", "default", CRY_ERR_ARGUMENT},
      {"slash key", "v", 1, true, true, "a/b", "default", CRY_ERR_ARGUMENT},
      {"dot key", "v", 1, true, true, "default.key", "default", CRY_ERR_ARGUMENT},
      {"blank key", "v", 1, true, true, "de fault", "default", CRY_ERR_ARGUMENT},
      {"colon key", "v", 1, true, true, "a:b", "default", CRY_ERR_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    char *out = reinterpret_cast<char *>(&out); /* must be reset, not left dangling */
    // A start value other than 0 is needed: if a refused call left outLen alone, the check below
    // would see 77 instead of 0.
    int outLen = 77;
    // "v" has only two bytes behind it, so the INT_MAX row expects the length to be refused for
    // its size, not found out by reading that far.
    int rc = CRY_Encrypt(c.in, c.inLen, c.giveOut ? &out : nullptr, c.giveOutLen ? &outLen : nullptr,
                         c.key, c.mode);
    EXPECT_EQ(rc, c.expect);
    if (rc == CRY_OK) {
      ASSERT_NE(out, nullptr);
      // The text belongs to the caller after success and goes back through CRY_Free.
      CRY_Free(out);
    } else {
      // Without the argument the call had no way to reach the variable, which still holds its
      // start value, so only results that were passed are checked.
      if (c.giveOut) {
        EXPECT_EQ(out, nullptr);
      }
      if (c.giveOutLen) {
        EXPECT_EQ(outLen, 0);
      }
    }
  }

  char *out = nullptr;
  int outLen = 0;
  // Opening follows the same argument rules as sealing: null input with a length, a negative or
  // huge length and a missing result pointer are argument errors, not format errors.
  EXPECT_EQ(CRY_Decrypt(nullptr, 4, &out, &outLen), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_Decrypt("QXC1", -1, &out, &outLen), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_Decrypt("QXC1", INT_MAX, &out, &outLen), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_Decrypt("QXC1", 4, nullptr, &outLen), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_Decrypt("QXC1", 4, &out, nullptr), CRY_ERR_ARGUMENT);
  // Freeing null must do nothing; the test only needs to get past this call.
  CRY_Free(nullptr);
}

/* One text of each form, and where its payload starts. */
struct FormCase {
  const char *label;
  std::string text;
  // Counts the separator before the payload, so index headerLength is the first payload character.
  size_t headerLength;
  int headerOnly; /* what the header without a payload gives */
};

// Supplies one valid text of each form, so that the alteration and truncation tests run the same
// loops over both.
class CryptoForms : public KeyStoreTest {
 protected:
  std::vector<FormCase> forms() {
    // Without this key the secret-key text would give CRY_ERR_KEY_MISSING, and no altered or cut
    // version of it would reach authentication.
    installLegacyKey();
    // With nothing after the header the two forms differ: the sealed one is refused as malformed,
    // the secret-key one fails authentication.
    return {{"sealed", encrypt("tamper me, please"), sealedHeader().size(), CRY_ERR_FORMAT},
            {"secret-key", kLegacyText, strlen(kLegacyHeader), CRY_ERR_AUTH}};
  }
};

TEST_F(CryptoForms, EveryAlteredCharacterIsRefused) {
  for (const FormCase &form : forms()) {
    SCOPED_TRACE(form.label);
    // The untouched text must open first, otherwise the refusals below could have some other
    // cause.
    ASSERT_EQ(decrypt(form.text), CRY_OK);
    for (size_t i = 0; i < form.text.size(); ++i) {
      // All five replacements belong to the payload alphabet, so an altered payload keeps its form
      // and has to be caught by authentication.
      for (char replacement : {'A', 'B', '-', '_', '0'}) {
        // Putting the same character back would leave the text valid, and it would open.
        if (form.text[i] == replacement) continue;
        std::string altered = form.text;
        altered[i] = replacement;
        int rc = decrypt(altered);
        // This holds for the last payload character as well: a change there may not pass as a
        // second spelling of the same bytes.
        if (i >= form.headerLength) {
          EXPECT_EQ(rc, CRY_ERR_AUTH) << "payload position " << i;
        } else {
          // The code depends on the part that is hit: a changed version is a format error, while a
          // changed name or fingerprint may point to a key that is not there. Only success is
          // ruled out.
          EXPECT_NE(rc, CRY_OK) << "header position " << i;
        }
      }
    }
  }
}

TEST_F(CryptoForms, EveryTruncationIsRefused) {
  for (const FormCase &form : forms()) {
    SCOPED_TRACE(form.label);
    for (size_t n = 0; n < form.text.size(); ++n) {
      int rc = decrypt(form.text.substr(0, n));
      // With a header of 28 characters, keeping 27 is a format error, keeping 28 gives the form's
      // headerOnly code, and keeping 29 or more fails authentication. The loop stops one short of
      // the full text, which would open.
      const int expected =
          n > form.headerLength ? CRY_ERR_AUTH
                                : (n == form.headerLength ? form.headerOnly : CRY_ERR_FORMAT);
      EXPECT_EQ(rc, expected) << "kept " << n;
    }
    // "A" is in the alphabet, so the longer text is still well formed and only authentication can
    // refuse it.
    EXPECT_EQ(decrypt(form.text + "A"), CRY_ERR_AUTH) << "an added character is no better";
  }
}

TEST_F(CryptoText, HeaderIsBoundToThePayload) {
  installLegacyKey();
  // A key file here is 64 hexadecimal digits and a line end. Mode 0600 keeps it from being refused
  // as readable by others, which would hide the result this test is after.
  cryptotest::writeFile(keyFile("other"), std::string(64, '1') + "\n", 0600);
  const std::string payload = std::string(kLegacyText).substr(strlen(kLegacyHeader));
  /* The other key exists, so only the binding can refuse this. */
  EXPECT_EQ(decrypt("QXC1:other:" + payload), CRY_ERR_AUTH);
  // An unknown version digit and a lower-case version are refused as format errors although the
  // key name and payload are good.
  EXPECT_EQ(decrypt("QXC2:default:" + payload), CRY_ERR_FORMAT);
  EXPECT_EQ(decrypt("qxc1:default:" + payload), CRY_ERR_FORMAT);

  /* A sealed text renamed to another pair of the store does not open with it. */
  const std::string sealed = encrypt("bound");
  // The text above is sealed before this pair is made, because a new pair becomes the active one
  // and later texts would be sealed to it.
  char second[CRY_FINGERPRINT_SIZE];
  ASSERT_EQ(CRY_PairCreate(second, sizeof second), CRY_OK);
  const std::string sealedPayload = sealed.substr(sealedHeader().size());
  // The second pair is in the store, so the lookup succeeds and the refusal comes from the payload
  // not matching the fingerprint in front of it.
  EXPECT_EQ(decrypt("QXS1." + std::string(second) + "." + sealedPayload), CRY_ERR_AUTH);
  EXPECT_EQ(decrypt("QXS2." + fingerprint_ + "." + sealedPayload), CRY_ERR_FORMAT);
}

TEST_F(CryptoText, GarbageIsAFormatError) {
  const std::string legacy = std::string(kLegacyText).substr(strlen(kLegacyHeader));
  const std::string sealed = encrypt("x").substr(sealedHeader().size());
  const std::string &fp = fingerprint_;
  // The substr pairs replace the character at index 4 (index 5 in the fingerprint) and keep the
  // length, so only the foreign character is wrong. The NUL is built with std::string(1, '\0')
  // because a "\0" literal would add nothing. Blanks in front and line ends behind are not trimmed
  // away.
  const std::string cases[] = {
      "",
      "hello",
      "QXC1",
      "QXC1:",
      "QXC1:default",
      "QXC1::" + legacy,
      "QXC1:bad/name:" + legacy,
      "QXC1:" + std::string(CRY_KEY_NAME_MAX + 1, 'k') + ":" + legacy,
      "QXC1:default:" + legacy + "\n",
      "QXC1:default:" + legacy + "=",
      "QXC1:default:" + legacy.substr(0, 4) + "+" + legacy.substr(5),
      "QXC1:default:" + legacy.substr(0, 4) + std::string(1, '\0') + legacy.substr(5),
      " QXC1:default:" + legacy,
      "QXS1",
      "QXS1.",
      "QXS1." + fp,
      "QXS1." + fp + ".",
      "QXS1." + fp.substr(1) + "." + sealed,
      "QXS1." + fp + "A." + sealed,
      "QXS1:" + fp + ":" + sealed,
      "QXS1." + fp.substr(0, 5) + "+" + fp.substr(6) + "." + sealed,
      "QXS1." + fp + "." + sealed + "=",
      "QXS1." + fp + "." + sealed.substr(0, 4) + "." + sealed.substr(5),
      "QXS1." + fp + "." + sealed.substr(0, 4) + std::string(1, '\0') + sealed.substr(5),
      " QXS1." + fp + "." + sealed,
  };
  for (const std::string &c : cases) {
    SCOPED_TRACE(c);
    // The secret key "default" is not installed here, yet the answer is a format error and not
    // CRY_ERR_KEY_MISSING: the form is judged before a key is looked for.
    EXPECT_EQ(decrypt(c), CRY_ERR_FORMAT);
  }
}

TEST_F(CryptoText, ForeignKeyStoreCannotDecrypt) {
  const std::string text = encrypt("for this store only");
  // From here on the calls work on a different directory; the pair that can open the text stays in
  // the first one.
  useStore(root_ + "/elsewhere");
  char other[CRY_FINGERPRINT_SIZE];
  ASSERT_EQ(CRY_PairCreate(other, sizeof other), CRY_OK);
  // The answer is the same whether the store holds only other pairs or, as below, does not exist
  // at all.
  EXPECT_EQ(decrypt(text), CRY_ERR_NOT_RECIPIENT);
  useStore(root_ + "/never-created");
  EXPECT_EQ(decrypt(text), CRY_ERR_NOT_RECIPIENT);
}

TEST_F(CryptoText, MovedKeysOpenTheirTextsElsewhere) {
  const std::string text = encrypt("travelling value");
  // Both files are read before useStore, since pairFile and keyFile give paths in the current
  // store. After the switch the same calls name the places to write to.
  const std::string pairText = cryptotest::readFile(pairFile(fingerprint_));
  installLegacyKey();
  const std::string keyText = cryptotest::readFile(keyFile("default"));
  useStore(root_ + "/second-machine");
  // Switching stores does not make the directory, so the test builds the store and its pairs
  // directory by hand, as someone copying keys would.
  ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((store_ + "/pairs").c_str(), 0700), 0);
  cryptotest::writeFile(pairFile(fingerprint_), pairText, 0600);
  cryptotest::writeFile(keyFile("default"), keyText, 0600);
  std::string back;
  ASSERT_EQ(decrypt(text, &back), CRY_OK);
  EXPECT_EQ(back, "travelling value");
  ASSERT_EQ(decrypt(kLegacyText, &back), CRY_OK);
  EXPECT_EQ(back, cryptotest::kLegacyPlain);
  // back still holds the previous plaintext, so finding it empty shows that an empty value is
  // opened and handed over, not skipped.
  ASSERT_EQ(decrypt(cryptotest::kLegacyEmptyText, &back), CRY_OK);
  EXPECT_EQ(back, "");
}

TEST_F(CryptoText, MissingKeysAreReported) {
  /* The secret key a text names is gone; no other key stands in for it. */
  EXPECT_EQ(decrypt(kLegacyText), CRY_ERR_KEY_MISSING);
  // The payload is sound and only the name differs, so the missing key is reported before the
  // payload is judged.
  EXPECT_EQ(decrypt("QXC1:absent:" + std::string(kLegacyText).substr(strlen(kLegacyHeader))),
            CRY_ERR_KEY_MISSING);

  /* No recipient and no pair: nothing to seal to, and no secret key is used. */
  installLegacyKey();
  useStore(root_ + "/empty");
  ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
  // The store now holds a usable secret key but no pair. Sealing must still fail, which shows that
  // it does not fall back on the secret-key form.
  cryptotest::writeFile(keyFile("default"), std::string(cryptotest::kLegacyKeyHex) + "\n", 0600);
  char *out = reinterpret_cast<char *>(&out);
  int outLen = 5;
  EXPECT_EQ(CRY_Encrypt("v", 1, &out, &outLen, "default", "default"), CRY_ERR_NO_KEY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outLen, 0);
  useStore(root_ + "/never-created");
  // A store directory that does not exist gives the same code as an empty one.
  EXPECT_EQ(CRY_Encrypt("v", 1, &out, &outLen, "default", "default"), CRY_ERR_NO_KEY);
  struct stat st;
  EXPECT_NE(stat(store_.c_str(), &st), 0) << "sealing makes no store";
}

/* The pair behind a public key that a different store holds: a stand-in for a server. */
class CryptoRecipient : public KeyStoreTest {
 protected:
  // The base set-up runs first because it provides root_. The public key is read while the
  // server's store is current; after the switch back, activePublicKey would look in the other
  // store. The tests start in root_/keys.
  void SetUp() override {
    KeyStoreTest::SetUp();
    useStore(root_ + "/server");
    char fingerprint[CRY_FINGERPRINT_SIZE];
    ASSERT_EQ(CRY_PairCreate(fingerprint, sizeof fingerprint), CRY_OK);
    serverFingerprint_ = fingerprint;
    serverPublicKey_ = cryptotest::activePublicKey();
    ASSERT_FALSE(serverPublicKey_.empty());
    useStore(root_ + "/keys");
  }
  std::string serverFingerprint_;
  std::string serverPublicKey_;
};

TEST_F(CryptoRecipient, SealsToTheNamedKeyWhichOnlyItsStoreOpens) {
  ASSERT_EQ(CRY_SetRecipient(serverPublicKey_.c_str()), CRY_OK);
  const std::string text = encrypt("for the server");
  EXPECT_EQ(text.rfind("QXS1." + serverFingerprint_ + ".", 0), 0u);
  // Being the sender gives no way back in: the store that sealed the text cannot open it.
  EXPECT_EQ(decrypt(text), CRY_ERR_NOT_RECIPIENT) << "the sealing store holds no key for it";

  char named[CRY_FINGERPRINT_SIZE];
  // The recipient is read from the text itself, so it can be named in a store that does not hold
  // the pair.
  ASSERT_EQ(CRY_TextRecipient(text.data(), static_cast<int>(text.size()), named, sizeof named),
            CRY_OK);
  EXPECT_EQ(named, serverFingerprint_);

  useStore(root_ + "/server");
  std::string back;
  ASSERT_EQ(decrypt(text, &back), CRY_OK);
  EXPECT_EQ(back, "for the server");

  useStore(root_ + "/keys");
  // The recipient stays set while stores are switched, so it has to be cleared with null before
  // sealing goes to the store's own pair again.
  ASSERT_EQ(CRY_SetRecipient(nullptr), CRY_OK);
  EXPECT_EQ(encrypt("own again").rfind(sealedHeader(), 0), 0u) << "cleared: the store's pair";
}

TEST_F(CryptoRecipient, RefusesTextsThatAreNoPublicKeyAndKeepsTheOneNamed) {
  ASSERT_EQ(CRY_SetRecipient(serverPublicKey_.c_str()), CRY_OK);
  std::string padded = serverPublicKey_ + "=";
  /* The last character's two low bits are unused: set, they give a second
  ** text of the same bytes, which would give the key a second fingerprint. */
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string secondText = serverPublicKey_;
  // 43 characters carry 258 bits for a key of 256, so a proper last character has an index
  // divisible by 4. Setting the low bit turns "8" (60) into "9" (61), which decodes to the same
  // bytes.
  secondText.back() = kAlphabet[kAlphabet.find(secondText.back()) | 1];
  const std::string cases[] = {
      "",
      serverPublicKey_.substr(1),
      serverPublicKey_ + "A",
      padded,
      "+" + serverPublicKey_.substr(1),
      std::string(43, '*'),
      secondText,
  };
  for (const std::string &c : cases) {
    SCOPED_TRACE(c);
    char fingerprint[CRY_FINGERPRINT_SIZE];
    // Setting a recipient and taking a fingerprint must agree on what a public key text is, so
    // both get the same bad texts.
    EXPECT_EQ(CRY_SetRecipient(c.c_str()), CRY_ERR_ARGUMENT);
    EXPECT_EQ(CRY_Fingerprint(c.c_str(), fingerprint, sizeof fingerprint), CRY_ERR_ARGUMENT);
  }
  // After all the refusals the recipient set at the start is still in force; a failed call neither
  // clears nor replaces it.
  EXPECT_EQ(encrypt("still the server's").rfind("QXS1." + serverFingerprint_ + ".", 0), 0u);

  /* A key of small order shares no secret with anyone: nothing is sealed to it. */
  ASSERT_EQ(CRY_SetRecipient("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), CRY_OK);
  char *out = nullptr;
  int outLen = 0;
  // CRY_SetRecipient accepted the key because its form is right; the refusal comes only when
  // something is to be sealed to it.
  EXPECT_EQ(CRY_Encrypt("v", 1, &out, &outLen, "default", "default"), CRY_ERR_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

// A plain TEST without the fixture, since a fingerprint depends on the public key text alone and
// needs no store.
TEST(CryptoFingerprint, IsTheShortUrlSafeDigestOfTheRawKey) {
  /* Public key bytes 0..31; the digest worked out apart from this code. */
  char fingerprint[CRY_FINGERPRINT_SIZE];
  ASSERT_EQ(CRY_Fingerprint("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", fingerprint,
                            sizeof fingerprint),
            CRY_OK);
  // The closing underscore belongs to the URL form of base64; the ordinary form would have a slash
  // there.
  EXPECT_STREQ(fingerprint, "Yw3NKWbEM2aRElRIu7JbT_");
  // A buffer one byte short is refused outright, not filled with a cut fingerprint.
  EXPECT_EQ(CRY_Fingerprint("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", fingerprint,
                            CRY_FINGERPRINT_SIZE - 1),
            CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_Fingerprint(nullptr, fingerprint, sizeof fingerprint), CRY_ERR_ARGUMENT);
}

TEST_F(CryptoText, TellsEncryptedTextsByTheirVersion) {
  const std::string sealed = encrypt("v");
  struct Case {
    std::string text;
    int encrypted;
  };
  // Only the version and its separator decide: "QXC1:" counts without any payload, while "QXC1"
  // without the colon and "QXS1" followed by a colon do not. A positive answer does not mean that
  // the text can be opened.
  const Case cases[] = {
      {sealed, 1},           {kLegacyText, 1},     {"QXC1:", 1},        {"QXS1.", 1},
      {"QXC1", 0},           {"QXS1", 0},          {"QXS1:" + fingerprint_, 0},
      {"qxs1." + fingerprint_, 0}, {"plain", 0}, {"", 0}, {" " + sealed, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CRY_IsEncryptedText(c.text.data(), static_cast<int>(c.text.size())), c.encrypted);
  }
  // Bad arguments give 0, a plain no, since this call has no error code.
  EXPECT_EQ(CRY_IsEncryptedText(nullptr, 4), 0);
  EXPECT_EQ(CRY_IsEncryptedText(sealed.data(), -1), 0);

  char named[CRY_FINGERPRINT_SIZE];
  EXPECT_EQ(CRY_TextRecipient(kLegacyText, static_cast<int>(strlen(kLegacyText)), named,
                              sizeof named),
            CRY_ERR_FORMAT)
      << "the secret-key form names no recipient";
  // On refusal the buffer is set to an empty string, so no earlier fingerprint is left in it.
  EXPECT_STREQ(named, "");
  EXPECT_EQ(CRY_TextRecipient(sealed.data(), static_cast<int>(sealed.size()), named,
                              CRY_FINGERPRINT_SIZE - 1),
            CRY_ERR_ARGUMENT);
}

}  // namespace
