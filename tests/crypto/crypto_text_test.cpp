/*
** crypto_text_test.cpp - encrypting and decrypting values, the text form,
** and refusal of altered, cut or foreign texts.
*/
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "crypto_support.h"

namespace {

using cryptotest::KeyStoreTest;

// Tests CRY_Encrypt and CRY_Decrypt by round trips and by damaging the encrypted text. A text is a
// version and a key name, each ended by a colon, then a payload; the tests split it at the length
// of this header, 5 + 8 = 13 characters. A malformed text gives CRY_ERR_FORMAT, a well-formed one
// that does not fit its key gives CRY_ERR_AUTH, and a key that is not in the store gives
// CRY_ERR_NO_KEY. Decrypting takes the key name from the text, so the store in use at that moment
// decides which key is tried.
constexpr char kHeader[] = "QXC1:default:";

std::string allBytesFrom(int first) {
  std::string s;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end. Starting at 1 gives 255 bytes, at 0 all 256.
  for (int c = first; c <= 255; ++c) s.push_back(static_cast<char>(c));
  return s;
}

bool printableAscii(const std::string &s) {
  // Reading as unsigned char makes bytes from 0x80 up compare as large instead of negative where
  // char is signed. The range leaves out the blank, 0x20; an empty string passes, so callers check
  // for that first.
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

class CryptoText : public KeyStoreTest {};

TEST_F(CryptoText, RoundTripsValuesOfEveryKind) {
  struct Case {
    const char *label;
    std::string value;
  };
  // The explicit length 4 keeps the NULs, since a string built from the bare literal would stop at
  // the first one. "separators" contains the header itself, which must not confuse the parsing.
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
    EXPECT_EQ(text.rfind(kHeader, 0), 0u) << "names version and key";
    EXPECT_TRUE(printableAscii(text));
    // Very short values could turn up in the payload by chance, so the search is made only from 6
    // bytes on.
    if (c.value.size() >= 6) {
      EXPECT_EQ(text.find(c.value.substr(0, 6)), std::string::npos) << "value visible in clear";
    }
    std::string back;
    ASSERT_EQ(decrypt(text, &back), CRY_OK);
    EXPECT_EQ(back, c.value);
  }
}

TEST_F(CryptoText, SameValueEncryptsDifferentlyEachTime) {
  std::string a = encrypt("same");
  std::string b = encrypt("same");
  EXPECT_NE(a, b);
  std::string back;
  ASSERT_EQ(decrypt(b, &back), CRY_OK);
  EXPECT_EQ(back, "same");
}

TEST_F(CryptoText, RefusesBadArguments) {
  // The longest allowed name needs a key in the store, or its case below would end in
  // CRY_ERR_NO_KEY instead of CRY_OK.
  ASSERT_EQ(CRY_CreateKey(std::string(CRY_KEY_NAME_MAX, 'k').c_str(), nullptr), CRY_OK);
  const std::string longest(CRY_KEY_NAME_MAX, 'k');
  const std::string tooLong(CRY_KEY_NAME_MAX + 1, 'k');
  struct Case {
    const char *label;
    const char *in;
    int inLen;
    bool giveOut;
    bool giveOutLen;
    const char *key;
    const char *mode;
    int expect;
  };
  // Null input is accepted only with length 0. "huge length" has a single byte behind its pointer,
  // so the length must be refused before the input is read. The mode is compared whole and with
  // case.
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
    int outLen = 77;
    int rc = CRY_Encrypt(c.in, c.inLen, c.giveOut ? &out : nullptr, c.giveOutLen ? &outLen : nullptr,
                         c.key, c.mode);
    EXPECT_EQ(rc, c.expect);
    if (rc == CRY_OK) {
      ASSERT_NE(out, nullptr);
      CRY_Free(out);
    } else {
      // Outputs are checked only if their addresses were passed; otherwise the call cannot reach
      // them and they keep their starting values.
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
  EXPECT_EQ(CRY_Decrypt(nullptr, 4, &out, &outLen), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_Decrypt("QXC1", -1, &out, &outLen), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_Decrypt("QXC1", INT_MAX, &out, &outLen), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_Decrypt("QXC1", 4, nullptr, &outLen), CRY_ERR_ARGUMENT);
  EXPECT_EQ(CRY_Decrypt("QXC1", 4, &out, nullptr), CRY_ERR_ARGUMENT);
  CRY_Free(nullptr);
}

TEST_F(CryptoText, EveryAlteredCharacterIsRefused) {
  const std::string text = encrypt("tamper me, please");
  ASSERT_FALSE(text.empty());
  const size_t headerLength = strlen(kHeader);
  for (size_t i = 0; i < text.size(); ++i) {
    // These characters are all valid in a payload, so an altered payload stays well formed and
    // must fail as CRY_ERR_AUTH.
    for (char replacement : {'A', 'B', '-', '_', '0'}) {
      // Putting the same character back would leave the text unaltered, and it would decrypt.
      if (text[i] == replacement) continue;
      std::string altered = text;
      altered[i] = replacement;
      int rc = decrypt(altered);
      // In the header the code depends on what was hit: changing the first d of "default" to A
      // names a key that is not in the store, while changing the version spoils the format. So
      // only failure is required there.
      if (i >= headerLength) {
        EXPECT_EQ(rc, CRY_ERR_AUTH) << "payload position " << i;
      } else {
        EXPECT_NE(rc, CRY_OK) << "header position " << i;
      }
    }
  }
}

TEST_F(CryptoText, EveryTruncationIsRefused) {
  const std::string text = encrypt("cut me");
  ASSERT_FALSE(text.empty());
  const size_t headerLength = strlen(kHeader);
  for (size_t n = 0; n < text.size(); ++n) {
    int rc = decrypt(text.substr(0, n));
    // Keeping 13 characters leaves a full header with an empty payload, already CRY_ERR_AUTH;
    // keeping 12 loses the second colon and is CRY_ERR_FORMAT.
    if (n >= headerLength) {
      EXPECT_EQ(rc, CRY_ERR_AUTH) << "kept " << n;
    } else {
      EXPECT_EQ(rc, CRY_ERR_FORMAT) << "kept " << n;
    }
  }
  EXPECT_EQ(decrypt(text + "A"), CRY_ERR_AUTH) << "an added character is no better";
}

TEST_F(CryptoText, HeaderIsBoundToThePayload) {
  ASSERT_EQ(CRY_CreateKey("other", nullptr), CRY_OK);
  const std::string text = encrypt("bound");
  const std::string payload = text.substr(strlen(kHeader));
  /* The other key exists, so only the binding can refuse this. */
  EXPECT_EQ(decrypt("QXC1:other:" + payload), CRY_ERR_AUTH);
  EXPECT_EQ(decrypt("QXC2:default:" + payload), CRY_ERR_FORMAT);
  EXPECT_EQ(decrypt("qxc1:default:" + payload), CRY_ERR_FORMAT);
}

TEST_F(CryptoText, GarbageIsAFormatError) {
  const std::string good = encrypt("x");
  const std::string payload = good.substr(strlen(kHeader));
  // The "+" and NUL cases replace the payload character at index 4 and keep the length, so the
  // character itself is refused. They are std::string so that the NUL does not cut the text short.
  const std::string cases[] = {
      "",
      "hello",
      "QXC1",
      "QXC1:",
      "QXC1:default",
      "QXC1::" + payload,
      "QXC1:bad/name:" + payload,
      "QXC1:" + std::string(CRY_KEY_NAME_MAX + 1, 'k') + ":" + payload,
      "QXC1:default:" + payload + "\n",
      "QXC1:default:" + payload + "=",
      "QXC1:default:" + payload.substr(0, 4) + "+" + payload.substr(5),
      "QXC1:default:" + payload.substr(0, 4) + std::string(1, '\0') + payload.substr(5),
      " QXC1:default:" + payload,
  };
  for (const std::string &c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(decrypt(c), CRY_ERR_FORMAT);
  }
}

TEST_F(CryptoText, ForeignKeyStoreCannotDecrypt) {
  const std::string text = encrypt("for this store only");
  useStore(root_ + "/elsewhere");
  // The new store has a key of the same name but with other random contents, so the code is
  // CRY_ERR_AUTH and not CRY_ERR_NO_KEY.
  ASSERT_EQ(CRY_CreateKey("default", nullptr), CRY_OK);
  EXPECT_EQ(decrypt(text), CRY_ERR_AUTH);
}

TEST_F(CryptoText, MovedKeyDecryptsElsewhere) {
  const std::string text = encrypt("travelling value");
  // Must be read before useStore, after which keyFile points into the new store.
  const std::string keyText = cryptotest::readFile(keyFile("default"));
  useStore(root_ + "/second-machine");
  ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
  cryptotest::writeFile(keyFile("default"), keyText, 0600);
  std::string back;
  ASSERT_EQ(decrypt(text, &back), CRY_OK);
  EXPECT_EQ(back, "travelling value");
}

TEST_F(CryptoText, MissingKeyIsReported) {
  char *out = nullptr;
  int outLen = 0;
  EXPECT_EQ(CRY_Encrypt("v", 1, &out, &outLen, "absent", "default"), CRY_ERR_NO_KEY);
  EXPECT_EQ(out, nullptr);
  const std::string text = encrypt("v");
  // A genuine payload under another name keeps the text well formed, so the absent key is what
  // gets reported.
  EXPECT_EQ(decrypt("QXC1:absent:" + text.substr(strlen(kHeader))), CRY_ERR_NO_KEY);
  // This directory does not exist; a missing store gives the same code as a missing key.
  useStore(root_ + "/never-created");
  EXPECT_EQ(decrypt(text), CRY_ERR_NO_KEY);
}

}  // namespace
