/*
** hostcycle.cpp - the host's side of the command calling contract.
*/
#include "run/hostcycle.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "transport/hostanswer.h"
#include "transport/hostenvelope.h"

namespace qexcliapp {
namespace {

// Drives a command entry as a step function that is called again and again. RunCommand gives every
// call the same argument array and request buffer, plus the status and answer of the last send. A
// call either raises its finished flag, which ends the loop, or its send flag, after which the
// buffer's text is checked, copied, sent and answered in the next call. The run report, read
// before and after each call, tells the kind of the request, which decides what the transport is
// told and what the displays obscure. Each way out leaves its reason in the result's outcome.
bool Raised(char flag) { return flag == QEX_CLI_FLAG_RAISED; }

void ShowStatement(const CycleOptions &options, int trip, RequestKind kind,
                   const std::string &statement) {
  FILE *out = options.showRequests;
  if (out == nullptr) return;
  std::fprintf(out, "---- request %d: statement sent ----\n%s\n---- end of request %d ----\n", trip,
               DisplayedStatement(options, kind, statement).c_str(), trip);
  // RunCommand shows the statement before it sends it, so the flush puts the text out even if the
  // send then blocks.
  std::fflush(out);
}

void ShowResponse(const CycleOptions &options, int trip, RequestKind kind, int status,
                  const std::string &response) {
  FILE *out = options.showRequests;
  if (out == nullptr) return;
  // An empty answer is shown as empty rather than obscured, so a failed send, whose answer is
  // cleared, does not look like one with secrets.
  const bool obscured = options.obscureAnswers && !OnlyReads(kind) && !response.empty();
  // The conditional makes a temporary string, which the const reference keeps alive to the end of
  // the function.
  const std::string &shown = obscured ? std::string(OBSCURED_ANSWER) : response;
  // The end marker must start its own line: "ab" gets a newline added, "ab\n" does not, and an
  // empty answer gives one blank line.
  const bool endsLine = !shown.empty() && shown.back() == '\n';
  std::fprintf(out, "---- response %d: status %d (%s) ----\n%s%s---- end of response %d ----\n",
               trip, status, TransportStatusText(status), shown.c_str(), endsLine ? "" : "\n",
               trip);
  std::fflush(out);
}

// The buffer comes from calloc, so it must go back through free and not through delete.
struct FreeBuffer {
  void operator()(char *p) const { std::free(p); }
};

bool ArgumentsUsable(QEX_CLI_CommandEntry entry, const std::vector<const char *> &words,
                     const Transport *transport, const CycleOptions &options) {
  if (entry == nullptr || transport == nullptr) return false;
  // The upper bound keeps the later cast of the word count to int in range, with room for the
  // closing null pointer.
  if (words.size() < 2 || words.size() >= static_cast<size_t>(INT_MAX)) return false;
  for (const char *word : words) {
    if (word == nullptr) return false;
  }
  return options.maxRoundTrips >= 1 && options.maxRoundTrips <= ROUND_TRIPS_MAX;
}

/* The kind of the request the last call placed: the report's, when the
** library wrote a request since `placedBefore`; else one that may change
** something (a request the library's report does not describe). */
RequestKind PlacedKind(const RunReport &report, unsigned long placedBefore) {
  // With 3 requests placed before the call, a count still at 3 gives CHANGE, while 4 gives the
  // report's own kind.
  if (!report.known || report.requestsPlaced == placedBefore) return RequestKind::CHANGE;
  return report.kind;
}

/* Adds the steps of an answer to a plan; false when it holds no plan
** record, as from a server that ran the request for real. */
bool GatherPlan(const std::string &response, std::vector<PlanStep> *plan) {
  // Steps are read into a local list first, so an answer that cannot be read leaves the gathered
  // plan as it was.
  std::vector<PlanStep> steps;
  if (ReadPlanRecord(response, &steps) != PlanStatus::OK) return false;
  plan->insert(plan->end(), steps.begin(), steps.end());
  return true;
}

}  // namespace

std::string DisplayedStatement(const CycleOptions &options, RequestKind kind,
                               const std::string &statement) {
  const bool obscured = options.obscureChanges && !OnlyReads(kind);
  return obscured ? std::string(OBSCURED_STATEMENT) : statement;
}

CycleResult RunCommand(QEX_CLI_CommandEntry entry, const std::vector<const char *> &words,
                       Transport *transport, const CycleOptions &options) {
  CycleResult result;
  if (!ArgumentsUsable(entry, words, transport, options)) return result;

  /* One array for the whole run: the command keeps pointers into it. */
  std::vector<const char *> argv(words);
  // Ends the array as main's argv ends; argc leaves it out, so 3 words give 4 pointers and an argc
  // of 3.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  transport->SetMode(options.plan ? RequestMode::PLAN : RequestMode::RUN);

  /* Zeroed by the allocator: fresh pages come zeroed and stay untouched
  ** until the command writes them. */
  std::unique_ptr<char, FreeBuffer> buffer(
      static_cast<char *>(std::calloc(QEX_CLI_REQUEST_SIZE, 1)));
  // Ends with BAD_ARGUMENT, the outcome a fresh result holds, just as unusable arguments do.
  if (buffer == nullptr) return result;
  // The entry gets the address of this copy and may change it; the unique_ptr still owns the block
  // and frees it.
  char *request = buffer.get();
  std::string response;
  int status = STATUS_OK;
  int continuation = 0;

  for (;;) {
    char processed = FLAG_LOWERED;
    char sendSoapReq = FLAG_LOWERED;
    char *const before = request;
    // Must be read before the call: PlacedKind compares this count with the one after it.
    const unsigned long placedBefore = ReadRunReport(options.library).requestsPlaced;
    result.commandResult = entry(argc, argv.data(), &request, response.c_str(), status,
                                 &continuation, &processed, &sendSoapReq);
    result.calls++;
    // Set after every call, so only the first sees 0, whatever the entry itself stored here.
    continuation = 1;
    result.report = ReadRunReport(options.library);

    // This check comes before the buffer is read as a C string below; without a NUL in it those
    // reads would run past its end.
    if (request != before ||
        std::memchr(buffer.get(), '\0', QEX_CLI_REQUEST_SIZE) == nullptr) {
      result.outcome = CycleOutcome::BAD_REQUEST;
      return result;
    }
    // Tested before the send flag, so a call that raises both finishes and nothing more is sent.
    if (Raised(processed)) {
      result.messageCode.assign(buffer.get());
      result.outcome = CycleOutcome::FINISHED;
      /* The command's message may read a fault as, say, an unknown node;
      ** only a failed run's last answer is read again to tell. */
      if (result.commandResult != 0 && result.roundTrips > 0 && status == STATUS_OK) {
        result.unreadableWhy = AnswerProblem(response);
        if (!result.unreadableWhy.empty()) result.unreadableTrip = result.roundTrips;
      }
      return result;
    }
    if (!Raised(sendSoapReq)) {
      result.outcome = CycleOutcome::NO_FLAG;
      return result;
    }
    // The bound counts sends, not calls: with a limit of 1 the entry is called a second time to
    // take its answer, and only a second statement stops the run.
    if (result.roundTrips >= options.maxRoundTrips) {
      result.outcome = CycleOutcome::TOO_MANY_TRIPS;
      return result;
    }
    const std::string statement(buffer.get());
    if (!IsCharacterData(statement)) {
      result.outcome = CycleOutcome::BAD_STATEMENT;
      return result;
    }
    const RequestKind kind = PlacedKind(result.report, placedBefore);
    // Counted and recorded before the send, so a failed send still uses up a round trip and
    // appears among the statements.
    result.roundTrips++;
    result.statementsSent.push_back(statement);
    ShowStatement(options, result.roundTrips, kind, statement);
    status = transport->Send(statement, OnlyReads(kind), &response);
    // A transport failure does not end the run. The next call receives the status with an empty
    // answer, and the command decides how to go on; the failure fields keep the latest failure
    // even if later sends succeed.
    if (status != STATUS_OK) {
      response.clear();
      result.failedStatus = status;
      result.failedTrip = result.roundTrips;
      result.failedDetail = transport->FailureDetail();
    }
    ShowResponse(options, result.roundTrips, kind, status, response);
    // A failed send has no answer to hold a plan, so it is left to the command and not reported as
    // NOT_PLANNED.
    if (options.plan && status == STATUS_OK && !GatherPlan(response, &result.plan)) {
      result.outcome = CycleOutcome::NOT_PLANNED;
      return result;
    }
  }
}

const char *CycleOutcomeText(CycleOutcome outcome) {
  switch (outcome) {
    case CycleOutcome::FINISHED: return "finished";
    case CycleOutcome::NO_FLAG: return "the command neither finished nor asked to send a request";
    case CycleOutcome::TOO_MANY_TRIPS: return "the command asked for more round trips than allowed";
    case CycleOutcome::BAD_REQUEST: return "the command left an unusable request buffer";
    case CycleOutcome::BAD_STATEMENT:
      return "the command wrote a statement that is not well-formed XML character data";
    case CycleOutcome::BAD_ARGUMENT: return "the run could not be started";
    case CycleOutcome::NOT_PLANNED:
      return "the server answered a dry run without a plan: it may not know plan mode";
  }
  // Every enumerator returns above, so this serves only a value cast from outside the enumeration.
  return "unknown";
}

}  // namespace qexcliapp
