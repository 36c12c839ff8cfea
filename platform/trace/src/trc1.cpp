/*
** trc1.cpp - the trace facility: settings, level cache, line output.
**
** Settings come from QEX_TRACE and QEX_TRACE_FILE on first use, or from
** TRC1_Configure.  Traced code caches its level per entry record; we keep
** the address of every synchronisation word we have handed a level for, so
** a change of settings can bump them all and force a fresh TRC1_Sync.
*/
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#pragma GCC visibility push(default)
#include "trc1.h"
#pragma GCC visibility pop

#include "trclevel.h"
#include "trcline.h"

namespace {

/* Most synchronisation words remembered; past this, entries never cache. */
constexpr int kCounterMax = 4096;

constexpr const char kLevelVariable[] = "QEX_TRACE";
constexpr const char kFileVariable[] = "QEX_TRACE_FILE";
constexpr mode_t kTraceFileMode = 0600;
constexpr int kStandardError = 2;

struct TraceState {
  pthread_mutex_t lock;
  bool loaded;         /* settings read at least once */
  int32_t level;
  int fd;              /* where lines go; kStandardError or an owned file */
  int counterCount;
  int32_t *counters[kCounterMax];
};

TraceState g_state = {PTHREAD_MUTEX_INITIALIZER, false, 0, kStandardError, 0, {}};

class Locked {
 public:
  Locked() { pthread_mutex_lock(&g_state.lock); }
  ~Locked() { pthread_mutex_unlock(&g_state.lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

bool meansStandardError(const char *file) {
  return file == nullptr || file[0] == '\0' || (file[0] == '-' && file[1] == '\0');
}

/* Opens the trace file: standard error when none is named, -1 when it
** cannot be opened. */
int openOutput(const char *file) {
  if (meansStandardError(file)) return kStandardError;
  int fd;
  do {
    fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, kTraceFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void replaceOutput(int fd) {
  if (g_state.fd != kStandardError && g_state.fd != fd) close(g_state.fd);
  g_state.fd = fd;
}

/* Reads the environment once, on the first call that needs a level. Locked. */
void loadSettingsLocked() {
  if (g_state.loaded) return;
  g_state.loaded = true;
  int32_t level = 0;
  /* An unreadable QEX_TRACE leaves tracing off rather than guessing. */
  if (!qextrc::parseLevel(getenv(kLevelVariable), &level)) level = 0;
  /* Nobody to tell here: an unopenable file sends the lines to standard error. */
  int fd = openOutput(getenv(kFileVariable));
  g_state.level = level;
  replaceOutput(fd < 0 ? kStandardError : fd);
}

/* Locked. Returns false when the registry is full and the word is not in it. */
bool rememberCounterLocked(int32_t *counter) {
  for (int i = 0; i < g_state.counterCount; ++i) {
    if (g_state.counters[i] == counter) return true;
  }
  if (g_state.counterCount >= kCounterMax) return false;
  g_state.counters[g_state.counterCount++] = counter;
  return true;
}

void bumpCountersLocked() {
  for (int i = 0; i < g_state.counterCount; ++i) {
    __atomic_fetch_add(g_state.counters[i], 1, __ATOMIC_RELAXED);
  }
}

/* One write per line so lines from several writers never mix. Locked. */
void writeLineLocked(const char *line, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(g_state.fd, line + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void emit(const TRC1_Entry *entry, int line, const char *format, va_list args) {
  if (entry == nullptr) return;
  Locked hold;
  loadSettingsLocked();
  if (g_state.level == 0) return;
  char buf[qextrc::kLineMax];
  size_t length = qextrc::formatLine(buf, sizeof buf, entry, line, format, args);
  if (length > 0) writeLineLocked(buf, length);
}

void emitFormatted(const TRC1_Entry *entry, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void emitFormatted(const TRC1_Entry *entry, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  emit(entry, line, format, args);
  va_end(args);
}

}  // namespace

extern "C" int TRC1_Sync(struct TRC1_Entry *entry) {
  if (entry == nullptr || entry->unit == nullptr) return 0;
  Locked hold;
  loadSettingsLocked();
  int32_t level = g_state.level;
  entry->cachedLevel = level;
  int32_t *counter = entry->syncCounter;
  if (counter != nullptr) {
    int32_t current = __atomic_load_n(counter, __ATOMIC_RELAXED);
    /* A word we cannot bump later must never look current, or the level
       would stay cached for good. */
    entry->cachedCounter = rememberCounterLocked(counter) ? current : ~current;
  }
  return level;
}

extern "C" void TRC1_Event(struct TRC1_Entry *entry, int line, int kind, ...) {
  va_list args;
  va_start(args, kind);
  switch (kind) {
    case TRC1_EVENT_ENTRY:
      emitFormatted(entry, line, "Entry");
      break;
    case TRC1_EVENT_EXIT_RESULT: {
      int rc = va_arg(args, int);
      emitFormatted(entry, line, "Exit rc=%d", rc);
      break;
    }
    case TRC1_EVENT_EXIT:
      emitFormatted(entry, line, "Exit");
      break;
    default:
      break; /* unknown kinds carry arguments we cannot read safely */
  }
  va_end(args);
}

extern "C" void TRC1_Printf(struct TRC1_Entry *entry, int line, const char *format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  emit(entry, line, format, args);
  va_end(args);
}

extern "C" int TRC1_Configure(const char *levelSpec, const char *file) {
  const char *levelText = levelSpec != nullptr ? levelSpec : getenv(kLevelVariable);
  const char *path = file != nullptr ? file : getenv(kFileVariable);
  int32_t level = 0;
  if (!qextrc::parseLevel(levelText, &level)) return -1;
  int fd = openOutput(path);
  if (fd < 0) return -2;
  Locked hold;
  g_state.loaded = true;
  g_state.level = level;
  replaceOutput(fd);
  bumpCountersLocked();
  return 0;
}
