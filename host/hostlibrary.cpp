/*
** hostlibrary.cpp - command library loading over dlopen and the loader.
*/
#include "hostlibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "zabc.h"

namespace qexcliapp {
namespace {

typedef void (*RegistrationFunction)(void);

// dlerror hands over the pending message and clears it, so call this once, straight after the call
// that failed.
std::string DlError() {
  const char *text = dlerror();
  return text != nullptr ? text : "unknown reason";
}

}  // namespace

// The handle goes into *out as soon as the library is open, so NO_REGISTRATION and ENTRY_NOT_FOUND
// also return with it set.
LibraryStatus LoadCommand(const std::string &path, const char *libraryName,
                          const char *entryName, LoadedCommand *out) {
  if (out == nullptr || libraryName == nullptr || entryName == nullptr || path.empty()) {
    return LibraryStatus::BAD_ARGUMENT;
  }
  *out = LoadedCommand();
  dlerror();
  // RTLD_NOW resolves every function at once, so an undefined one fails here with a reason and not
  // in the middle of a command.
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
  // This has to run before the lookup below, which searches the registry by library and entry
  // name.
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

// A program at /opt/qex/bin/qexcli gives /opt/qex/bin/../lib/ and the file name. On failure the
// result is empty, which LoadCommand answers with BAD_ARGUMENT.
std::string DefaultLibraryPath(const char *fileName) {
  if (fileName == nullptr) return std::string();
  char exe[PATH_MAX];
  // readlink writes no terminating null, so one byte is kept back for it.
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
