/*
** srvbackup.cpp - writing backups of the database and the key store.
*/
#include "srvbackup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "cry.h"
#include "srvlimits.h"
#include "srvschema.h"

namespace qexsrv {

namespace {

// Copies the server's live database and its key store into one owner-only directory, and picks a
// name for the backup a reset makes. backupState creates the folders, refuses a directory that
// already holds either part, then runs copyDatabase and, only once that succeeds, copyKeyStore.
// Steps that fail return false with a reason in the error string, which ends the run. Output files
// are opened with O_EXCL, so an existing one is not overwritten.
constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;
/* A key store holds a few small files; anything past these is not one. */
constexpr size_t kMaxKeyFiles = 1024;
constexpr off_t kMaxKeyFileBytes = 64 * 1024;
constexpr int kMaxBackupNameTries = 100;
constexpr size_t kStampBytes = 32;
constexpr const char *kProbeKey = "default";
constexpr const char *kPairFolder = "pairs";

bool fail(std::string *error, const std::string &why) {
  if (error != nullptr) *error = why;
  return false;
}

// Must be called before anything else can change errno, because the text is taken from its current
// value.
bool failErrno(std::string *error, const std::string &what) {
  return fail(error, what + ": " + strerror(errno));
}

// lstat does not follow links, so even a dangling link counts as taken.
bool exists(const std::string &path) {
  struct stat sb;
  return lstat(path.c_str(), &sb) == 0;
}

bool makeDir(const std::string &path, std::string *error) {
  // EEXIST is also returned for a file or a link, so the type is checked; with lstat, a link to a
  // directory is refused too.
  if (mkdir(path.c_str(), kPrivateDir) == 0 || errno == EEXIST) {
    struct stat sb;
    if (lstat(path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
      return fail(error, path + " is not a directory");
    return true;
  }
  return failErrno(error, "cannot create " + path);
}

struct CloseFd {
  void operator()(const int *fd) const {
    if (fd != nullptr && *fd >= 0) close(*fd);
  }
};

// A write may take fewer bytes than asked, so pointer and count move on by what was written. EINTR
// retries; a zero result fails rather than looping forever.
bool writeAll(int fd, const char *data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

/* One regular file, never through a link, into a new owner-only file. */
bool copyKeyFile(const std::string &from, const std::string &to, std::string *error) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return failErrno(error, "cannot read " + from);
  // The guard holds the address of the local descriptor, so that variable must be declared first
  // and outlive it.
  std::unique_ptr<int, CloseFd> inGuard(&in);
  struct stat sb;
  // Checked on the open descriptor, so the answer concerns the very file being read. 65536 bytes
  // pass, 65537 do not.
  if (fstat(in, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size > kMaxKeyFileBytes)
    return fail(error, from + " is not a key file");
  std::string bytes(static_cast<size_t>(sb.st_size), '\0');
  if (sb.st_size > 0 && read(in, &bytes[0], bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return failErrno(error, "cannot read " + from);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
  if (out < 0) return failErrno(error, "cannot create " + to);
  std::unique_ptr<int, CloseFd> outGuard(&out);
  const bool ok = writeAll(out, bytes.data(), bytes.size()) && fsync(out) == 0;
  explicit_bzero(&bytes[0], bytes.size());
  return ok || failErrno(error, "cannot write " + to);
}

bool copyKeyStore(const std::string &store, const std::string &to, std::string *error) {
  if (!makeDir(to, error)) return false;
  DIR *d = opendir(store.c_str());
  // The target folder was made above, so a missing store succeeds and leaves it empty.
  if (d == nullptr) return errno == ENOENT || failErrno(error, "cannot read " + store);
  std::unique_ptr<DIR, int (*)(DIR *)> guard(d, closedir);
  size_t copied = 0;
  while (struct dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat sb;
    const std::string from = store + "/" + name;
    if (lstat(from.c_str(), &sb) != 0) continue;
    /* The key pairs keep a folder of their own. */
    if (S_ISDIR(sb.st_mode) && name == kPairFolder) {
      if (!copyKeyStore(from, to + "/" + name, error)) return false;
      continue;
    }
    if (!S_ISREG(sb.st_mode)) continue;
    // The count is per folder, as the recursion starts its own: 1024 files pass, the next one
    // fails.
    if (++copied > kMaxKeyFiles) return fail(error, store + " holds too many files");
    if (!copyKeyFile(from, to + "/" + name, error)) return false;
  }
  return true;
}

/* The state file, read in one snapshot: writers that come meanwhile wait
** for nothing, and the copy holds every commit before it began. */
bool copyDatabase(ServerState &st, const std::string &to, std::string *error) {
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
  if (fd < 0) return failErrno(error, "cannot create " + to);
  // Created here only to fix the 0600 mode. It is closed before SQLite opens the file, because
  // closing a descriptor drops the process's POSIX locks on that file.
  close(fd);
  sqlite3 *dest = nullptr;
  if (sqlite3_open_v2(to.c_str(), &dest, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string why = dest != nullptr ? sqlite3_errmsg(dest) : "out of memory";
    sqlite3_close(dest);
    return fail(error, "cannot open " + to + ": " + why);
  }
  sqlite3_backup *b = sqlite3_backup_init(dest, "main", st.db, kStateSchema);
  // -1 copies all pages in one step, so only SQLITE_DONE means success. If init fails, its error
  // is on dest.
  int rc = b != nullptr ? sqlite3_backup_step(b, -1) : sqlite3_errcode(dest);
  if (b != nullptr) sqlite3_backup_finish(b);
  // The message belongs to dest, so it is copied before the close.
  std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(dest);
  /* Closing folds the copy's log, so the backup is this one file. */
  if (sqlite3_close(dest) != SQLITE_OK && why.empty()) why = "cannot close the copy";
  if (rc != SQLITE_DONE) return fail(error, "cannot copy the database: " + why);
  return why.empty() || fail(error, why);
}

// "a/b" gives "a", "/x" gives "/", and "x" gives ".".
std::string parentOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool keyStoreDir(std::string *dir, std::string *error) {
  char path[kMaxPathBytes];
  if (CRY_KeyPath(kProbeKey, path, sizeof path) != CRY_OK)
    return fail(error, "the key store cannot be found (QEX_KEYSTORE)");
  *dir = parentOf(path);
  return true;
}

bool backupState(ServerState &st, const std::string &dir, const std::string &keyStore,
                 std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  if (dir.empty() || dir.size() >= kMaxPathBytes) return fail(error, "bad backup directory");
  const std::string db = dir + "/" + kBackupDatabase, keys = dir + "/" + kBackupKeys;
  /* The folders above dir too: a reset's backups start their own. */
  for (size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    // For "/a/b/c" this makes "/a" and "/a/b" where missing. Existing parents may be links; only
    // dir itself must be a real directory.
    if (!exists(dir.substr(0, slash)) && !makeDir(dir.substr(0, slash), error)) return false;
  }
  if (!makeDir(dir, error)) return false;
  if (exists(db) || exists(keys)) return fail(error, dir + " already holds a backup");
  return copyDatabase(st, db, error) && copyKeyStore(keyStore, keys, error);
}

std::string resetBackupDir(const ServerState &st, long long now) {
  time_t t = static_cast<time_t>(now);
  struct tm tm;
  char stamp[kStampBytes] = "unknown";
  if (gmtime_r(&t, &tm) != nullptr) strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string base = parentOf(st.path) + "/backups/reset-" + stamp;
  std::string dir = base;
  // A taken base is tried as base-2 up to base-99; the last is returned even if taken. Nothing is
  // created here, so the name is not reserved.
  for (int i = 2; exists(dir) && i < kMaxBackupNameTries; ++i) dir = base + "-" + std::to_string(i);
  return dir;
}

}  // namespace qexsrv
