/*
** testhost.cpp - the recording test host and its SOAP answer builders.
*/
#include "testhost.h"

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
#define QEX_TESTHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEX_TESTHOST_ASAN 1
#endif
#endif
#ifdef QEX_TESTHOST_ASAN
/* The sanitizer runtime's count of bytes allocated and not yet released. */
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include "cry.h"
#include "qexcliapi.h"
#include "qexhost.h"
#include "trc1.h"
#include "xmltext.h"

namespace testhost {

int authorisation = 1;
int traceLevel = 0;
int syncCalls = 0;
int failEncryptWith = 0;
bool cryptoResultMissing = false;
std::vector<HostCall> calls;
std::vector<TraceLine> traces;
void (*hostServiceHook)(bool entering) = nullptr;
static std::set<int32_t *> syncWords;

/* Marks the body of a host service for hostServiceHook. */
class HostServiceScope {
 public:
  HostServiceScope() {
    if (hostServiceHook) hostServiceHook(true);
  }
  ~HostServiceScope() {
    if (hostServiceHook) hostServiceHook(false);
  }
  HostServiceScope(const HostServiceScope &) = delete;
  HostServiceScope &operator=(const HostServiceScope &) = delete;
};

void setTraceLevel(int level) {
  traceLevel = level;
  for (int32_t *word : syncWords) ++*word;
}

void reset() {
  authorisation = 1;
  setTraceLevel(0);
  syncCalls = 0;
  failEncryptWith = 0;
  cryptoResultMissing = false;
  /* Their room goes too, so that heap readings between runs see the
  ** library's allocations alone. */
  std::vector<HostCall>().swap(calls);
  std::vector<TraceLine>().swap(traces);
}

std::string traceText() {
  std::string all;
  for (const TraceLine &line : traces) all += line.point + ": " + line.text + "\n";
  return all;
}

std::string table(const std::vector<std::string> &columns,
                  const std::vector<std::vector<std::optional<std::string>>> &rows) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Body>";
  xml += "<qex:Result columns=\"" + std::to_string(columns.size()) + "\" rows=\"" +
         std::to_string(rows.size()) + "\">";
  for (const auto &row : rows) {
    xml += "<qex:Row>";
    for (size_t i = 0; i < columns.size() && i < row.size(); ++i) {
      if (row[i]) {
        xml += "<" + columns[i] + ">" + xmltext::escape(*row[i]) + "</" + columns[i] + ">";
      } else {
        xml += "<" + columns[i] + " qex:null=\"true\"/>";
      }
    }
    xml += "</qex:Row>";
  }
  xml += "</qex:Result></soap:Body></soap:Envelope>";
  return xml;
}

std::string fault(const std::string &faultString) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Body><soap:Fault>"
         "<faultcode>soap:Client</faultcode><faultstring>" +
         xmltext::escape(faultString) + "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
}

std::string deployAnswer(const std::optional<std::string> &retval,
                         const std::optional<std::string> &msgId,
                         const std::optional<std::string> &msgParm) {
  return table({"RETVAL", "RETMSGID", "RETMSGPARM"}, {{retval, msgId, msgParm}});
}

std::string nodeProducts(const std::vector<std::string> &products) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (const std::string &product : products) rows.push_back({product});
  return table({"PRODUCT"}, rows);
}

void endRunAndReset() {
  if (m_currentQueryType != QEX_REQUEST_NONE) {
    Conversation end({});
    m_currentQueryType = QEX_REQUEST_GET_NODE_HOSTNAME;
    end.call("", 0);
  }
  reset();
}

Conversation::Conversation(std::vector<std::string> commandWords)
    : Conversation(&addsystem, "addsystem", std::move(commandWords)) {}

/* The guards' byte: neither a NUL nor text a command writes. */
static const char GUARD_BYTE = static_cast<char>(0xA5);

RequestBuffer::RequestBuffer()
    : bytes(QEX_CLI_REQUEST_SIZE + REQUEST_GUARD_BYTES, GUARD_BYTE), text(bytes.data()) {
  std::fill(bytes.begin(), bytes.begin() + QEX_CLI_REQUEST_SIZE, '\0');
}

RequestBuffer::~RequestBuffer() { guardsIntact(); }

std::string RequestBuffer::str() const {
  return std::string(bytes.data(), strnlen(bytes.data(), QEX_CLI_REQUEST_SIZE));
}

bool RequestBuffer::guardsIntact() {
  size_t reach = 0;
  for (size_t i = 0; i < REQUEST_GUARD_BYTES; ++i) {
    if (bytes[QEX_CLI_REQUEST_SIZE + i] != GUARD_BYTE) reach = i + 1;
  }
  if (reach == 0) return true;
  ADD_FAILURE() << "written past the host's request buffer: guard bytes changed up to " << reach
                << " after its end";
  std::fill(bytes.begin() + QEX_CLI_REQUEST_SIZE, bytes.end(), GUARD_BYTE);
  return false;
}

Conversation::Conversation(QEX_CLI_CommandEntry entry, const std::string &command,
                           std::vector<std::string> commandWords)
    : Conversation(entry, std::move(commandWords), AllWords{}) {
  words_.insert(words_.begin(), {"qexcli", command});
  argv_.clear();
  for (const std::string &word : words_) argv_.push_back(word.c_str());
}

Conversation::Conversation(QEX_CLI_CommandEntry entry, std::vector<std::string> allWords, AllWords)
    : entry_(entry), words_(std::move(allWords)) {
  for (const std::string &word : words_) argv_.push_back(word.c_str());
}

Conversation Conversation::withAllWords(QEX_CLI_CommandEntry entry,
                                        std::vector<std::string> allWords) {
  return Conversation(entry, std::move(allWords), AllWords{});
}

int Conversation::call(const std::string &response, int status) {
  processed_ = 'N';
  sendSoapReq_ = 'N';
  int rc = entry_(static_cast<int>(argv_.size()), argv_.data(), buffer_.pointer(), response.c_str(),
                  status, &continuation_, &processed_, &sendSoapReq_);
  continuation_ = 1;
  if (!buffer_.guardsIntact()) wrotePast_ = true;
  return rc;
}

size_t heapBytesInUse() {
#ifdef QEX_TESTHOST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  /* Blocks in the C library's per-thread cache count as in use: a leaked
  ** block taken from it changes nothing.  Without the cache the figure is
  ** exact (the test's EXACT_HEAP runs it so). */
  const char *tunables = getenv("GLIBC_TUNABLES");
  if (tunables == nullptr || strstr(tunables, QEX_EXACT_HEAP_TUNABLE) == nullptr) {
    ADD_FAILURE() << "heap readings need GLIBC_TUNABLES=" << QEX_EXACT_HEAP_TUNABLE;
  }
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

static std::vector<std::string> copyParams(char **params, int count) {
  std::vector<std::string> out;
  for (int i = 0; params && i < count; ++i) out.push_back(params[i] ? params[i] : "(null)");
  return out;
}

}  // namespace testhost

using testhost::HostCall;

/* ---- host services, defined by the test host ---- */

extern "C" int getUserAuthorization(void) {
  testhost::HostServiceScope scope;
  return testhost::authorisation;
}

extern "C" int displayMsg(const char *msgKey, char **params, const char *msgFile, int source,
                          int paramCount, int flag) {
  testhost::HostServiceScope scope;
  HostCall call;
  call.function = "displayMsg";
  call.key = msgKey ? msgKey : "";
  call.file = msgFile ? msgFile : "";
  call.params = testhost::copyParams(params, paramCount);
  call.paramsNull = params == nullptr;
  call.source = source;
  call.count = paramCount;
  call.flag = flag;
  testhost::calls.push_back(call);
  return 0;
}

extern "C" int displayCliXmlMsg(const char *msgId, char **params, const char *msgFile,
                                int paramCount) {
  testhost::HostServiceScope scope;
  HostCall call;
  call.function = "displayCliXmlMsg";
  call.key = msgId ? msgId : "";
  call.file = msgFile ? msgFile : "";
  call.params = testhost::copyParams(params, paramCount);
  call.paramsNull = params == nullptr;
  call.count = paramCount;
  testhost::calls.push_back(call);
  return 0;
}

extern "C" int vOutputResourceData(char ***texts, int passThrough, int a, int b, char ***second,
                                   int c) {
  testhost::HostServiceScope scope;
  HostCall call;
  call.function = "vOutputResourceData";
  call.key = texts && *texts && (*texts)[0] ? (*texts)[0] : "";
  call.second = second && *second && (*second)[0] ? (*second)[0] : "";
  call.flag = passThrough;
  call.a = a;
  call.b = b;
  call.c = c;
  testhost::calls.push_back(call);
  return 0;
}

extern "C" int QEXH_ShowTable(const char *const *headings, int columnCount,
                              const char *const *cells, int rowCount) {
  HostCall call;
  call.function = "QEXH_ShowTable";
  call.a = columnCount;
  call.b = rowCount;
  auto row = [&](const char *const *texts) {
    std::vector<std::string> out;
    for (int i = 0; i < columnCount; ++i) out.push_back(texts[i] ? texts[i] : "(null)");
    call.rows.push_back(out);
  };
  row(headings);
  for (int r = 0; r < rowCount; ++r) row(cells + r * columnCount);
  testhost::calls.push_back(call);
  return 0;
}

/* ---- trace facility, defined by the test host ---- */

static std::string pointName(const TRC1_Entry *entry) {
  return std::string(entry->name, static_cast<size_t>(entry->nameLength));
}

extern "C" int TRC1_Sync(TRC1_Entry *entry) {
  testhost::HostServiceScope scope;
  ++testhost::syncCalls;
  testhost::syncWords.insert(entry->syncCounter);
  entry->cachedLevel = testhost::traceLevel;
  entry->cachedCounter = *entry->syncCounter;
  return testhost::traceLevel;
}

extern "C" void TRC1_Event(TRC1_Entry *entry, int, int kind, ...) {
  testhost::HostServiceScope scope;
  int result = 0;
  if (kind == TRC1_EVENT_EXIT_RESULT) {
    va_list args;
    va_start(args, kind);
    result = va_arg(args, int);
    va_end(args);
  }
  testhost::traces.push_back({pointName(entry), kind, result, ""});
}

extern "C" void TRC1_Printf(TRC1_Entry *entry, int, const char *format, ...) {
  testhost::HostServiceScope scope;
  char line[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  testhost::traces.push_back({pointName(entry), -1, 0, line});
}

/* ---- crypto facility: the real one, unless a test makes it fail ---- */

/* Success without a result: a null buffer that claims a length. */
static int missingResult(char **out, int *outLen) {
  if (out) *out = nullptr;
  if (outLen) *outLen = 16;
  return 0;
}

extern "C" int CRY_Encrypt(const char *in, int inLen, char **out, int *outLen, const char *key,
                           const char *mode) {
  if (testhost::failEncryptWith != 0) return testhost::failEncryptWith;
  if (testhost::cryptoResultMissing) return missingResult(out, outLen);
  using Encrypt = int (*)(const char *, int, char **, int *, const char *, const char *);
  static Encrypt real = reinterpret_cast<Encrypt>(dlsym(RTLD_NEXT, "CRY_Encrypt"));
  return real ? real(in, inLen, out, outLen, key, mode) : CRY_ERR_INTERNAL;
}

extern "C" int CRY_Decrypt(const char *in, int inLen, char **out, int *outLen) {
  if (testhost::cryptoResultMissing) return missingResult(out, outLen);
  using Decrypt = int (*)(const char *, int, char **, int *);
  static Decrypt real = reinterpret_cast<Decrypt>(dlsym(RTLD_NEXT, "CRY_Decrypt"));
  return real ? real(in, inLen, out, outLen) : CRY_ERR_INTERNAL;
}

/* Every test gets a key store of its own in a temporary directory. */
class KeyStoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char dir[] = "/tmp/qexcli-test-keys-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("QEX_KEYSTORE", (dir_ + "/keys").c_str(), 1);
    char fingerprint[CRY_FINGERPRINT_SIZE];
    ASSERT_EQ(CRY_PairCreateFirst(fingerprint, sizeof fingerprint, nullptr), CRY_OK);
  }
  void TearDown() override {
    int rc = system(("rm -rf '" + dir_ + "'").c_str());
    (void)rc;
  }

 private:
  std::string dir_;
};

static ::testing::Environment *const keyStore =
    ::testing::AddGlobalTestEnvironment(new KeyStoreEnvironment);
