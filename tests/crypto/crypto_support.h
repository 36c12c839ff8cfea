/*
** crypto_support.h - helpers for the crypto tests: a scratch key store that
** QEX_KEYSTORE points at (never the real home), and file helpers.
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

/* A scratch directory with a key store below it, holding the "default" key. */
class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = makeTempDir();
    ASSERT_FALSE(root_.empty());
    useStore(root_ + "/keys");
    int created = 0;
    ASSERT_EQ(CRY_CreateKey("default", &created), CRY_OK);
    ASSERT_EQ(created, 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  /* Points QEX_KEYSTORE at dir for the rest of the test. */
  void useStore(const std::string &dir) {
    store_ = dir;
    env_.reset();
    env_.emplace("QEX_KEYSTORE", dir.c_str());
  }

  std::string keyFile(const std::string &name) const { return store_ + "/" + name + ".key"; }

  /* Encrypts with the default key and mode; fails the test on error. */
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
  std::optional<ScopedEnv> env_;
};

}  // namespace cryptotest

#endif /* CRYPTO_SUPPORT_H */
