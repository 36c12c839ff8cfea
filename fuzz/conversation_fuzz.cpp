/*
** conversation_fuzz.cpp - whole runs of the addsystem command: a fuzzed
** command line, then fuzzed answers and statuses call after call, as a host
** would hand them over.  The real host services and crypto facility work
** underneath, with a key store in a scratch directory.
**
** Run with -close_fd_mask=3: runs show messages.  Properties: no crash or
** leak; every call raises a flag; the request text stays inside the host's
** buffer; a finished run leaves either nothing or a message code the host
** can read.
*/
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cry.h"
#include "fuzzsupport.h"
#include "qexcliapi.h"
#include "qexclihost.h"
#include "qexhost.h"
#include "xmltext.h"

namespace {

// Plays the host for one whole addsystem conversation per input. The input first yields the user's
// right and the command line, then an answer and a status after each call, all drawn from one
// FuzzedDataProvider, so the order of the draws decides what each byte means. The request buffer
// and the continuation flag carry over between calls, and checkCall judges each call of the loop
// before its result is used. A run still open after kMaxCalls gets one last call with a failed
// status, so that it ends before the next input starts.
constexpr int kMaxWords = 12;
constexpr int kMaxCalls = 8;
constexpr int kMaxRows = 4;
constexpr size_t kMaxWordBytes = 96;
constexpr size_t kMaxCellBytes = 64;
// Both flags are set to this before each call, so a raised flag must come from that call and not
// from an earlier one.
constexpr char kLowered = 'N';
/* Any status other than 0 ends a run; this one stands for a lost answer. */
constexpr int kStatusNoAnswer = 0x7C4C8107;

const char *const kWords[] = {"-n",
                              "--node",
                              "-t",
                              "--type",
                              "-p",
                              "--property",
                              "node1",
                              "o'brien",
                              "ab",
                              "rk",
                              "za",
                              "zm",
                              "gn",
                              "ws",
                              "sect.key=val",
                              "inst/sect.key=val",
                              "sect.password=Secret1",
                              "rk.snmp_community=public",
                              "ZA.CONFIG=/etc/za.cfg",
                              "ZA.SCRIPT=/bin/true",
                              "ZA.RESTART=Y",
                              "ZA.RESTART=maybe",
                              "a.b=",
                              "=v",
                              "",
                              "{",
                              "}"};
const char *const kProducts[] = {"WS", "YP", "GN", "ab", "ws", "ZA", ""};
const char *const kMsgIds[] = {"DPL1001E", "DPL1014E", "", "X"};

// N comes from the array itself, so a table can gain entries without a count to update: the 27
// entries of kWords give indexes 0 to 26.
template <size_t N>
std::string pick(FuzzedDataProvider &in, const char *const (&from)[N]) {
  return from[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

std::string word(FuzzedDataProvider &in) {
  return in.ConsumeBool() ? pick(in, kWords) : in.ConsumeRandomLengthString(kMaxWordBytes);
}

/* One value: a known one, a fuzzed text, or an SQL NULL (nullopt). */
bool cell(FuzzedDataProvider &in, const std::string &known, std::string *value) {
  // Two of the four draws give the known value, so many cells stay plausible enough to lead the
  // command further. On 0, value is left untouched.
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return false;
    case 1: *value = in.ConsumeRandomLengthString(kMaxCellBytes); return true;
    default: *value = known; return true;
  }
}

// known runs parallel to columns: it needs one list per column, and no list may be empty, or
// choices.size() - 1 wraps around. The counts in the header match the body, so 3 columns and 2
// rows announce and write six cells.
std::string table(FuzzedDataProvider &in, const std::vector<std::string> &columns,
                  const std::vector<std::vector<std::string>> &known) {
  int rows = in.ConsumeIntegralInRange<int>(0, kMaxRows);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Body><qex:Result columns=\"" +
      std::to_string(columns.size()) + "\" rows=\"" + std::to_string(rows) + "\">";
  for (int r = 0; r < rows; r++) {
    xml += "<qex:Row>";
    for (size_t c = 0; c < columns.size(); c++) {
      std::string value;
      const std::vector<std::string> &choices = known[c];
      std::string hint = choices[in.ConsumeIntegralInRange<size_t>(0, choices.size() - 1)];
      if (cell(in, hint, &value)) {
        // Escaping keeps markup characters in a fuzzed value from changing the table around it;
        // broken envelopes come from the raw case of answer instead.
        xml += "<" + columns[c] + ">" + xmltext::escape(value) + "</" + columns[c] + ">";
      } else {
        xml += "<" + columns[c] + " qex:null=\"true\"/>";
      }
    }
    xml += "</qex:Row>";
  }
  return xml + "</qex:Result></soap:Body></soap:Envelope>";
}

// A quarter of the answers are raw bytes, a quarter a PRODUCT table and half a RETVAL table. The
// choice ignores what the command asked for, so it also meets well-formed answers of the wrong
// shape.
std::string answer(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeRandomLengthString();
    case 1: {
      std::vector<std::string> products(std::begin(kProducts), std::end(kProducts));
      return table(in, {"PRODUCT"}, {products});
    }
    default: {
      std::vector<std::string> ids(std::begin(kMsgIds), std::end(kMsgIds));
      return table(in, {"RETVAL", "RETMSGID", "RETMSGPARM"},
                   {{"0", "1", "-1", "4", "x"}, ids, {"node1", "a@b", ""}});
    }
  }
}

// 14 of 16 draws give 0, which lets conversations go on. Once the input is used up, a range draw
// returns its minimum, here case 0, so a short input ends in a refused session with an empty
// answer.
int status(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: return QEX_CLI_STATUS_SESSION_REFUSED;
    case 1: return in.ConsumeIntegral<int>();
    default: return 0;
  }
}

/* What the host checks after each call; true when the run has finished. */
bool checkCall(const std::vector<char> &buffer, const char *request, char processed,
               char sendSoapReq) {
  // The command receives the address of this pointer and could redirect it; the checks below look
  // only at buffer.
  qexfuzz::require(request == buffer.data(), "the request pointer stays on the buffer");
  // Bounded by the buffer's size, and done before the buffer is read as a string further down.
  qexfuzz::require(memchr(buffer.data(), '\0', buffer.size()) != nullptr,
                   "the request text ends inside the buffer");
  // Raising both flags counts as finished, so the run stops even if a request was also flagged.
  bool finished = processed == QEX_CLI_FLAG_RAISED;
  qexfuzz::require(finished || sendSoapReq == QEX_CLI_FLAG_RAISED, "every call raises a flag");
  if (finished && buffer[0] != '\0') {
    qexfuzz::require(QEXH_DisplayMessageCode(buffer.data()) != -1,
                     "a finished run leaves a readable message code");
  }
  if (!finished) qexfuzz::require(buffer[0] != '\0', "a statement to send is not empty");
  return finished;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string keys = qexfuzz::scratchDir() + "/keys";
  // Set before the first CRY call, so that the key pair is made in the scratch directory.
  setenv("QEX_KEYSTORE", keys.c_str(), 1);
  char fingerprint[CRY_FINGERPRINT_SIZE];
  qexfuzz::require(CRY_PairCreateFirst(fingerprint, sizeof fingerprint, nullptr) == CRY_OK,
                   "the key store and its key pair are made");
  qexfuzz::require(QEXH_SetCatalogDir(QEX_FUZZ_MESSAGE_DIR) == 0, "the catalogues are found");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  bool mayAddSystems = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  // Set again for every input, because the session would otherwise carry over from the previous
  // one.
  qexfuzz::require(QEXH_SetSession("fuzz", mayAddSystems) == 0, "the session is set");
  std::vector<std::string> words = {"qexcli", "addsystem"};
  int count = in.ConsumeIntegralInRange<int>(0, kMaxWords);
  for (int i = 0; i < count; i++) words.push_back(word(in));
  std::vector<const char *> argv;
  // These pointers refer into words, which must not change from here on. A fuzzed word holding a
  // NUL byte reaches the command cut off there.
  for (const std::string &w : words) argv.push_back(w.c_str());

  // Exactly the size the interface promises, and on the heap, so AddressSanitizer can report a
  // write even one byte past it.
  std::vector<char> buffer(QEX_CLI_REQUEST_SIZE, '\0');
  char *request = buffer.data();
  int continuation = 0;
  bool finished = false;
  std::string response;
  int statusCode = 0;
  for (int call = 0; call < kMaxCalls && !finished; call++) {
    char processed = kLowered, sendSoapReq = kLowered;
    addsystem(static_cast<int>(argv.size()), argv.data(), &request, response.c_str(), statusCode,
              &continuation, &processed, &sendSoapReq);
    // Only the first call sees 0, along with an empty response and status 0.
    continuation = 1;
    finished = checkCall(buffer, request, processed, sendSoapReq);
    response = answer(in);
    statusCode = status(in);
  }
  if (!finished) {
    /* A host that gives up ends the run the way a lost answer does. */
    char processed = kLowered, sendSoapReq = kLowered;
    addsystem(static_cast<int>(argv.size()), argv.data(), &request, "", kStatusNoAnswer,
              &continuation, &processed, &sendSoapReq);
    qexfuzz::require(processed == QEX_CLI_FLAG_RAISED, "a failed status ends the run");
  }
  return 0;
}
