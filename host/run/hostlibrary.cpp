/*
** hostlibrary.cpp - command library loading over dlopen and the loader.
*/
#include "run/hostlibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "zabc.h"

namespace qexcliapp {
namespace {

// Connects the host to a command library through dlopen. LoadCommand opens the library, runs its
// registration function, asks the registry for the entry, and then looks up the optional run
// report and item rule. ReadRunReport and SplitItem call those two through LibraryFunctions and
// copy the raw C structures into the host's own types, falling back to a cautious default or false
// when a function is missing or refuses. CommandBuildInfo opens a library separately, just to
// describe it, and closes it again. The handle from LoadCommand stays open here, because the entry
// and function pointers lead into the library.
typedef void (*RegistrationFunction)(void);
typedef void (*BuildInfoFunction)(void **out);

constexpr const char *BUILD_INFO_SYMBOL = "bqbld00";

/* The list bqbld00 hands out: two counts, then the two text lists. */
struct BuildValues {
  // Order and widths must match what the library fills in, since CommandBuildInfo reaches this
  // structure by a cast from a void pointer.
  int32_t infoCount;
  int32_t commentCount;
  const char *const *info;
  const char *const *comments;
};

/* Positions in the info list. */
enum BuildField {
  FIELD_DATE = 0,
  FIELD_TIME = 1,
  FIELD_OS_RELEASE = 7,
  FIELD_OS_NAME = 9,
  FIELD_HOST = 10,
  FIELD_MACHINE = 11,
  FIELD_TARGET = 12,
  FIELD_LEVEL = 14,
  FIELD_NUMBER = 16,
  FIELD_ID = 17,
  // One past the highest position read. CommandBuildInfo refuses a shorter list, so no index above
  // can run past its end.
  FIELD_COUNT = 18,
};

/* A function a library exports, or null; dlsym through the handle also
** finds it in the command library a sibling library is built on. */
template <typename Function>
Function ExportedFunction(void *handle, const char *name) {
  dlerror();
  void *symbol = dlsym(handle, name);
  Function function = nullptr;
  static_assert(sizeof(function) == sizeof(symbol), "function and data pointers differ");
  // The pointer's bytes are copied because C++ does not promise a direct cast from a data to a
  // function pointer; a missing symbol leaves the result null.
  if (symbol != nullptr) std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

RequestKind KindOf(int32_t kind) {
  switch (kind) {
    case QEX_REQUEST_KIND_NONE: return RequestKind::NONE;
    case QEX_REQUEST_KIND_READING: return RequestKind::READING;
    case QEX_REQUEST_KIND_DEPLOY: return RequestKind::DEPLOY;
    case QEX_REQUEST_KIND_RECONFIGURE: return RequestKind::RECONFIGURE;
    case QEX_REQUEST_KIND_REMOVE: return RequestKind::REMOVE;
    // A number this host does not know counts as a change, so it can never pass OnlyReads.
    default: return RequestKind::CHANGE;
  }
}

/* A field's text up to its NUL, or the whole field when it has none. */
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // The length is bounded by the array size, so a field filled to its last byte is read without
  // running over.
  return std::string(field, strnlen(field, N));
}

/* A piece of an item the rule named; empty when it lies outside the item. */
std::string Piece(const std::string &item, int32_t start, int32_t length) {
  // The start is checked against the size before the subtraction, which therefore cannot wrap. In
  // "a=bc", start 2 and length 2 give "bc", while length 3 exceeds the 2 characters left and gives
  // an empty text.
  if (start < 0 || length <= 0 || static_cast<size_t>(start) > item.size() ||
      static_cast<size_t>(length) > item.size() - static_cast<size_t>(start)) {
    return std::string();
  }
  return item.substr(static_cast<size_t>(start), static_cast<size_t>(length));
}

// Reading dlerror also clears it, so the text must be taken once, straight after the failing call.
std::string DlError() {
  const char *text = dlerror();
  return text != nullptr ? text : "unknown reason";
}

}  // namespace

LibraryStatus LoadCommand(const std::string &path, const char *libraryName,
                          const char *entryName, LoadedCommand *out) {
  if (out == nullptr || libraryName == nullptr || entryName == nullptr || path.empty()) {
    return LibraryStatus::BAD_ARGUMENT;
  }
  *out = LoadedCommand();
  // Drops any older loader error, so the detail stored below belongs to this call.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a run; RTLD_LOCAL
  // keeps the library's symbols from resolving those of libraries loaded later.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    out->detail = DlError();
    return LibraryStatus::NOT_LOADED;
  }
  // Stored before the remaining checks, so the caller holds the open handle even when a later step
  // fails.
  out->handle = handle;

  dlerror();
  void *symbol = dlsym(handle, REGISTRATION_SYMBOL);
  if (symbol == nullptr) {
    out->detail = DlError();
    return LibraryStatus::NO_REGISTRATION;
  }
  /* POSIX guarantees that a data pointer from dlsym converts to a function. */
  RegistrationFunction registration;
  static_assert(sizeof(registration) == sizeof(symbol), "function and data pointers differ");
  std::memcpy(&registration, &symbol, sizeof(registration));
  // Must run before the lookup below, because this call is what provides the entry to the
  // registry.
  registration();

  CNT1_Function function = nullptr;
  int rc = ZABC_FindEntry(libraryName, entryName, &function);
  // An OK status with a null function also counts as not found, so an OK result always carries an
  // entry to call.
  if (rc != ZABC_OK || function == nullptr) {
    out->detail = std::string("the registry has no entry \"") + entryName + "\" of \"" +
                  libraryName + "\" (loader status " + std::to_string(rc) + ")";
    return LibraryStatus::ENTRY_NOT_FOUND;
  }
  out->entry = reinterpret_cast<QEX_CLI_CommandEntry>(function);
  // Missing optional functions do not fail the load; their pointers just stay null.
  out->functions = FindLibraryFunctions(handle);
  return LibraryStatus::OK;
}

LibraryFunctions FindLibraryFunctions(void *handle) {
  LibraryFunctions functions;
  // A null handle must not reach dlsym, which on Linux would take it as RTLD_DEFAULT and search
  // the whole process.
  if (handle == nullptr) return functions;
  functions.runReport = ExportedFunction<RunReportFunction>(handle, QEX_RUN_REPORT_FUNCTION);
  functions.itemRule = ExportedFunction<ItemRuleFunction>(handle, QEX_ITEM_RULE_FUNCTION);
  return functions;
}

RunReport ReadRunReport(const LibraryFunctions &functions) {
  RunReport report;
  if (functions.runReport == nullptr) return report;
  /* Large for the stack of a deep caller: the stream alone is 3 KB. */
  std::unique_ptr<QexRunReport> raw(new QexRunReport());
  // A refusal returns the defaults, with known false and kind CHANGE, the same as for a library
  // without a report.
  if (functions.runReport(raw.get()) != 0) return report;
  report.known = true;
  report.kind = KindOf(raw->requestKind);
  report.requestsPlaced = raw->requestsPlaced;
  report.requestNumber = raw->requestNumber;
  report.atRest = raw->atRest != 0;
  report.answerRead = raw->answerRead != 0;
  // The texts are copied into strings, so the report stays valid after the raw structure is freed.
  report.retval = FieldText(raw->retval);
  report.retmsgid = FieldText(raw->retmsgid);
  report.stream = FieldText(raw->stream);
  report.messageCode = FieldText(raw->messageCode);
  return report;
}

// NONE gives false too, so a run that has placed no request is not taken for a reading.
bool OnlyReads(RequestKind kind) { return kind == RequestKind::READING; }

bool SplitItem(const LibraryFunctions &functions, const std::string &item, ItemParts *parts) {
  if (functions.itemRule == nullptr || parts == nullptr) return false;
  /* The rule reads a C text: an item with a NUL inside is not one item. */
  if (item.find('\0') != std::string::npos) return false;
  QexItemParts raw = QexItemParts();
  // A refused item leaves the caller's parts untouched, as they are reset only after this.
  if (functions.itemRule(item.c_str(), &raw) != 0) return false;
  *parts = ItemParts();
  parts->hasKey = raw.hasKey != 0;
  parts->hasValue = raw.hasValue != 0;
  parts->hasEntry = raw.hasEntry != 0;
  parts->key = Piece(item, raw.keyStart, raw.keyLength);
  parts->value = Piece(item, raw.valueStart, raw.valueLength);
  parts->section = Piece(item, raw.sectionStart, raw.sectionLength);
  parts->entry = Piece(item, raw.entryStart, raw.entryLength);
  // True when text follows the key: in "a=bc" the key ends at 1, below the size of 4, while in
  // "abc" a key of length 3 reaches the end. The sum is made in size_t so that two large int32_t
  // values cannot overflow.
  parts->hasSeparator =
      parts->hasKey && raw.keyStart >= 0 && raw.keyLength >= 0 &&
      static_cast<size_t>(raw.keyStart) + static_cast<size_t>(raw.keyLength) < item.size();
  return true;
}

std::string CommandBuildInfo(const std::string &path) {
  if (path.empty()) return "command library: not found";
  dlerror();
  /* Kept mapped after dlclose: code instrumented for coverage (the fuzz
  ** targets) would otherwise leave its counters pointing at unmapped pages. */
  void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return "command library " + path + ": " + DlError();
  void *symbol = dlsym(handle, BUILD_INFO_SYMBOL);
  BuildInfoFunction report = nullptr;
  static_assert(sizeof(report) == sizeof(symbol), "function and data pointers differ");
  if (symbol != nullptr) std::memcpy(&report, &symbol, sizeof(report));
  void *out = nullptr;
  // Without the symbol, out stays null and the check below reports that there is no build
  // information.
  if (report != nullptr) report(&out);
  const BuildValues *values = static_cast<const BuildValues *>(out);
  std::string line;
  if (values == nullptr || values->info == nullptr || values->infoCount < FIELD_COUNT) {
    line = "command library " + path + ": no build information";
  } else {
    // Copies each text and turns a null entry into an empty one, which keeps the line whole.
    auto field = [values](BuildField f) {
      const char *text = values->info[f];
      return std::string(text != nullptr ? text : "");
    };
    line = "command library " + field(FIELD_TARGET) + ": level " + field(FIELD_LEVEL) +
           ", build " + field(FIELD_NUMBER) + " (id " + field(FIELD_ID) + ") on " +
           field(FIELD_HOST) + " (" + field(FIELD_OS_NAME) + " " + field(FIELD_OS_RELEASE) +
           " " + field(FIELD_MACHINE) + "), compiled " + field(FIELD_DATE) + " " +
           field(FIELD_TIME);
  }
  // The line owns copies of all its texts by now, so nothing in it points into the library.
  dlclose(handle);
  return line;
}

std::string DefaultLibraryPath(const char *fileName) {
  if (fileName == nullptr) return std::string();
  char exe[PATH_MAX];
  // readlink writes no NUL, so one byte is kept back for the one added below.
  ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof(exe)) return std::string();
  exe[len] = '\0';
  std::string dir(exe);
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return std::string();
  // "/opt/x/bin/qexcli" is cut to "/opt/x/bin", giving "/opt/x/bin/../lib/" and the file name; the
  // ".." is left for the system to resolve.
  dir.resize(slash);
  return dir + "/../lib/" + fileName;
}

}  // namespace qexcliapp
