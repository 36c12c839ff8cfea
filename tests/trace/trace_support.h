/*
** trace_support.h - helpers for the trace tests: records that outlive the
** test (the facility keeps the address of their synchronisation word), a
** scratch directory, and reading back trace lines.
*/
#ifndef TRACE_SUPPORT_H
#define TRACE_SUPPORT_H

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "trc1.h"

namespace tracetest {

/* One unit record, one entry record and the unit's synchronisation word. */
struct Records {
  std::string file;
  std::string name;
  int32_t counter = 1;
  TRC1_Unit unit{};
  TRC1_Entry entry{};
};

/*
** Records live until the process ends: the facility bumps every word it has
** seen, so a word on a finished test's stack would be written to later.
*/
inline Records &makeRecords(const std::string &file, const std::string &name, int line) {
  static std::deque<Records> pool;
  Records &r = pool.emplace_back();
  r.file = file;
  r.name = name;
  r.unit.version = TRC1_UNIT_VERSION;
  r.unit.kind = TRC1_UNIT_KIND;
  r.unit.file = r.file.c_str();
  r.unit.fileLength = static_cast<int32_t>(r.file.size());
  r.unit.component = "*";
  r.unit.componentLength = 1;
  r.entry.unit = &r.unit;
  r.entry.name = r.name.c_str();
  r.entry.nameLength = static_cast<int32_t>(r.name.size());
  r.entry.line = line;
  r.entry.syncCounter = &r.counter;
  r.entry.flags = TRC1_ENTRY_FLAGS;
  return r;
}

/* What traced code does at entry: the cached level while it is current. */
inline int levelOf(TRC1_Entry &entry) {
  if (entry.cachedCounter == *entry.syncCounter) return entry.cachedLevel;
  return TRC1_Sync(&entry);
}

class TempDir {
 public:
  TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/qextrc-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  bool ok() const { return !path_.empty(); }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Lines without their newline; a last line without newline is kept as is. */
inline std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace tracetest

#endif /* TRACE_SUPPORT_H */
