/*
** crystore.cpp - the key store.
**
** Store: QEX_KEYSTORE, else $XDG_CONFIG_HOME/qex/keys, else
** $HOME/.config/qex/keys.  Secret key file: <store>/<name>.key (see
** crykeyfile.h for its text).  Key pairs live in <store>/pairs.  Every
** directory and file must belong to us and be closed to group and others;
** we never follow a symbolic link to any of them, and every file is written
** whole under a temporary name before it gets its own.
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
#include "crykeyfile.h"

namespace qexcry {
namespace {

constexpr const char kStoreVariable[] = "QEX_KEYSTORE";
constexpr const char kConfigVariable[] = "XDG_CONFIG_HOME";
constexpr const char kHomeVariable[] = "HOME";
constexpr const char kConfigSuffix[] = "/qex/keys";
constexpr const char kHomeSuffix[] = "/.config/qex/keys";
constexpr const char kKeySuffix[] = ".key";
constexpr mode_t kStoreMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kOthersBits = 0077;
constexpr size_t kKeyFileNameMax = CRY_KEY_NAME_MAX + sizeof kKeySuffix;
/* A file being written is named <name>.new-<random hex>. */
constexpr char kTemporarySuffix[] = ".new-";
constexpr size_t kTemporaryRandomBytes = 8;
constexpr size_t kFileNameMax = 128;
constexpr size_t kTemporaryNameMax =
    kFileNameMax + sizeof kTemporarySuffix + 2 * kTemporaryRandomBytes;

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

/* Checks an open directory of the store; closes it when it is refused. */
int acceptDirectory(int fd, int *dirFd) {
  struct stat st;
  int rc = fstat(fd, &st) != 0 ? CRY_ERR_NO_KEY : checkOwnerOnly(st);
  if (rc != CRY_OK) {
    close(fd);
    return rc;
  }
  *dirFd = fd;
  return CRY_OK;
}

int openFailure() {
  if (errno == ELOOP || errno == ENOTDIR) return CRY_ERR_KEY_PERMS;
  return CRY_ERR_NO_KEY;
}

/* Opens the store directory without following a link; checks its mode. */
int openStoreAt(const char *dir, int *dirFd) {
  *dirFd = -1;
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return openFailure();
  return acceptDirectory(fd, dirFd);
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

int readOpenFile(int fd, StoreFile *file) {
  struct stat st;
  if (fstat(fd, &st) != 0) return CRY_ERR_NO_KEY;
  if (!S_ISREG(st.st_mode)) return CRY_ERR_KEY_PERMS;
  int rc = checkOwnerOnly(st);
  if (rc != CRY_OK) return rc;
  if (st.st_size > static_cast<off_t>(kStoreFileMax)) return CRY_ERR_KEY_BAD;
  ssize_t n = readAll(fd, file->text, kStoreFileMax + 1);
  if (n < 0) return CRY_ERR_NO_KEY;
  if (static_cast<size_t>(n) > kStoreFileMax) return CRY_ERR_KEY_BAD; /* grew since fstat */
  file->length = static_cast<size_t>(n);
  file->text[file->length] = '\0';
  file->modified = st.st_mtime;
  return CRY_OK;
}

/* A name of our own beside the file, for writing it before it is shown. */
bool temporaryName(const char *fileName, char *buf, size_t cap) {
  unsigned char raw[kTemporaryRandomBytes];
  char hex[2 * kTemporaryRandomBytes + 1];
  randombytes_buf(raw, sizeof raw);
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  int n = snprintf(buf, cap, "%s%s%s", fileName, kTemporarySuffix, hex);
  return n >= 0 && static_cast<size_t>(n) < cap;
}

/* Keeps the key that is already there, but only if it is usable; one
** without its check line gets it now. */
int checkExistingKey(int dirFd, const char *fileName) {
  StoreFile file;
  int rc = readStoreFile(dirFd, fileName, &file);
  KeyFileText parsed;
  if (rc == CRY_OK) rc = parseKeyFile(file.text, file.length, KeyKind::SECRET, &parsed);
  if (rc == CRY_OK && !parsed.hasCheck) rc = rewriteKeyFile(dirFd, fileName, parsed, KeyKind::SECRET);
  sodium_memzero(&file, sizeof file);
  sodium_memzero(&parsed, sizeof parsed);
  return rc;
}

int writeNewKey(int dirFd, const char *fileName, int *created) {
  KeyFileText fresh;
  randombytes_buf(fresh.key, sizeof fresh.key);
  fresh.hasCheck = false;
  fresh.created = 0;
  char text[kStoreFileMax];
  size_t length = 0;
  int rc = formatKeyFile(fresh, KeyKind::SECRET, text, sizeof text, &length);
  bool existed = false;
  if (rc == CRY_OK) rc = writeStoreFile(dirFd, fileName, text, length, false, &existed);
  sodium_memzero(&fresh, sizeof fresh);
  sodium_memzero(text, sizeof text);
  /* Another host got there first: its key is the one, if it is sound. */
  if (existed) return checkExistingKey(dirFd, fileName);
  if (rc == CRY_OK && created != nullptr) *created = 1;
  return rc;
}

int createKeyAt(int dirFd, const char *fileName, int *created) {
  struct stat st;
  if (fstatat(dirFd, fileName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return checkExistingKey(dirFd, fileName);
  }
  if (errno != ENOENT) return CRY_ERR_IO;
  return writeNewKey(dirFd, fileName, created);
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

int storeDir(char *buf, size_t cap) {
  if (buf == nullptr || cap == 0) return CRY_ERR_ARGUMENT;
  buf[0] = '\0';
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

int keyPath(const char *name, char *buf, size_t cap) {
  if (buf == nullptr || cap == 0) return CRY_ERR_ARGUMENT;
  buf[0] = '\0';
  char fileName[kKeyFileNameMax];
  char dir[kPathMax];
  int rc = keyFileName(name, fileName, sizeof fileName);
  if (rc == CRY_OK) rc = storeDir(dir, sizeof dir);
  if (rc != CRY_OK) return rc;
  int n = snprintf(buf, cap, "%s/%s", dir, fileName);
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    buf[0] = '\0';
    return CRY_ERR_ARGUMENT;
  }
  return CRY_OK;
}

int openStore(bool create, int *dirFd) {
  if (dirFd == nullptr) return CRY_ERR_ARGUMENT;
  *dirFd = -1;
  char dir[kPathMax];
  int rc = storeDir(dir, sizeof dir);
  if (rc == CRY_OK && create) rc = makeStore(dir);
  if (rc != CRY_OK) return rc;
  return openStoreAt(dir, dirFd);
}

int openPairDir(bool create, int *dirFd) {
  if (dirFd == nullptr) return CRY_ERR_ARGUMENT;
  *dirFd = -1;
  int storeFd = -1;
  int rc = openStore(create, &storeFd);
  if (rc != CRY_OK) return rc;
  if (create && mkdirat(storeFd, kPairDirName, kStoreMode) != 0 && errno != EEXIST) {
    close(storeFd);
    return CRY_ERR_IO;
  }
  int fd = openat(storeFd, kPairDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  rc = fd < 0 ? openFailure() : acceptDirectory(fd, dirFd);
  close(storeFd);
  return rc;
}

int readStoreFile(int dirFd, const char *fileName, StoreFile *file) {
  if (fileName == nullptr || file == nullptr) return CRY_ERR_ARGUMENT;
  file->length = 0;
  file->text[0] = '\0';
  /* O_NONBLOCK: a planted FIFO must not hang us before fstat refuses it. */
  int fd = openat(dirFd, fileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ELOOP ? CRY_ERR_KEY_PERMS : CRY_ERR_NO_KEY;
  int rc = readOpenFile(fd, file);
  close(fd);
  return rc;
}

int writeStoreFile(int dirFd, const char *fileName, const char *text, size_t length, bool replace,
                   bool *existed) {
  if (existed != nullptr) *existed = false;
  if (fileName == nullptr || text == nullptr || strlen(fileName) >= kFileNameMax) {
    return CRY_ERR_ARGUMENT;
  }
  char temporary[kTemporaryNameMax];
  if (!temporaryName(fileName, temporary, sizeof temporary)) return CRY_ERR_ARGUMENT;
  int fd = openat(dirFd, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  kFileMode);
  if (fd < 0) return CRY_ERR_IO;
  int rc = fchmod(fd, kFileMode) == 0 && writeAll(fd, text, length) && fsync(fd) == 0 ? CRY_OK
                                                                                       : CRY_ERR_IO;
  if (close(fd) != 0 && rc == CRY_OK) rc = CRY_ERR_IO;
  if (rc == CRY_OK && replace) {
    /* rename takes the place of the old file in one step. */
    if (renameat(dirFd, temporary, dirFd, fileName) != 0) rc = CRY_ERR_IO;
    if (rc == CRY_OK) return CRY_OK;
  } else if (rc == CRY_OK && linkat(dirFd, temporary, dirFd, fileName, 0) != 0) {
    /* link, unlike rename, fails when another host got there first. */
    if (errno == EEXIST && existed != nullptr) *existed = true;
    rc = CRY_ERR_IO;
  }
  unlinkat(dirFd, temporary, 0);
  return rc;
}

int loadKey(const char *name, unsigned char key[kKeyBytes]) {
  if (key == nullptr) return CRY_ERR_ARGUMENT;
  char fileName[kKeyFileNameMax];
  int rc = keyFileName(name, fileName, sizeof fileName);
  int dirFd = -1;
  if (rc == CRY_OK) rc = openStore(false, &dirFd);
  if (rc != CRY_OK) return rc;
  StoreFile file;
  KeyFileText parsed;
  rc = readStoreFile(dirFd, fileName, &file);
  close(dirFd);
  if (rc == CRY_OK) rc = parseKeyFile(file.text, file.length, KeyKind::SECRET, &parsed);
  if (rc == CRY_OK) memcpy(key, parsed.key, kKeyBytes);
  sodium_memzero(&file, sizeof file);
  sodium_memzero(&parsed, sizeof parsed);
  if (rc != CRY_OK) sodium_memzero(key, kKeyBytes);
  return rc;
}

int createKey(const char *name, int *created) {
  if (created != nullptr) *created = 0;
  char fileName[kKeyFileNameMax];
  int rc = keyFileName(name, fileName, sizeof fileName);
  int dirFd = -1;
  if (rc == CRY_OK) rc = openStore(true, &dirFd);
  if (rc != CRY_OK) return rc;
  rc = createKeyAt(dirFd, fileName, created);
  close(dirFd);
  return rc;
}

}  // namespace qexcry
