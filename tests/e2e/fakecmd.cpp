/*
** fakecmd.cpp - a command library that breaks the calling contract on
** purpose, so whole runs can show how the host reacts.  FAKECMD_MODE picks
** the misbehaviour when the host calls the registration.
*/
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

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

/* Longest sleep a node may ask for, so that no run outlives its test. */
constexpr long PER_NODE_SLEEP_MAX_MS = 20000;
constexpr long SLEEP_STEP_MS = 10;
constexpr long SEEN_WAIT_MS = 5000;
constexpr int NOT_SEEN_RESULT = 9;

/* The file that says a node runs now, in FAKECMD_MARK_DIR; empty when unset. */
std::string MarkOf(const std::string &node) {
  const char *marks = std::getenv("FAKECMD_MARK_DIR");
  return marks != nullptr ? std::string(marks) + "/" + node : std::string();
}

/* Behaves as its node's name says: "kill" dies by SIGKILL; "sleep-N"
** sleeps N ms with its mark there meanwhile; "seen-NODE" waits (bounded)
** for NODE's mark and fails with 9 when it never comes; any other
** finishes at once. */
int PerNode(int argc, const char **argv, char **pSelectRequest, const char *, int, int *,
            char *processed, char *) {
  std::string node;
  for (int i = 0; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "-n") == 0) node = argv[i + 1];
  }
  if (node == "kill") raise(SIGKILL);
  (*pSelectRequest)[0] = '\0';
  *processed = 'Y';
  const std::string mark = MarkOf(node);
  if (node.rfind("sleep-", 0) == 0) {
    if (!mark.empty()) {
      const int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    }
    long ms = std::strtol(node.c_str() + 6, nullptr, 10);
    if (ms > PER_NODE_SLEEP_MAX_MS) ms = PER_NODE_SLEEP_MAX_MS;
    for (long slept = 0; slept < ms; slept += SLEEP_STEP_MS) usleep(SLEEP_STEP_MS * 1000);
    if (!mark.empty()) unlink(mark.c_str());
  } else if (node.rfind("seen-", 0) == 0) {
    const std::string other = MarkOf(node.substr(5));
    for (long waited = 0; waited < SEEN_WAIT_MS; waited += SLEEP_STEP_MS) {
      if (!other.empty() && access(other.c_str(), F_OK) == 0) return 0;
      usleep(SLEEP_STEP_MS * 1000);
    }
    return NOT_SEEN_RESULT;
  }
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
  } else if (std::strcmp(mode, "pernode") == 0) {
    g_entry.function = AsFunction(PerNode);
  } else if (std::strcmp(mode, "oddresult") == 0) {
    g_entry.function = AsFunction(OddResult);
  } else {
    g_entry.function = AsFunction(NoFlag);
  }
  g_contents.entries = &g_entry;
  g_contents.entryCount = 1;
  zabcnmnt(&g_contents, 0);
}
