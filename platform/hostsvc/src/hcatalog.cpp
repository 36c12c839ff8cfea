/*
** hcatalog.cpp - finds, reads and caches the message catalogues.
**
** The directory is chosen afresh for each lookup (QEXH_SetCatalogDir, else
** QEX_MSG_DIR, else the directory that lies beside this library's own lib
** directory, in the build tree and in an install alike), and a cached catalogue is
** read again when its file changes, so an edited catalogue shows at once.
*/
#include "hcatalog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hexport.h"
#include "hxml.h"

#ifndef QEXH_MSG_DIR_FROM_LIB
#error "QEXH_MSG_DIR_FROM_LIB must name the catalogue directory relative to the library's"
#endif

namespace qexh {

namespace {

// Turns a catalogue file name and a message id into a message's text, severity and prefix.
// lookupMessage picks the directory, has catalogFor deliver the parsed catalogue and copies the
// message out. catalogFor compares the file with its cache entry and, when needed, runs readFile
// and then parseCatalog, where CatalogReader fills the catalogue from XML events. The directory
// override, the cache and the record of reported paths share one CatalogState; the public
// functions take its mutex, and the helpers that use the state rely on that. Failures travel up as
// CatalogStatus values.
constexpr size_t kMaxCatalogBytes = 1024u * 1024u;
constexpr int kMaxCatalogDepth = 8;
constexpr size_t kMaxCatalogMessages = 4096;
constexpr size_t kMaxMessageTextBytes = 2048;
constexpr size_t kMaxPrefixBytes = 8;
constexpr size_t kMaxCachedCatalogs = 8;
// Applies alike to a directory set by the host, to QEX_MSG_DIR and to the library's own path.
constexpr size_t kMaxDirBytes = 4096;

constexpr const char *kEnvDir = "QEX_MSG_DIR";

struct Catalog {
  // endMessage copies this into each message, so a CatalogMessage handed out needs nothing from
  // the cache.
  std::string prefix;
  std::map<std::string, CatalogMessage> messages;
};

struct CacheEntry {
  Catalog catalog;
  // Together with the next three fields this identifies the file version that was parsed.
  // Replacing the file by renaming another over it normally shows in the inode, and editing it in
  // place in the size or time.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {0, 0};
};

struct CatalogState {
  std::mutex mutex;
  bool hasOverride = false;
  // Has a meaning only while hasOverride is true.
  std::string overrideDir;
  // Keyed by the full path, so files of the same name in two directories do not stand in for each
  // other.
  std::map<std::string, CacheEntry> cache;
  std::set<std::string> reportedMissing; /* catalogue paths already warned about */
};

CatalogState &state() {
  // Built on first use, which the language makes thread-safe, so it is ready even for a call made
  // while other static objects are being set up.
  static CatalogState s;
  return s;
}

bool isIdText(const char *text, size_t maxBytes, bool mayBeEmpty) {
  // Looking one byte past the limit is enough to spot a text that is too long: with a limit of 8,
  // a 9-character text yields 9 and is refused.
  size_t len = strnlen(text, maxBytes + 1);
  if (len > maxBytes || (len == 0 && !mayBeEmpty)) return false;
  for (size_t i = 0; i < len; i++) {
    char c = text[i];
    // Spelled-out ranges keep the answer independent of the locale, unlike isalnum.
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

/* Catalogue texts may be wrapped over lines in the file; shown, they are
** one line with single blanks. */
std::string normaliseSpace(const char *text) {
  std::string out;
  bool pendingBlank = false;
  for (const char *p = text; *p != '\0'; p++) {
    bool blank = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
    if (blank) {
      // A blank is only noted here and written before the next visible character. Leading blanks
      // are dropped because out is still empty, trailing ones because nothing follows: "  Node\n
      // added " becomes "Node added".
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out.push_back(' ');
    pendingBlank = false;
    out.push_back(*p);
  }
  return out;
}

/* <directory of this library>/QEXH_MSG_DIR_FROM_LIB, or "" when the
** library cannot tell where it was loaded from. */
std::string besideLibraryDir() {
  Dl_info info;
  // Asking for the address of a function in this library makes dladdr name the library's file and
  // not the host program's.
  if (dladdr(reinterpret_cast<void *>(&besideLibraryDir), &info) == 0 ||
      info.dli_fname == nullptr || strnlen(info.dli_fname, kMaxDirBytes + 1) > kMaxDirBytes) {
    return std::string();
  }
  std::string dir(info.dli_fname);
  size_t slash = dir.rfind('/');
  // A bare file name says nothing about the directory, so the answer is "" and not a path relative
  // to the working directory.
  if (slash == std::string::npos) return std::string();
  // Keeps the slash, so the relative part can be appended directly: "/opt/q/lib/x.so" is cut to
  // "/opt/q/lib/".
  dir.resize(slash + 1);
  return dir + QEXH_MSG_DIR_FROM_LIB;
}

// The caller must hold the state's mutex, since another thread may be changing the override.
std::string currentDirLocked(const CatalogState &s) {
  if (s.hasOverride) return s.overrideDir;
  const char *env = getenv(kEnvDir);
  // An empty or overlong variable is passed over as if it were unset, and the library's own
  // directory is used.
  if (env != nullptr && env[0] != '\0' && strnlen(env, kMaxDirBytes + 1) <= kMaxDirBytes) {
    return env;
  }
  return besideLibraryDir();
}

std::string joinPath(const std::string &dir, const char *file) {
  std::string path = dir;
  // With "/m" and "/m/" alike the result is "/m/a.xml", so both spellings share one cache entry.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += file;
  return path;
}

CatalogStatus readFile(const std::string &path, std::string *content, struct stat *info) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? CatalogStatus::kMissing : CatalogStatus::kUnreadable;
  CatalogStatus status = CatalogStatus::kOk;
  // Checks the opened descriptor, not the path, so the answers belong to the very file that is
  // read. The test for a negative size must precede the cast, which would turn it into a huge
  // number.
  if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || info->st_size < 0 ||
      static_cast<size_t>(info->st_size) > kMaxCatalogBytes) {
    status = CatalogStatus::kUnreadable;
  }
  if (status == CatalogStatus::kOk) {
    content->resize(static_cast<size_t>(info->st_size));
    size_t done = 0;
    // read may deliver less than asked, so it is repeated until the size seen by fstat is reached.
    while (done < content->size()) {
      ssize_t n = read(fd, &(*content)[done], content->size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 means that the file became shorter after fstat; a partly read catalogue is
      // refused.
      if (n <= 0) {
        status = CatalogStatus::kUnreadable;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  close(fd);
  return status;
}

/* The value of the attribute of that name in no namespace; false when
** there is none. */
bool plainAttribute(int count, const XmlAttribute *attributes, const char *name,
                    std::string *value) {
  for (int i = 0; i < count; i++) {
    // An attribute with a namespace is skipped even if its local name fits. When nothing matches,
    // *value is left as it was.
    if (attributes[i].uri != nullptr || strcmp(attributes[i].localName, name) != 0) continue;
    value->assign(attributes[i].value);
    return true;
  }
  return false;
}

bool isPlainNamed(const char *localName, const char *uri, const char *name) {
  return uri == nullptr && strcmp(localName, name) == 0;
}

/* Builds the catalogue while the file is parsed: a catalog element that
** holds, besides blanks, comments and instructions, only message elements,
** each with an id, a severity and text alone. */
class CatalogReader : public XmlEvents {
 public:
  // Keeps only the pointer, so the catalogue must outlive the reader.
  explicit CatalogReader(Catalog *catalog) : catalog_(catalog) {}

  bool startElement(const char *localName, const char *uri, int attributeCount,
                    const XmlAttribute *attributes) override {
    // Counted before the tests, so the root element has depth 1 and its children depth 2.
    depth_++;
    if (depth_ == kCatalogDepth) return startCatalog(localName, uri, attributeCount, attributes);
    if (depth_ == kMessageDepth) return startMessage(localName, uri, attributeCount, attributes);
    // Reached for elements inside a message, which are refused because a message holds text alone.
    return false;
  }

  bool endElement() override {
    // The message is stored before the depth drops, as the depth is what tells that a message is
    // closing.
    const bool ok = depth_ != kMessageDepth || endMessage();
    depth_--;
    return ok;
  }

  bool characters(const char *text, int len) override {
    // Directly inside the catalog element only blanks between messages are accepted.
    if (depth_ == kCatalogDepth) return isBlankText(text, len);
    if (depth_ != kMessageDepth) return true;
    // Text can arrive in several pieces, so the limit covers the sum so far. It counts the bytes
    // as written in the file, before line breaks and indents are reduced.
    if (text_.size() + static_cast<size_t>(len) > kMaxMessageTextBytes) return false;
    text_.append(text, static_cast<size_t>(len));
    return true;
  }

 private:
  static constexpr int kCatalogDepth = 1;
  static constexpr int kMessageDepth = 2;

  bool startCatalog(const char *localName, const char *uri, int attributeCount,
                    const XmlAttribute *attributes) {
    if (!isPlainNamed(localName, uri, "catalog")) return false;
    std::string prefix;
    // The prefix may be left out, and the catalogue then keeps an empty one.
    if (!plainAttribute(attributeCount, attributes, "prefix", &prefix)) return true;
    if (!isIdText(prefix.c_str(), kMaxPrefixBytes, true)) return false;
    catalog_->prefix = prefix;
    return true;
  }

  bool startMessage(const char *localName, const char *uri, int attributeCount,
                    const XmlAttribute *attributes) {
    std::string severity;
    if (!isPlainNamed(localName, uri, "message") ||
        !plainAttribute(attributeCount, attributes, "id", &id_) ||
        !plainAttribute(attributeCount, attributes, "severity", &severity)) {
      return false;
    }
    // The length of severity has to be tested before strchr: for an empty value severity[0] is
    // NUL, which strchr would find at the end of "EIW".
    if (!isIdText(id_.c_str(), kMaxMessageIdBytes, false) || severity.size() != 1 ||
        strchr("EIW", severity[0]) == nullptr) {
      return false;
    }
    severity_ = severity[0];
    // Without this the text of the previous message would run on into this one.
    text_.clear();
    return true;
  }

  bool endMessage() {
    // Tested before storing, so 4096 messages are accepted and the next one makes the catalogue
    // unusable.
    if (catalog_->messages.size() >= kMaxCatalogMessages) return false;
    CatalogMessage message;
    message.prefix = catalog_->prefix;
    message.severity = severity_;
    message.text = normaliseSpace(text_.c_str());
    /* Two texts for one id would make the shown one a matter of chance. */
    return catalog_->messages.emplace(id_, std::move(message)).second;
  }

  Catalog *catalog_;
  int depth_ = 0;
  // Holds the id of the open message, together with severity_ and text_, from startMessage until
  // endMessage stores it.
  std::string id_;
  char severity_ = 'E';
  std::string text_;
};

CatalogStatus parseCatalog(const std::string &content, Catalog *catalog) {
  CatalogReader reader(catalog);
  XmlStatus xs = readXmlEvents(content.data(), content.size(), kMaxCatalogDepth, &reader);
  // Lack of memory is kept apart from a bad file, since it says nothing about the catalogue. After
  // either failure the catalogue may be partly filled and must be thrown away, as catalogFor does.
  if (xs == XmlStatus::kMemory) return CatalogStatus::kMemory;
  if (xs != XmlStatus::kOk) return CatalogStatus::kUnreadable;
  return CatalogStatus::kOk;
}

bool sameFile(const CacheEntry &entry, const struct stat &info) {
  return entry.device == info.st_dev && entry.inode == info.st_ino &&
         entry.size == info.st_size && entry.modified.tv_sec == info.st_mtim.tv_sec &&
         entry.modified.tv_nsec == info.st_mtim.tv_nsec;
}

/* The cached catalogue for path, read again if the file has changed. */
CatalogStatus catalogFor(CatalogState &s, const std::string &path, const Catalog **out) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    s.cache.erase(path);
    return errno == ENOENT ? CatalogStatus::kMissing : CatalogStatus::kUnreadable;
  }
  auto hit = s.cache.find(path);
  if (hit != s.cache.end() && sameFile(hit->second, info)) {
    *out = &hit->second.catalog;
    return CatalogStatus::kOk;
  }
  // The outdated entry goes before the new read, so if that fails the old texts are not shown in
  // its place.
  if (hit != s.cache.end()) s.cache.erase(hit);

  CacheEntry entry;
  std::string content;
  // readFile fills info again from the opened file. The entry below therefore records the version
  // that was parsed, even if the file was replaced after the stat above.
  CatalogStatus status = readFile(path, &content, &info);
  if (status == CatalogStatus::kOk) status = parseCatalog(content, &entry.catalog);
  // Failures are not cached, so the next lookup tries again and picks up a repaired file.
  if (status != CatalogStatus::kOk) return status;
  entry.device = info.st_dev;
  entry.inode = info.st_ino;
  entry.size = info.st_size;
  entry.modified = info.st_mtim;
  // Makes room before inserting, so the new entry cannot be the one removed. The victim is the
  // first in path order, not the oldest.
  if (s.cache.size() >= kMaxCachedCatalogs) s.cache.erase(s.cache.begin());
  auto placed = s.cache.emplace(path, std::move(entry));
  *out = &placed.first->second.catalog;
  return CatalogStatus::kOk;
}

}  // namespace

bool isPlainFileName(const char *name) {
  if (name == nullptr) return false;
  size_t len = strnlen(name, kMaxCatalogNameBytes + 1);
  if (len == 0 || len > kMaxCatalogNameBytes) return false;
  // Refuses two dots in a row anywhere, so "a..xml" fails too.
  if (strstr(name, "..") != nullptr) return false;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The unsigned conversion matters here: bytes from 0x80 up would be negative in a signed char
    // and fail the test against 0x20, which would refuse UTF-8 names.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

CatalogStatus lookupMessage(const char *file, const std::string &id, CatalogMessage *out) {
  if (!isPlainFileName(file)) return CatalogStatus::kNameRefused;
  if (out == nullptr) return CatalogStatus::kNoMessage;
  CatalogState &s = state();
  // Held until the message has been copied out, because catalog points into the cache and another
  // thread's lookup could remove that entry.
  std::lock_guard<std::mutex> lock(s.mutex);
  try {
    const Catalog *catalog = nullptr;
    const std::string dir = currentDirLocked(s);
    /* No directory known: never fall back on the working directory. */
    if (dir.empty()) return CatalogStatus::kMissing;
    CatalogStatus status = catalogFor(s, joinPath(dir, file), &catalog);
    if (status != CatalogStatus::kOk) return status;
    auto found = catalog->messages.find(id);
    if (found == catalog->messages.end()) return CatalogStatus::kNoMessage;
    *out = found->second;
    return CatalogStatus::kOk;
  } catch (const std::bad_alloc &) {
    return CatalogStatus::kMemory;
  }
}

bool firstTimeMissing(const char *file, std::string *dir) {
  if (!isPlainFileName(file) || dir == nullptr) return false;
  CatalogState &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  try {
    *dir = currentDirLocked(s);
    // insert reports true only for a path not yet in the set. Since the directory is part of the
    // path, the same file name is reported again after a change of directory.
    return s.reportedMissing.insert(joinPath(*dir, file)).second;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

const char *catalogStatusText(CatalogStatus status) {
  // Has no default case, so a compiler can point out a status added later without a text; the
  // return at the end serves values outside the enumeration.
  switch (status) {
    case CatalogStatus::kOk:
      return "shown";
    case CatalogStatus::kNameRefused:
      return "the catalogue name is not a plain file name";
    case CatalogStatus::kMissing:
      return "the catalogue file was not found";
    case CatalogStatus::kUnreadable:
      return "the catalogue file cannot be read";
    case CatalogStatus::kNoMessage:
      return "the catalogue has no such message";
    case CatalogStatus::kMemory:
      return "out of memory";
  }
  return "unknown reason";
}

}  // namespace qexh

extern "C" int QEXH_SetCatalogDir(const char *dir) {
  using qexh::CatalogState;
  if (dir != nullptr) {
    size_t len = strnlen(dir, qexh::kMaxDirBytes + 1);
    // An empty text is an error and not another way to write NULL, which alone restores the
    // default.
    if (len == 0 || len > qexh::kMaxDirBytes) return QEXH_ERR_ARGUMENT;
  }
  CatalogState &s = qexh::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  try {
    // This assignment can run out of memory, so it precedes the changes to the flag and the cache;
    // on failure both are still as before.
    s.overrideDir = dir != nullptr ? dir : "";
  } catch (const std::bad_alloc &) {
    return QEXH_ERR_MEMORY;
  }
  s.hasOverride = dir != nullptr;
  // Entries of the former directory are dropped, while the record of reported paths stays:
  // returning to an earlier directory does not repeat its warnings.
  s.cache.clear();
  return QEXH_OK;
}
