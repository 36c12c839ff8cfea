/*
** crystore.cpp - the key store.
**
** Store: QEX_KEYSTORE, else $XDG_CONFIG_HOME/qex/keys, else
** $HOME/.config/qex/keys.  Key file: <store>/<name>.key with the key as 64
** hex digits and a newline.  Both must belong to us and be closed to group
** and others; we never follow a symbolic link to either.
*/
#include "crystore.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cry.h"

namespace qexcry {
namespace {

constexpr const char kStoreVariable[] = "QEX_KEYSTORE";
constexpr const char kConfigVariable[] = "XDG_CONFIG_HOME";
constexpr const char kHomeVariable[] = "HOME";
constexpr const char kConfigSuffix[] = "/qex/keys";
constexpr const char kHomeSuffix[] = "/.config/qex/keys";
constexpr const char kKeySuffix[] = ".key";
constexpr mode_t kStoreMode = 0700;
constexpr mode_t kKeyMode = 0600;
constexpr mode_t kOthersBits = 0077;
constexpr size_t kKeyHexLength = kKeyBytes * 2;
/* Room for the hex digits and a little trailing white space. */
constexpr size_t kKeyFileMax = kKeyHexLength + 16;
constexpr size_t kKeyFileNameMax = CRY_KEY_NAME_MAX + sizeof kKeySuffix;
/* A key being written is named <name>.key.new-<random hex>. */
constexpr char kTemporarySuffix[] = ".new-";
constexpr size_t kTemporaryRandomBytes = 8;
constexpr size_t kTemporaryNameMax =
    kKeyFileNameMax + sizeof kTemporarySuffix + 2 * kTemporaryRandomBytes;

bool keyNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

/* Joins two texts into buf; false when they do not fit. */
bool join(char *buf, size_t cap, const char *a, const char *b) {
  int n = snprintf(buf, cap, "%s%s", a, b);
  return n >= 0 && static_cast<size_t>(n) < cap;
}

bool nonEmpty(const char *s) { return s != nullptr && s[0] != '\0'; }

bool absolute(const char *s) { return nonEmpty(s) && s[0] == '/'; }

/* HOME when it is an absolute path, else the user's passwd entry, as the
** server finds its database. */
const char *homeDir() {
  const char *home = getenv(kHomeVariable);
  if (absolute(home)) return home;
  const struct passwd *pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_dir : nullptr;
}

int storeDir(char *buf, size_t cap) {
  const char *store = getenv(kStoreVariable);
  /* A relative store would move with the working directory. */
  if (nonEmpty(store) && !absolute(store)) return CRY_ERR_STORE_PATH;
  if (nonEmpty(store)) return join(buf, cap, store, "") ? CRY_OK : CRY_ERR_ARGUMENT;
  const char *config = getenv(kConfigVariable);
  /* Relative XDG values are to be ignored. */
  if (absolute(config)) return join(buf, cap, config, kConfigSuffix) ? CRY_OK : CRY_ERR_ARGUMENT;
  const char *home = homeDir();
  if (!nonEmpty(home)) return CRY_ERR_NO_KEY;
  if (!absolute(home)) return CRY_ERR_STORE_PATH;
  return join(buf, cap, home, kHomeSuffix) ? CRY_OK : CRY_ERR_ARGUMENT;
}

int keyFileName(const char *name, char *buf, size_t cap) {
  if (!validKeyName(name)) return CRY_ERR_ARGUMENT;
  return join(buf, cap, name, kKeySuffix) ? CRY_OK : CRY_ERR_ARGUMENT;
}

/* Owner-only and ours: anything else may have been read or planted. */
int checkOwnerOnly(const struct stat &st) {
  if ((st.st_mode & kOthersBits) != 0) return CRY_ERR_KEY_PERMS;
  if (st.st_uid != geteuid()) return CRY_ERR_KEY_PERMS;
  return CRY_OK;
}

void closeQuietly(int fd) {
  if (fd >= 0) close(fd);
}

/* Opens the store directory without following a link; checks its mode. */
int openStore(const char *dir, int *dirFd) {
  *dirFd = -1;
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return CRY_ERR_KEY_PERMS;
    return CRY_ERR_NO_KEY;
  }
  struct stat st;
  int rc = fstat(fd, &st) != 0 ? CRY_ERR_NO_KEY : checkOwnerOnly(st);
  if (rc != CRY_OK) {
    close(fd);
    return rc;
  }
  *dirFd = fd;
  return CRY_OK;
}

/* The key's file name and the store directory it lives in. */
int locateKey(const char *name, char *fileName, size_t fileNameCap, char *dir, size_t dirCap) {
  int rc = keyFileName(name, fileName, fileNameCap);
  if (rc != CRY_OK) return rc;
  return storeDir(dir, dirCap);
}

int openStoreFor(const char *name, char *fileName, size_t fileNameCap, int *dirFd) {
  char dir[kPathMax];
  int rc = locateKey(name, fileName, fileNameCap, dir, sizeof dir);
  if (rc != CRY_OK) return rc;
  return openStore(dir, dirFd);
}

/* Reads at most cap bytes; returns the count or -1. */
ssize_t readAll(int fd, char *buf, size_t cap) {
  size_t done = 0;
  while (done < cap) {
    ssize_t n = read(fd, buf + done, cap - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool isSpace(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

int parseKeyText(char *text, size_t length, unsigned char key[kKeyBytes]) {
  while (length > 0 && isSpace(text[length - 1])) --length;
  if (length != kKeyHexLength) return CRY_ERR_KEY_BAD;
  size_t binLength = 0;
  const char *end = nullptr;
  if (sodium_hex2bin(key, kKeyBytes, text, length, nullptr, &binLength, &end) != 0 ||
      binLength != kKeyBytes || end != text + length) {
    return CRY_ERR_KEY_BAD;
  }
  return CRY_OK;
}

int readKeyFile(int fd, unsigned char key[kKeyBytes]) {
  struct stat st;
  if (fstat(fd, &st) != 0) return CRY_ERR_NO_KEY;
  if (!S_ISREG(st.st_mode)) return CRY_ERR_KEY_PERMS;
  int rc = checkOwnerOnly(st);
  if (rc != CRY_OK) return rc;
  if (st.st_size > static_cast<off_t>(kKeyFileMax)) return CRY_ERR_KEY_BAD;
  char text[kKeyFileMax + 1];
  ssize_t n = readAll(fd, text, sizeof text);
  if (n < 0) {
    rc = CRY_ERR_NO_KEY;
  } else if (static_cast<size_t>(n) > kKeyFileMax) {
    rc = CRY_ERR_KEY_BAD; /* grew since fstat */
  } else {
    rc = parseKeyText(text, static_cast<size_t>(n), key);
  }
  sodium_memzero(text, sizeof text);
  return rc;
}

int loadKeyAt(int dirFd, const char *fileName, unsigned char key[kKeyBytes]) {
  /* O_NONBLOCK: a planted FIFO must not hang us before fstat refuses it. */
  int fd = openat(dirFd, fileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ELOOP ? CRY_ERR_KEY_PERMS : CRY_ERR_NO_KEY;
  int rc = readKeyFile(fd, key);
  close(fd);
  return rc;
}

/* mkdir -p with owner-only modes for what we create; existing parents are left as they are. */
int makeStore(const char *dir) {
  char path[kPathMax];
  if (!join(path, sizeof path, dir, "")) return CRY_ERR_ARGUMENT;
  size_t length = strlen(path);
  for (size_t i = 1; i <= length; ++i) {
    if (path[i] != '/' && path[i] != '\0') continue;
    char saved = path[i];
    path[i] = '\0';
    if (mkdir(path, kStoreMode) != 0 && errno != EEXIST) return CRY_ERR_IO;
    path[i] = saved;
  }
  return CRY_OK;
}

bool writeAll(int fd, const char *buf, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, buf + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int writeNewKey(int fd) {
  unsigned char key[kKeyBytes];
  char hex[kKeyHexLength + 2]; /* digits, newline, NUL */
  randombytes_buf(key, sizeof key);
  sodium_bin2hex(hex, sizeof hex, key, sizeof key);
  hex[kKeyHexLength] = '\n';
  bool ok = fchmod(fd, kKeyMode) == 0 && writeAll(fd, hex, kKeyHexLength + 1) && fsync(fd) == 0;
  sodium_memzero(key, sizeof key);
  sodium_memzero(hex, sizeof hex);
  return ok ? CRY_OK : CRY_ERR_IO;
}

/* Keeps the key that is already there, but only if it is usable. */
int checkExistingKey(int dirFd, const char *fileName) {
  unsigned char key[kKeyBytes];
  int rc = loadKeyAt(dirFd, fileName, key);
  sodium_memzero(key, sizeof key);
  return rc;
}

/* A name of our own beside the key file, for writing it before it is shown. */
bool temporaryName(const char *fileName, char *buf, size_t cap) {
  unsigned char raw[kTemporaryRandomBytes];
  char hex[2 * kTemporaryRandomBytes + 1];
  randombytes_buf(raw, sizeof raw);
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  int n = snprintf(buf, cap, "%s%s%s", fileName, kTemporarySuffix, hex);
  return n >= 0 && static_cast<size_t>(n) < cap;
}

/* The key is written whole under a temporary name and then linked to its
** own, which fails when another host got there first: no host ever reads a
** key file that is still being written. */
int createKeyAt(int dirFd, const char *fileName, int *created) {
  struct stat st;
  if (fstatat(dirFd, fileName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return checkExistingKey(dirFd, fileName);
  }
  if (errno != ENOENT) return CRY_ERR_IO;
  char temporary[kTemporaryNameMax];
  if (!temporaryName(fileName, temporary, sizeof temporary)) return CRY_ERR_ARGUMENT;
  int fd = openat(dirFd, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  kKeyMode);
  if (fd < 0) return CRY_ERR_IO;
  int rc = writeNewKey(fd);
  if (close(fd) != 0 && rc == CRY_OK) rc = CRY_ERR_IO;
  if (rc == CRY_OK && linkat(dirFd, temporary, dirFd, fileName, 0) != 0) {
    rc = errno == EEXIST ? checkExistingKey(dirFd, fileName) : CRY_ERR_IO;
  } else if (rc == CRY_OK && created != nullptr) {
    *created = 1;
  }
  unlinkat(dirFd, temporary, 0);
  return rc;
}

}  // namespace

bool validKeyName(const char *name, size_t length) {
  if (name == nullptr || length == 0 || length > CRY_KEY_NAME_MAX) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!keyNameChar(name[i])) return false;
  }
  return true;
}

bool validKeyName(const char *name) {
  if (name == nullptr) return false;
  return validKeyName(name, strnlen(name, CRY_KEY_NAME_MAX + 1));
}

int keyPath(const char *name, char *buf, size_t cap) {
  if (buf == nullptr || cap == 0) return CRY_ERR_ARGUMENT;
  buf[0] = '\0';
  char fileName[kKeyFileNameMax];
  char dir[kPathMax];
  int rc = locateKey(name, fileName, sizeof fileName, dir, sizeof dir);
  if (rc != CRY_OK) return rc;
  int n = snprintf(buf, cap, "%s/%s", dir, fileName);
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    buf[0] = '\0';
    return CRY_ERR_ARGUMENT;
  }
  return CRY_OK;
}

int loadKey(const char *name, unsigned char key[kKeyBytes]) {
  if (key == nullptr) return CRY_ERR_ARGUMENT;
  char fileName[kKeyFileNameMax];
  int dirFd = -1;
  int rc = openStoreFor(name, fileName, sizeof fileName, &dirFd);
  if (rc == CRY_OK) {
    rc = loadKeyAt(dirFd, fileName, key);
    closeQuietly(dirFd);
  }
  if (rc != CRY_OK) sodium_memzero(key, kKeyBytes);
  return rc;
}

int createKey(const char *name, int *created) {
  if (created != nullptr) *created = 0;
  char fileName[kKeyFileNameMax];
  char dir[kPathMax];
  int rc = locateKey(name, fileName, sizeof fileName, dir, sizeof dir);
  if (rc != CRY_OK) return rc;
  rc = makeStore(dir);
  if (rc != CRY_OK) return rc;
  int dirFd = -1;
  rc = openStore(dir, &dirFd);
  if (rc != CRY_OK) return rc;
  rc = createKeyAt(dirFd, fileName, created);
  close(dirFd);
  return rc;
}

}  // namespace qexcry
