/*
** fakecmd.cpp - a command library that breaks the calling contract on
** purpose, so whole runs can show how the host reacts.  FAKECMD_MODE picks
** the misbehaviour when the host calls the registration.
*/
#include <cstdlib>
#include <cstring>

#include "qexclirunreport.h"
#include "zabc.h"

namespace {

/* The request outstanding, as the run report tells it. */
int g_outstanding = 0;

}  // namespace

#ifndef FAKECMD_NO_REPORT
/* A run report like the real library's; its requests are none it placed. */
extern "C" __attribute__((visibility("default"))) int getRunReport(QexRunReport *report) {
  std::memset(report, 0, sizeof(*report));
  report->requestNumber = g_outstanding;
  report->atRest = g_outstanding == 0 ? 1 : 0;
  return 0;
}
#endif

namespace {

int NoFlag(int, const char **, char **pSelectRequest, const char *, int, int *, char *,
           char *) {
  (*pSelectRequest)[0] = '\0';
  return 0;
}

int AlwaysSend(int, const char **, char **pSelectRequest, const char *, int, int *, char *,
               char *sendSoapReq) {
  std::strcpy(*pSelectRequest, "SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE='node1'");
  *sendSoapReq = 'Y';
  return 0;
}

/* A value written with its markup raw, as a command that forgot to escape it. */
int RawMarkup(int, const char **, char **pSelectRequest, const char *, int, int *, char *,
              char *sendSoapReq) {
  std::strcpy(*pSelectRequest, "SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE='a&b'");
  *sendSoapReq = 'Y';
  return 0;
}

int OddResult(int, const char **, char **pSelectRequest, const char *, int, int *,
              char *processed, char *) {
  (*pSelectRequest)[0] = '\0';
  *processed = 'Y';
  return 300;
}

/* Finishes each run but leaves its request outstanding, as a library that
** serves one run per load would. */
int StaysBusy(int, const char **, char **pSelectRequest, const char *, int, int *,
              char *processed, char *) {
  (*pSelectRequest)[0] = '\0';
  *processed = 'Y';
  g_outstanding = 2;
  return 0;
}

CNT1_Entry g_entry;
CNT1_Contents g_contents;

template <typename F>
CNT1_Function AsFunction(F f) {
  return reinterpret_cast<CNT1_Function>(f);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void cnt1entd(void) {
  const char *mode = std::getenv("FAKECMD_MODE");
  if (mode == nullptr) mode = "";
  std::memset(&g_entry, 0, sizeof(g_entry));
  std::memset(&g_contents, 0, sizeof(g_contents));
  std::strcpy(g_contents.libraryName, "addsystem");
  std::strcpy(g_entry.name, std::strcmp(mode, "noentry") == 0 ? "other" : "addsystem");
  if (std::strcmp(mode, "loop") == 0) {
    g_entry.function = AsFunction(AlwaysSend);
  } else if (std::strcmp(mode, "rawmarkup") == 0) {
    g_entry.function = AsFunction(RawMarkup);
  } else if (std::strcmp(mode, "staysbusy") == 0) {
    g_entry.function = AsFunction(StaysBusy);
  } else if (std::strcmp(mode, "oddresult") == 0) {
    g_entry.function = AsFunction(OddResult);
  } else {
    g_entry.function = AsFunction(NoFlag);
  }
  g_contents.entries = &g_entry;
  g_contents.entryCount = 1;
  zabcnmnt(&g_contents, 0);
}
