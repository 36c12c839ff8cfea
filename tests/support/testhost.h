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
/* The answer of the deploy table. */
std::string deployAnswer(const std::optional<std::string> &retval,
                         const std::optional<std::string> &msgId,
                         const std::optional<std::string> &msgParm);
/* The node lookup's answer with the given operating-system products. */
std::string nodeProducts(const std::vector<std::string> &products);

/* Drives one command run call by call, as a host does. */
class Conversation {
 public:
  explicit Conversation(std::vector<std::string> commandWords);
  /* A run of another command entry, word 1 being its name. */
  Conversation(QEX_CLI_CommandEntry entry, const std::string &command,
               std::vector<std::string> commandWords);
  /* One call; the flags are lowered before it. */
  int call(const std::string &response = "", int status = 0);
  std::string text() const { return std::string(buffer_.data()); }
  bool processed() const { return processed_ == QEX_CLI_FLAG_RAISED; }
  bool sent() const { return sendSoapReq_ == QEX_CLI_FLAG_RAISED; }
  char **request() { return &request_; }

 private:
  QEX_CLI_CommandEntry entry_;
  std::vector<std::string> words_;
  std::vector<const char *> argv_;
  std::vector<char> buffer_;
  char *request_;
  int continuation_ = 0;
  char processed_ = 'N';
  char sendSoapReq_ = 'N';
};

/* A request buffer of the host's size. */
struct RequestBuffer {
  std::vector<char> bytes = std::vector<char>(QEX_CLI_REQUEST_SIZE, '\0');
  char *text = bytes.data();
  char **pointer() { return &text; }
  std::string str() const { return std::string(bytes.data()); }
};

}  // namespace testhost

#endif
