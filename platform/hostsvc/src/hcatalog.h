/*
** hcatalog.h - the message catalogues: where they are, how they are read
** and the small cache that keeps them.
*/
#ifndef HCATALOG_H
#define HCATALOG_H

#include <string>

namespace qexh {

/* Longest catalogue file name accepted. */
constexpr size_t kMaxCatalogNameBytes = 255;
/* Longest message id, e.g. "DPL1001E". */
constexpr size_t kMaxMessageIdBytes = 16;

enum class CatalogStatus {
  kOk,
  kNameRefused,  /* not a plain file name */
  kMissing,      /* no such file in the catalogue directory */
  kUnreadable,   /* not a catalogue of ours, or beyond its limits */
  kNoMessage,    /* the catalogue has no message of that id */
  kMemory
};

struct CatalogMessage {
  std::string prefix;  /* the catalogue's id prefix, possibly empty */
  char severity = 'E';
  std::string text;    /* whitespace already normalised */
};

/* A bare name such as "qex_ctrl_msg.xml": no directory part, no "..". */
bool isPlainFileName(const char *name);

/* Looks id up in the named catalogue of the current catalogue directory. */
CatalogStatus lookupMessage(const char *file, const std::string &id, CatalogMessage *out);

/* True the first time a missing catalogue is reported for the current
** directory, which *dir receives; false afterwards. */
bool firstTimeMissing(const char *file, std::string *dir);

/* A short phrase for fallback lines. */
const char *catalogStatusText(CatalogStatus status);

}  // namespace qexh

#endif /* HCATALOG_H */
