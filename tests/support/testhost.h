/*
** testhost.h - a test host for the command library.
**
** The test executable defines the host services and the trace facility
** itself, so the library's calls land here and are recorded; the real
** response parser and crypto facility still do their work underneath.
*/
#ifndef TESTS_SUPPORT_TESTHOST_H
#define TESTS_SUPPORT_TESTHOST_H

#include <optional>
#include <string>
#include <vector>

#include "qexclihost.h"

namespace testhost {

struct HostCall {
  std::string function;  /* displayMsg, displayCliXmlMsg, vOutputResourceData */
  std::string key;       /* message key or id; the text for vOutputResourceData */
  std::string file;
  std::vector<std::string> params;
  bool paramsNull = false;
  int source = 0;
  int count = 0;
  int flag = 0;          /* displayMsg's flag, vOutputResourceData's pass-through */
  std::string second;    /* vOutputResourceData's second array */
  int a = 0, b = 0, c = 0;
  std::vector<std::vector<std::string>> rows; /* QEXH_ShowTable: headings, then each row */
};

struct TraceLine {
  std::string point;
  int kind;              /* -1 printf, else the TRC1_Event kind */
  int result;
  std::string text;
};

/* Host state the tests set and read; reset() between tests. */
extern int authorisation;
extern int traceLevel;
extern int syncCalls;
extern int failEncryptWith; /* non-zero: CRY_Encrypt fails with it */
/* CRY_Encrypt and CRY_Decrypt report success but hand over no result bytes,
** as when the facility's result cannot be had. */
extern bool cryptoResultMissing;
extern std::vector<HostCall> calls;
extern std::vector<TraceLine> traces;

/* Called with true on entry to each host service or trace function the
** library calls and with false on leaving it; a test that fails allocations
** sets it so that only the library's own allocations fail. */
extern void (*hostServiceHook)(bool entering);

void reset();

/* Ends a run a test left in the middle, so that its record does not leak
** into the next test; then reset(). */
void endRunAndReset();
/* Sets the level and moves every synchronisation word seen, as the real
** facility does, so cached levels are read again. */
void setTraceLevel(int level);
/* All trace lines' texts joined by newlines. */
std::string traceText();

/* A response envelope holding a table; nullopt cells are SQL NULLs. */
std::string table(const std::vector<std::string> &columns,
                  const std::vector<std::vector<std::optional<std::string>>> &rows);
/* A response envelope holding the server's fault. */
std::string fault(const std::string &faultString);
/* The answer of the deploy table. */
std::string deployAnswer(const std::optional<std::string> &retval,
                         const std::optional<std::string> &msgId,
                         const std::optional<std::string> &msgParm);
/* The node lookup's answer with the given operating-system products. */
std::string nodeProducts(const std::vector<std::string> &products);

/* Bytes of a known pattern after the host's request buffer: a writer that
** goes past the buffer changes them, whatever the visible text shows. */
const size_t REQUEST_GUARD_BYTES = 64;

/*
** The host's request buffer of QEX_CLI_REQUEST_SIZE bytes, followed by
** guard bytes.  A test that writes through it directly checks the guards
** with guardsIntact(); every buffer checks them once more when it goes.
*/
class RequestBuffer {
 public:
  RequestBuffer();
  ~RequestBuffer();
  RequestBuffer(const RequestBuffer &) = delete;
  RequestBuffer &operator=(const RequestBuffer &) = delete;

  char **pointer() { return &text; }
  /* The text up to its NUL, never read past the buffer's own bytes. */
  std::string str() const;
  /* False, with a failure naming how far the writing went, when a guard
  ** byte has changed; the guards are laid again for the next check. */
  bool guardsIntact();

  std::vector<char> bytes;
  char *text;
};

/* Drives one command run call by call, as a host does; after every call the
** guards after the request buffer are checked. */
class Conversation {
 public:
  explicit Conversation(std::vector<std::string> commandWords);
  /* A run of another command entry, word 1 being its name. */
  Conversation(QEX_CLI_CommandEntry entry, const std::string &command,
               std::vector<std::string> commandWords);
  /* A run whose words are all given, the host's words 0 and 1 included. */
  static Conversation withAllWords(QEX_CLI_CommandEntry entry, std::vector<std::string> allWords);
  /* One call; the flags are lowered before it. */
  int call(const std::string &response = "", int status = 0);
  std::string text() const { return buffer_.str(); }
  bool processed() const { return processed_ == QEX_CLI_FLAG_RAISED; }
  bool sent() const { return sendSoapReq_ == QEX_CLI_FLAG_RAISED; }
  char **request() { return buffer_.pointer(); }
  /* True once a call has written past the request buffer (each such call
  ** has failed the test already). */
  bool wrotePastBuffer() const { return wrotePast_; }

 private:
  struct AllWords {};
  Conversation(QEX_CLI_CommandEntry entry, std::vector<std::string> allWords, AllWords);

  QEX_CLI_CommandEntry entry_;
  std::vector<std::string> words_;
  std::vector<const char *> argv_;
  RequestBuffer buffer_;
  int continuation_ = 0;
  char processed_ = 'N';
  char sendSoapReq_ = 'N';
  bool wrotePast_ = false;
};

/* Bytes the process holds from the allocator now: the sanitizer's count
** under AddressSanitizer, else the C library's.  Two readings around a run
** that released all it took are equal. */
size_t heapBytesInUse();

}  // namespace testhost

#endif
