/*
** hostlibrary.h - loads a command library and finds a command's entry
** through the loader's registry, never by symbol lookup of the entry; and
** the one place the host asks a library about its runs: its run report
** and its item rule, exported functions found once beside its
** registration.  The host reads none of a library's variables.
*/
#ifndef QEX_HOST_HOSTLIBRARY_H
#define QEX_HOST_HOSTLIBRARY_H

#include <string>

#include "qexclihost.h"
#include "qexclirunreport.h"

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

typedef int (*RunReportFunction)(QexRunReport *report);
typedef int (*ItemRuleFunction)(const char *item, QexItemParts *parts);

/* What a library's request does to the server, as its run report says. */
enum class RequestKind {
  NONE,        /* no request placed in the run yet */
  READING,     /* only reads: may be sent again, and by a dry run */
  DEPLOY,
  RECONFIGURE,
  REMOVE,
  CHANGE,      /* changes something, or the library cannot say what it does */
};

/* The host's copy of a library's run report. */
struct RunReport {
  bool known = false;      /* the library gives a run report at all */
  RequestKind kind = RequestKind::CHANGE;
  int requestNumber = 0;   /* the number of the request outstanding, 0 none */
  unsigned long requestsPlaced = 0;
  bool atRest = false;
  bool answerRead = false;
  std::string retval, retmsgid; /* of the last deploy-table answer */
  std::string stream;           /* the configuration stream placed */
  std::string messageCode;      /* the code the ended run left */
};

/* An item as the library's item rule splits it. */
struct ItemParts {
  bool hasKey = false, hasValue = false, hasEntry = false;
  bool hasSeparator = false; /* the key is followed by the '=' that ends it */
  std::string key, value, section, entry;
};

/* The library's functions beyond its entry; null when it lacks one. */
struct LibraryFunctions {
  RunReportFunction runReport = nullptr;
  ItemRuleFunction itemRule = nullptr;
};

struct LoadedCommand {
  void *handle = nullptr;              /* kept open for the life of the process */
  QEX_CLI_CommandEntry entry = nullptr;
  LibraryFunctions functions;
  std::string detail;                  /* reason of a failure, for the user */
};

/* Finds the run report and item rule a loaded library exports (or brings
** with the command library it is built on). */
LibraryFunctions FindLibraryFunctions(void *handle);

/* The library's report now.  Without a run report, known is false and the
** kind is CHANGE: every request is taken as one that changes something. */
RunReport ReadRunReport(const LibraryFunctions &functions);

/* Whether a request may be sent again after a failure, or sent by a dry
** run: only a reading may. */
bool OnlyReads(RequestKind kind);

/* Splits an item with the library's item rule; false when the library has
** no item rule or refuses the item. */
bool SplitItem(const LibraryFunctions &functions, const std::string &item, ItemParts *parts);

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
