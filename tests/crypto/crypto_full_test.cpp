/*
** crypto_full_test.cpp - the key store on a full disk: a write that finds
** no room keeps every key file as it was and leaves nothing half-written.
**
** This program defines write() itself; the crypto library's calls to it
** land here, so a test can make the disk full at the store's one write
** boundary.  Unarmed, it is the system call.
*/
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto_support.h"

namespace {

/* Bytes the disk still takes while armed; then errno as set. */
bool g_armed = false;
size_t g_room = 0;
int g_error = ENOSPC;

std::vector<std::string> filesIn(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

/* The C library's own names for the parameters, as its declaration has them. */
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" ssize_t write(int __fd, const void *__buf, size_t __n) {
  const int fd = __fd;
  const void *bytes = __buf;
  size_t count = __n;
  if (g_armed) {
    if (g_room == 0) {
      errno = g_error;
      return -1;
    }
    if (count > g_room) count = g_room;
    g_room -= count;
  }
  return syscall(SYS_write, fd, bytes, count);
}

namespace {

using cryptotest::KeyStoreTest;

TEST_F(KeyStoreTest, AFullDiskKeepsEveryKeyFileAsItWas) {
  const std::string pairs = store_ + "/pairs";
  const std::string sealed = encrypt("kept secret");
  const std::vector<std::string> before = filesIn(pairs);
  const struct {
    const char *name;
    size_t room;
    int error;
  } cases[] = {
      {"no room at all", 0, ENOSPC},
      {"room for a few bytes", 16, ENOSPC},
      {"over the quota", 0, EDQUOT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
    g_room = c.room;
    g_error = c.error;
    g_armed = true;
    errno = 0;
    const int rc = CRY_PairCreate(fingerprint, sizeof fingerprint);
    const int cause = errno;
    g_armed = false;
    EXPECT_EQ(rc, CRY_ERR_IO);
    EXPECT_EQ(cause, c.error) << "the host words its line from errno";
    EXPECT_EQ(filesIn(pairs), before);
    char active[CRY_FINGERPRINT_SIZE] = {0};
    ASSERT_EQ(CRY_PairActive(nullptr, 0, active, sizeof active), CRY_OK);
    EXPECT_EQ(std::string(active), fingerprint_);
    std::string plain;
    EXPECT_EQ(decrypt(sealed, &plain), CRY_OK);
    EXPECT_EQ(plain, "kept secret");
  }
  /* With room again a pair is made. */
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  EXPECT_EQ(CRY_PairCreate(fingerprint, sizeof fingerprint), CRY_OK);
  EXPECT_NE(filesIn(pairs), before);
}

}  // namespace
