/*
** hostlibrary.h - loads a command library and finds a command's entry
** through the loader's registry, never by symbol lookup of the entry.
*/
#ifndef QEX_HOST_HOSTLIBRARY_H
#define QEX_HOST_HOSTLIBRARY_H

#include <string>

#include "qexclihost.h"

namespace qexcliapp {

/* The one symbol the host looks up in a command library. */
constexpr const char *REGISTRATION_SYMBOL = "cnt1entd";

enum class LibraryStatus {
  OK,
  NOT_LOADED,        /* dlopen failed */
  NO_REGISTRATION,   /* the library has no registration function */
  ENTRY_NOT_FOUND,   /* registration did not provide the entry */
  BAD_ARGUMENT,
};

struct LoadedCommand {
  void *handle = nullptr;              /* kept open for the life of the process */
  QEX_CLI_CommandEntry entry = nullptr;
  std::string detail;                  /* reason of a failure, for the user */
};

/* Opens path, calls its registration, then asks the registry for entryName
** of libraryName. */
LibraryStatus LoadCommand(const std::string &path, const char *libraryName,
                          const char *entryName, LoadedCommand *out);

/* The build information the library at path reports through bqbld00, as
** one line, or the reason it cannot be read. */
std::string CommandBuildInfo(const std::string &path);

/* <directory of this executable>/../lib/<fileName>; empty when unknown. */
std::string DefaultLibraryPath(const char *fileName);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTLIBRARY_H
