/*
** hostlibrary.cpp - command library loading over dlopen and the loader.
*/
#include "run/hostlibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "zabc.h"

namespace qexcliapp {
namespace {

typedef void (*RegistrationFunction)(void);
typedef void (*BuildInfoFunction)(void **out);

constexpr const char *BUILD_INFO_SYMBOL = "bqbld00";

/* The list bqbld00 hands out: two counts, then the two text lists. */
struct BuildValues {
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
  FIELD_COUNT = 18,
};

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
  dlerror();
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    out->detail = DlError();
    return LibraryStatus::NOT_LOADED;
  }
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
  registration();

  CNT1_Function function = nullptr;
  int rc = ZABC_FindEntry(libraryName, entryName, &function);
  if (rc != ZABC_OK || function == nullptr) {
    out->detail = std::string("the registry has no entry \"") + entryName + "\" of \"" +
                  libraryName + "\" (loader status " + std::to_string(rc) + ")";
    return LibraryStatus::ENTRY_NOT_FOUND;
  }
  out->entry = reinterpret_cast<QEX_CLI_CommandEntry>(function);
  return LibraryStatus::OK;
}

std::string CommandBuildInfo(const std::string &path) {
  if (path.empty()) return "command library: not found";
  dlerror();
  void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return "command library " + path + ": " + DlError();
  void *symbol = dlsym(handle, BUILD_INFO_SYMBOL);
  BuildInfoFunction report = nullptr;
  static_assert(sizeof(report) == sizeof(symbol), "function and data pointers differ");
  if (symbol != nullptr) std::memcpy(&report, &symbol, sizeof(report));
  void *out = nullptr;
  if (report != nullptr) report(&out);
  const BuildValues *values = static_cast<const BuildValues *>(out);
  std::string line;
  if (values == nullptr || values->info == nullptr || values->infoCount < FIELD_COUNT) {
    line = "command library " + path + ": no build information";
  } else {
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
  dlclose(handle);
  return line;
}

std::string DefaultLibraryPath(const char *fileName) {
  if (fileName == nullptr) return std::string();
  char exe[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof(exe)) return std::string();
  exe[len] = '\0';
  std::string dir(exe);
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return std::string();
  dir.resize(slash);
  return dir + "/../lib/" + fileName;
}

}  // namespace qexcliapp
