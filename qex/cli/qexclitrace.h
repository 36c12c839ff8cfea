/*
** qexclitrace.h - the command library's one trace helper.
**
** Each source file declares its unit record with QEX_TRACE_UNIT; each traced
** function opens with QEX_TRACE_FUNCTION("name"), which builds its entry
** record, takes the level (cached unless the unit's synchronisation word
** moved) and writes the entry event when flow tracing is on.  Functions leave
** through QEX_TRACE_RETURN / QEX_TRACE_RETURN_VOID so the exit event carries
** the result.
*/
#ifndef QEX_CLI_QEXCLITRACE_H
#define QEX_CLI_QEXCLITRACE_H

#include <stdint.h>

#include "qexcliapi.h"
#include "trc1.h"

/* Traces a function's entry, exit and messages at a level settled once per call. The macros work
   through fixed names: the unit macro defines a synchronisation word and a unit record, the
   function macro points a static entry at both and builds a local qexTrace, and the message and
   return macros use that local. So the unit macro must come earlier in the source file, and the
   function macro earlier in the function, than whatever relies on them. */
#define QEX_TRACE_REVISION "1.0"

namespace qexcli {

class Trace {
 public:
  /* The level is taken before the body runs, since the entry event already depends on it. */
  explicit Trace(TRC1_Entry *entry) : entry_(entry), level_(currentLevel(entry)) {
    if (flow()) TRC1_Event(entry_, entry_->line, TRC1_EVENT_ENTRY);
  }
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;

  bool flow() const { return (level_ & TRC1_LEVEL_FLOW) != 0; }
  bool detail() const { return (level_ & TRC1_LEVEL_DETAIL) != 0; }
  bool error() const { return (level_ & TRC1_LEVEL_ERROR) != 0; }
  TRC1_Entry *entry() const { return entry_; }

  /* Hands the result back whether or not it is traced, so it can stand in a return statement. */
  int exitWith(int line, int result) const {
    if (flow()) TRC1_Event(entry_, line, TRC1_EVENT_EXIT_RESULT, result);
    return result;
  }
  void exitVoid(int line) const {
    if (flow()) TRC1_Event(entry_, line, TRC1_EVENT_EXIT);
  }

 private:
  static int currentLevel(TRC1_Entry *entry) {
    /* An unchanged counter costs one compare; otherwise TRC1_Sync supplies the level. */
    if (entry->cachedCounter == *entry->syncCounter) return entry->cachedLevel;
    return TRC1_Sync(entry);
  }

  TRC1_Entry *entry_;
  /* A copy for this call: a level changed meanwhile shows from the next call on. */
  int level_;
};

} /* namespace qexcli */

/* The word starts at 1 and an entry's cached fields at 0, so a function's first call goes to
   TRC1_Sync. Each length leaves out the NUL: "1.0" gives 3. */
#define QEX_TRACE_UNIT()                                                              \
  static int32_t qexTraceSyncWord = 1;                                                \
  static const TRC1_Unit qexTraceUnitRecord = {                                       \
      TRC1_UNIT_VERSION, TRC1_UNIT_KIND,                                              \
      __FILE__,          (int32_t)(sizeof(__FILE__) - 1),                             \
      __DATE__,          (int32_t)(sizeof(__DATE__) - 1),                             \
      __TIME__,          (int32_t)(sizeof(__TIME__) - 1),                             \
      QEX_TRACE_REVISION, (int32_t)(sizeof(QEX_TRACE_REVISION) - 1),                  \
      "*",               1,                                                           \
      {0, 0},            bqbld00}

/* pointName must be a string literal, as sizeof measures it. The entry is static, so its cached
   level outlasts the call. */
#define QEX_TRACE_FUNCTION(pointName)                                                 \
  static TRC1_Entry qexTraceEntry = {&qexTraceUnitRecord, pointName,                  \
                                     (int32_t)(sizeof(pointName) - 1), __LINE__,      \
                                     &qexTraceSyncWord, TRC1_ENTRY_FLAGS, 0, 0, {0, 0}}; \
  const qexcli::Trace qexTrace(&qexTraceEntry)

/* Arguments are evaluated only when the level is on, so they must have no needed side effects. */
#define QEX_TRACE_DETAIL(...)                                                         \
  do {                                                                                \
    if (qexTrace.detail()) TRC1_Printf(qexTrace.entry(), __LINE__, __VA_ARGS__);      \
  } while (0)

#define QEX_TRACE_ERROR(...)                                                          \
  do {                                                                                \
    if (qexTrace.error()) TRC1_Printf(qexTrace.entry(), __LINE__, __VA_ARGS__);       \
  } while (0)

/* Trace has no destructor: a plain return or an exception leaves no exit event. */
#define QEX_TRACE_RETURN(result) return qexTrace.exitWith(__LINE__, (result))

#define QEX_TRACE_RETURN_VOID()                                                       \
  do {                                                                                \
    qexTrace.exitVoid(__LINE__);                                                      \
    return;                                                                           \
  } while (0)

#endif /* QEX_CLI_QEXCLITRACE_H */
