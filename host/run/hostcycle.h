/*
** hostcycle.h - drives one run of a command entry: calls it, moves each
** statement it asks for through a transport and hands back the answer,
** until the command says it is finished.
*/
#ifndef QEX_HOST_HOSTCYCLE_H
#define QEX_HOST_HOSTCYCLE_H

#include <cstdio>
#include <string>
#include <vector>

#include "run/hostlibrary.h"
#include "transport/hostplan.h"
#include "transport/hosttransport.h"
#include "qexclihost.h"

namespace qexcliapp {

constexpr int ROUND_TRIPS_DEFAULT = 16;
constexpr int ROUND_TRIPS_MAX = 1024;

/* The flag value the host leaves in both flags before each call. */
constexpr char FLAG_LOWERED = 'N';

enum class CycleOutcome {
  FINISHED,       /* the command raised its finished flag */
  NO_FLAG,        /* a call raised neither flag */
  TOO_MANY_TRIPS, /* more statements than the bound allows */
  BAD_REQUEST,    /* request text not terminated, or the buffer pointer moved */
  BAD_STATEMENT,  /* a statement that is not well-formed XML character data */
  BAD_ARGUMENT,   /* null entry, transport or words, or a bound out of range */
  NOT_PLANNED,    /* a dry run's answer came without a plan record: the server may not plan */
};

/* What stands in a display for a statement that carries a secret in clear. */
constexpr const char *OBSCURED_STATEMENT =
    "***statement obscured: it carries a secret in clear (--show-request-clear-secrets "
    "shows it)***";

/* What stands in a display for an answer that carries secrets in clear;
** no option shows those. */
constexpr const char *OBSCURED_ANSWER =
    "***answer obscured: it carries secrets in clear***";

struct CycleOptions {
  int maxRoundTrips = ROUND_TRIPS_DEFAULT;
  /* When set, each statement and response is written here, marked. */
  FILE *showRequests = nullptr;
  /* The library's run report tells each request's kind; without one,
  ** every request counts as one that changes something. */
  LibraryFunctions library;
  /* Requests that are no reading are shown as OBSCURED_STATEMENT: the
  ** command's values may put a secret in clear into them. */
  bool obscureChanges = false;
  /* The answers to requests that are no reading are shown as
  ** OBSCURED_ANSWER: the server may answer them with secrets in clear. */
  bool obscureAnswers = false;
  /* A dry run: every request is sent as a plan, and the plan records of
  ** the answers are gathered. */
  bool plan = false;
};

struct CycleResult {
  CycleOutcome outcome = CycleOutcome::BAD_ARGUMENT;
  int commandResult = 0;    /* the last result of the entry */
  std::string messageCode;  /* the request text left by the finishing call */
  int roundTrips = 0;       /* statements sent */
  int calls = 0;            /* calls of the entry */
  int failedStatus = 0;     /* the last transport status other than 0, if any */
  int failedTrip = 0;       /* the request that got it */
  std::string failedDetail; /* the transport's words on how it failed */
  /* The answer the finishing call got, when the command failed and that
  ** answer could not be read: its request, and what was wrong with it. */
  int unreadableTrip = 0;
  std::string unreadableWhy;
  std::vector<std::string> statementsSent;
  std::vector<PlanStep> plan; /* a dry run's steps, in the order the answers gave them */
  RunReport report;         /* the library's report when the run stopped */
};

/* A statement as displays show it under the options' obscuring rule. */
std::string DisplayedStatement(const CycleOptions &options, RequestKind kind,
                               const std::string &statement);

/* words: the command line handed to the entry, word 0 the program name and
** word 1 the command name; the same array serves every call. */
CycleResult RunCommand(QEX_CLI_CommandEntry entry, const std::vector<const char *> &words,
                       Transport *transport, const CycleOptions &options);

const char *CycleOutcomeText(CycleOutcome outcome);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTCYCLE_H
