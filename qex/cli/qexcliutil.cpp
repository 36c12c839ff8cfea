/*
** qexcliutil.cpp - utilities of the command library shared with sibling
** commands: the request record and command-line scanners, the node product
** lookup helpers, the message display helpers and the encryption of
** property values.
*/
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "cry.h"
#include "qexcliapi.h"
#include "qexcliint.h"
#include "qexclimsg.h"
#include "qexclireq.h"
#include "qexclitrace.h"
#include "qexhost.h"

QEX_TRACE_UNIT();

using qexcli::RequestText;

namespace qexcli {
const char *const MSG_FILE_COMMAND = QEX_ADDSYSTEM_CATALOG;
const char *const MSG_FILE_DEPLOY = "qex_ctrl_msg.xml";
const char *const OS_AGENT_PRODUCTS = QEX_OS_AGENT_TYPES;
const char *const ZARN_AGENT_PRODUCTS = QEX_ZARN_AGENT_TYPES;
const char *const OBSCURED_TEXT = "***password property obscured***";
}  // namespace qexcli


/* Most parameters a deploy component message carries. */
static const int DEPLOY_MESSAGE_PARAMS_MAX = 5;
/* Most parameters any message shown here carries. */
static const int MESSAGE_PARAMS_MAX = DEPLOY_MESSAGE_PARAMS_MAX;

/* vOutputResourceData with one text and one separator. */
static const int ONE_TEXT = 1;

/* ---- request record and command-line scanners ---- */

extern "C" void initAgentInfoStruct(void) {
  QEX_TRACE_FUNCTION("initAgentInfoStruct");
  AgentInfo *info = m_currentAgentInfo;
  if (info) {
    info->msn[0] = '\0';
    info->node[0] = '\0';
    info->hostname[0] = '\0';
    info->context[0] = '\0';
    info->version[0] = '\0';
    info->managedSystemList[0] = '\0';
    info->type[0] = '\0';
    info->online = 'N';
  }
  QEX_TRACE_RETURN_VOID();
}

/* Position of the first of the command's words, up to but not including the
** last, that equals one of the options; -1 when none does.  Options are tried
** in order. */
template <typename MatchOption>
static int findOptionWord(int argc, const char **argv, MatchOption matches) {
  if (!argv) return -1;
  for (int i = qexcli::FIRST_COMMAND_WORD; i < argc - 1; ++i) {
    if (argv[i] && matches(argv[i])) return i;
  }
  return -1;
}

/* Number of words after position i up to the end or a word beginning "-". */
static int countValueWords(int argc, const char **argv, int i) {
  int count = 0;
  for (int k = i + 1; k < argc && argv[k] && argv[k][0] != '-'; ++k) ++count;
  return count;
}

extern "C" void getCmdLineArgs(int argc, const char **argv, const char **options, int optionCount,
                               const char ***values, int *valueCount) {
  if (valueCount) *valueCount = 0;
  int at = findOptionWord(argc, argv, [&](const char *word) {
    for (int k = 0; options && k < optionCount; ++k) {
      if (qexcli::equalsIgnoringCase(word, options[k])) return true;
    }
    return false;
  });
  if (at < 0 || !values || !valueCount) return;
  int count = countValueWords(argc, argv, at);
  /* An empty list is still a real array, so the caller can always free it. */
  const char **list =
      static_cast<const char **>(malloc(sizeof(char *) * static_cast<size_t>(count > 0 ? count : 1)));
  if (!list) return;
  for (int k = 0; k < count; ++k) list[k] = argv[at + 1 + k];
  *values = list;
  *valueCount = count;
}

extern "C" void getCmdLineArgsArray(int argc, const char **argv, QEX::Array<QEX::String> *options,
                                    QEX::Array<QEX::String> *values, bool toUpperCase) {
  if (!options || !values) return;
  int at = findOptionWord(argc, argv, [&](const char *word) {
    for (unsigned k = 0; k < options->getSize(); ++k) {
      if (qexcli::equalsIgnoringCase(word, (*options)[k].c_str())) return true;
    }
    return false;
  });
  if (at < 0) return;
  int count = countValueWords(argc, argv, at);
  for (int k = 0; k < count; ++k) {
    QEX::String word(argv[at + 1 + k]);
    if (toUpperCase) word.toUpper();
    values->append(word);
  }
}

/* ---- node product lookup ---- */

/* Appends " AND (PRODUCT = 'A' OR PRODUCT = 'B' ...)" for the codes of a
** comma-separated list; nothing when the list names none. */
static void appendProductRestriction(RequestText &request, const char *productList) {
  bool first = true;
  for (const char *p = productList; *p != '\0';) {
    while (*p == ',') ++p;
    if (*p == '\0') break;
    size_t length = strcspn(p, ",");
    request.append(first ? " AND (PRODUCT = " : " OR PRODUCT = ");
    qexcli::appendSqlLiteral(request, p, length);
    first = false;
    p += length;
  }
  if (!first) request.append(')');
}

extern "C" void appendProductTypesQuery(const char *productList, char **pSelectRequest) {
  QEX_TRACE_FUNCTION("appendProductTypesQuery");
  RequestText request = RequestText::following(pSelectRequest);
  /* The callers' statements leave room for the restriction; when a caller
  ** did not, nothing is appended rather than a cut statement. */
  if (!request.valid()) QEX_TRACE_RETURN_VOID();
  size_t before = request.length();
  appendProductRestriction(request, productList ? productList : "");
  if (!request.fits()) request.truncate(before);
  QEX_TRACE_RETURN_VOID();
}

extern "C" int doesEntityExist(const char *response) {
  QEX_TRACE_FUNCTION("doesEntityExist");
  QEX_TRACE_DETAIL("RESPONSE = [%s]", response ? response : "");
  int result = 0;
  qexcli::ResponseTable table;
  if (table.parse(response, qexcli::NODE_LOOKUP_COLUMNS) == 0) {
    if (table.rows() > 0) result = 1;
  } else {
    QEX_TRACE_ERROR("parseSoapResponseIntoArray failed!");
  }
  QEX_TRACE_DETAIL("freeing memory allocated for value array");
  table.release();
  QEX_TRACE_RETURN(result);
}

extern "C" int deleteValuesArray(char **values, int count) {
  QEX_TRACE_FUNCTION("deleteValuesArray");
  QEX_TRACE_DETAIL("arraySize [%d] elements", count);
  if (values) {
    for (int i = 0; i < count; ++i) {
      if (values[i]) {
        free(values[i]);
        values[i] = nullptr;
      }
    }
    QEX_TRACE_DETAIL("freed [%d] elements", count);
    free(values);
    QEX_TRACE_DETAIL("array ptr freed");
  }
  QEX_TRACE_RETURN(0);
}

/* ---- message display helpers ---- */

/* Heap copies of a message's parameters, released after the host call. */
class TextCopies {
 public:
  TextCopies() = default;
  ~TextCopies() {
    for (int i = 0; i < count_; ++i) free(copies_[i]);
  }
  TextCopies(const TextCopies &) = delete;
  TextCopies &operator=(const TextCopies &) = delete;

  /* false when the list is full or the copy cannot be made. */
  bool add(const char *text) {
    if (count_ >= MESSAGE_PARAMS_MAX) return false;
    char *copy = strdup(text ? text : "");
    if (!copy) return false;
    copies_[count_++] = copy;
    return true;
  }
  char **array() { return count_ == 0 ? nullptr : copies_; }
  int count() const { return count_; }

 private:
  char *copies_[MESSAGE_PARAMS_MAX] = {};
  int count_ = 0;
};

/* A one-element heap array holding a copy of text, for deleteValuesArray. */
static char **oneTextArray(const char *text) {
  char **array = static_cast<char **>(malloc(sizeof(char *)));
  if (array) array[0] = strdup(text ? text : "");
  return array;
}

extern "C" void displayUnindentedMessage(const char *text, int passThrough) {
  QEX_TRACE_FUNCTION("displayUnindentedMessage");
  char **texts = oneTextArray(text);
  char **indent = oneTextArray(" ");
  if (texts && indent) {
    vOutputResourceData(&texts, passThrough, ONE_TEXT, ONE_TEXT, &indent, QEXH_OUTPUT_STDOUT);
  }
  deleteValuesArray(texts, texts ? 1 : 0);
  deleteValuesArray(indent, indent ? 1 : 0);
  QEX_TRACE_RETURN_VOID();
}

/* Shows a message with copies of its parameters.  When the copies cannot be
** made the message is not shown. */
static void showWithParams(const char *msgKey, const char *msgFile, bool flag,
                           std::initializer_list<const char *> params) {
  TextCopies copies;
  for (const char *param : params) {
    if (!copies.add(param)) return;
  }
  displayMsg(msgKey, copies.array(), msgFile, QEXH_SOURCE_COMMAND, copies.count(), flag ? 1 : 0);
}

extern "C" void displayOneParamMessage(const char *p1, const char *msgKey, const char *msgFile,
                                       bool flag) {
  QEX_TRACE_FUNCTION("displayOneParamMessage");
  showWithParams(msgKey, msgFile, flag, {p1});
  QEX_TRACE_RETURN_VOID();
}

extern "C" void displayTwoParamMessage(const char *p1, const char *p2, const char *msgKey,
                                       const char *msgFile, bool flag) {
  QEX_TRACE_FUNCTION("displayTwoParamMessage");
  showWithParams(msgKey, msgFile, flag, {p1, p2});
  QEX_TRACE_RETURN_VOID();
}

extern "C" void displayThreeParamMessage(const char *p1, const char *p2, const char *p3,
                                         const char *msgKey, const char *msgFile, bool flag) {
  QEX_TRACE_FUNCTION("displayThreeParamMessage");
  showWithParams(msgKey, msgFile, flag, {p1, p2, p3});
  QEX_TRACE_RETURN_VOID();
}

extern "C" void displayDeploymentErrorMessage(const char *msgId, char *paramList) {
  QEX_TRACE_FUNCTION("displayDeploymentErrorMessage");
  static const char *const paramFormats[DEPLOY_MESSAGE_PARAMS_MAX] = {
      "param 1 = [%s]", "param 2 = [%s]", "param 3 = [%s]", "param 4 = [%s]", "param 5 = [%s]"};
  /* Parameters that cannot be copied leave the message unshown. */
  TextCopies copies;
  char *save = nullptr;
  for (char *param = paramList ? strtok_r(paramList, ",", &save) : nullptr;
       param && copies.count() < DEPLOY_MESSAGE_PARAMS_MAX;
       param = strtok_r(nullptr, ",", &save)) {
    if (!copies.add(param)) QEX_TRACE_RETURN_VOID();
    /* The format is one of the fixed texts above. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    QEX_TRACE_DETAIL(paramFormats[copies.count() - 1], param);
#pragma GCC diagnostic pop
  }
  displayCliXmlMsg(msgId, copies.array(), qexcli::MSG_FILE_DEPLOY, copies.count());
  QEX_TRACE_RETURN_VOID();
}

/* ---- property value encryption ---- */

/* The facility's result bytes up to their length or first NUL, as a text;
** null when the facility handed over no bytes or the copy cannot be made. */
static char *facilityResultText(const char *bytes, int length) {
  if (!bytes || length < 0) return nullptr;
  size_t size = static_cast<size_t>(length);
  char *text = static_cast<char *>(calloc(size + 1, 1));
  if (text && size > 0) memcpy(text, bytes, size);
  return text;
}

/* Runs the facility on a private working copy of the text, wiped afterwards. */
static int callFacility(const QEX::String &in, bool encrypting, char **result, int *resultLength) {
  QEX::CharStar holder = in.c_str();
  const char *text = holder;
  size_t length = strlen(text);
  if (length > static_cast<size_t>(INT_MAX)) return CRY_ERR_ARGUMENT;
  char *work = strdup(text);
  if (!work) return CRY_ERR_INTERNAL;
  int workLength = static_cast<int>(length);
  int rc = encrypting ? CRY_Encrypt(work, workLength, result, resultLength, "default", "default")
                      : CRY_Decrypt(work, workLength, result, resultLength);
  qexcli::wipeAndFree(work, length);
  return rc;
}

/* out becomes text; false when memory ran out, out unchanged. */
static bool assignText(QEX::String &out, const char *text) {
  try {
    out.assign(text);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

/* Ends a call that ran out of memory; nothing more is allocated. */
static int exhaustedFailure(char **pSelectRequest) {
  qexcli::writeFailureCode(pSelectRequest);
  return QEX_RC_FAILURE;
}

/* Ends a failed call: the failure code over the request text. */
static int facilityFailure(char **pSelectRequest) {
  qexcli::writeMessageCode(pSelectRequest, MSG_FAILURE);
  return QEX_RC_FAILURE;
}

extern "C" int encryptString(const QEX::String &in, QEX::String &out, char **pSelectRequest) {
  return qexcli::guarded(pSelectRequest, nullptr, [&] {
    QEX_TRACE_FUNCTION("encryptString");
    char *encrypted = nullptr;
    int encryptedLength = 0;
    int rc = callFacility(in, true, &encrypted, &encryptedLength);
    if (rc != 0) {
      QEX_TRACE_ERROR("ERROR - CRY_Encrypt returned [%d]", rc);
      QEX_TRACE_RETURN(facilityFailure(pSelectRequest));
    }
    char *text = facilityResultText(encrypted, encryptedLength);
    CRY_Free(encrypted);
    /* An empty text is never passed off as the encrypted value. */
    if (!text) {
      QEX_TRACE_ERROR("ERROR - the encrypted text from CRY_Encrypt is not available");
      QEX_TRACE_RETURN(facilityFailure(pSelectRequest));
    }
    bool copied = assignText(out, text);
    free(text);
    if (!copied) {
      QEX_TRACE_ERROR("ERROR - no memory for the encrypted text");
      QEX_TRACE_RETURN(exhaustedFailure(pSelectRequest));
    }
    QEX_TRACE_RETURN(QEX_RC_OK);
  });
}

extern "C" int decryptString(const QEX::String &in, QEX::String &out, char **pSelectRequest) {
  return qexcli::guarded(pSelectRequest, nullptr, [&] {
    QEX_TRACE_FUNCTION("decryptString");
    char *plain = nullptr;
    int plainLength = 0;
    int rc = callFacility(in, false, &plain, &plainLength);
    if (rc != 0) {
      QEX_TRACE_ERROR("ERROR - CRY_Decrypt returned [%d]", rc);
      QEX_TRACE_RETURN(facilityFailure(pSelectRequest));
    }
    char *text = facilityResultText(plain, plainLength);
    if (!text) {
      CRY_Free(plain);
      QEX_TRACE_ERROR("ERROR - the plain text from CRY_Decrypt is not available");
      QEX_TRACE_RETURN(facilityFailure(pSelectRequest));
    }
    bool copied = assignText(out, text);
    CRY_Free(plain);
    qexcli::wipeAndFree(text, static_cast<size_t>(plainLength));
    if (!copied) {
      QEX_TRACE_ERROR("ERROR - no memory for the plain text");
      QEX_TRACE_RETURN(exhaustedFailure(pSelectRequest));
    }
    QEX_TRACE_RETURN(QEX_RC_OK);
  });
}
