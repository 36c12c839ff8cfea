/*
** crypto_support.h - helpers for the crypto tests: a scratch key store that
** QEX_KEYSTORE points at (never the real home), a text of the older
** secret-key form with its key, and file helpers.
*/
#ifndef CRYPTO_SUPPORT_H
#define CRYPTO_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cry.h"

namespace cryptotest {

/* Sets an environment variable for one scope and puts the old value back. */
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    if (old != nullptr) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string makeTempDir() {
  const char *base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/qexcry-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const std::string &text, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

/* A key file and texts written by the secret-key form's own writer before
** sealing replaced it: what stores in use hold. */
constexpr char kLegacyKeyHex[] = "8e68d9f967b5612d630b26a4cddbece4425af882e62d6eb5ecdf2a082a1766f8";
constexpr char kLegacyPlain[] = "old secret";
constexpr char kLegacyText[] =
    "QXC1:default:YF1vdz-IJJ1jgLGYUYJ4V5hPcP3N8wS_NmESZDfhywrOiM3_IGnhLIIwhIJdrLjOQAs";
constexpr char kLegacyEmptyText[] = "QXC1:default:HECpBNrnDHeu5WzboXyK72WfbNN9kwi4LT1FmuqS3WKVjNl-BtCRAA";
constexpr char kLegacyHeader[] = "QXC1:default:";

/* The active pair's fingerprint, or "" when there is none. */
inline std::string activeFingerprint() {
  char fingerprint[CRY_FINGERPRINT_SIZE];
  return CRY_PairActive(nullptr, 0, fingerprint, sizeof fingerprint) == CRY_OK ? fingerprint : "";
}

inline std::string activePublicKey() {
  char publicKey[CRY_PUBLIC_KEY_TEXT_SIZE];
  return CRY_PairActive(publicKey, sizeof publicKey, nullptr, 0) == CRY_OK ? publicKey : "";
}

/* A scratch directory with a key store below it holding one key pair. */
class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CRY_SetRecipient(nullptr), CRY_OK);
    root_ = makeTempDir();
    ASSERT_FALSE(root_.empty());
    useStore(root_ + "/keys");
    char fingerprint[CRY_FINGERPRINT_SIZE];
    ASSERT_EQ(CRY_PairCreate(fingerprint, sizeof fingerprint), CRY_OK);
    fingerprint_ = fingerprint;
  }
  void TearDown() override {
    CRY_SetRecipient(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  /* Puts the older form's key into the store as "default". */
  void installLegacyKey(const std::string &extra = "") {
    writeFile(keyFile("default"), std::string(kLegacyKeyHex) + "\n" + extra, 0600);
  }

  std::string pairFile(const std::string &fingerprint) const {
    return store_ + "/pairs/" + fingerprint + ".pair";
  }

  /* The text's form up to its payload, for the store's active pair. */
  std::string sealedHeader() const { return "QXS1." + fingerprint_ + "."; }

  /* Points QEX_KEYSTORE at dir for the rest of the test. */
  void useStore(const std::string &dir) {
    store_ = dir;
    env_.reset();
    env_.emplace("QEX_KEYSTORE", dir.c_str());
  }

  std::string keyFile(const std::string &name) const { return store_ + "/" + name + ".key"; }

  /* Seals with the default key name and mode; fails the test on error. */
  std::string encrypt(const std::string &plain, const char *key = "default") {
    char *out = nullptr;
    int outLen = -1;
    int rc = CRY_Encrypt(plain.data(), static_cast<int>(plain.size()), &out, &outLen, key, "default");
    EXPECT_EQ(rc, CRY_OK);
    if (rc != CRY_OK || out == nullptr) return std::string();
    std::string text(out, static_cast<size_t>(outLen));
    EXPECT_EQ(out[outLen], '\0') << "result must be NUL-terminated past its length";
    CRY_Free(out);
    return text;
  }

  /* Decrypts; returns the code and the value through plain. */
  int decrypt(const std::string &text, std::string *plain = nullptr) {
    char *out = nullptr;
    int outLen = -1;
    int rc = CRY_Decrypt(text.data(), static_cast<int>(text.size()), &out, &outLen);
    if (rc != CRY_OK) {
      EXPECT_EQ(out, nullptr) << "no buffer after a failure";
      EXPECT_EQ(outLen, 0);
      return rc;
    }
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return rc;
    EXPECT_EQ(out[outLen], '\0');
    if (plain != nullptr) plain->assign(out, static_cast<size_t>(outLen));
    CRY_Free(out);
    return rc;
  }

  std::string root_;
  std::string store_;
  std::string fingerprint_; /* of the pair SetUp made */
  std::optional<ScopedEnv> env_;
};

}  // namespace cryptotest

#endif /* CRYPTO_SUPPORT_H */
