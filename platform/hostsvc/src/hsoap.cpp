/*
** hsoap.cpp - reads the server's response envelopes: the result table
** and the child lookup inside it.
**
** The response is read from the parser's events, without a tree: what the
** checks need is gathered on the way.  The table handed out is allocated
** only after the whole result has been checked against its stated shape;
** what is gathered before is bounded by the response's own size.
*/
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hexport.h"
#include "hxml.h"

namespace {

using qexh::XmlStatus;

constexpr size_t kMaxResponseBytes = 16u * 1024u * 1024u;
constexpr int kMaxResponseDepth = 32;
constexpr size_t kMaxTableCells = 1000000;
/* More digits than any count within the limits can need. */
constexpr size_t kMaxCountDigits = 10;

constexpr const char *kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char *kQexNs = "urn:qex:monitoring:1";

enum class BodyKind { kEmpty, kFault, kResult };

/* Depths of the elements a response is made of; the root is 1. */
constexpr int kEnvelopeDepth = 1;
constexpr int kBodyDepth = 2;
constexpr int kResultDepth = 3;
constexpr int kRowDepth = 4;
constexpr int kCellDepth = 5;
constexpr int kCellChildDepth = 6;

bool named(const char *localName, const char *name) { return strcmp(localName, name) == 0; }

bool inNamespace(const char *uri, const char *nsUri) {
  return uri != nullptr && strcmp(uri, nsUri) == 0;
}

/* The value of an attribute of the given namespace (NULL: none) and name. */
bool attributeOf(int count, const qexh::XmlAttribute *attributes, const char *nsUri,
                 const char *name, std::string *value) {
  for (int i = 0; i < count; i++) {
    const qexh::XmlAttribute &attribute = attributes[i];
    const bool nsMatches =
        nsUri == nullptr ? attribute.uri == nullptr : inNamespace(attribute.uri, nsUri);
    if (!nsMatches || !named(attribute.localName, name)) continue;
    value->assign(attribute.value);
    return true;
  }
  return false;
}

bool markedNull(int count, const qexh::XmlAttribute *attributes) {
  std::string mark;
  return attributeOf(count, attributes, kQexNs, "null", &mark) && mark == "true";
}

/* A count attribute: plain decimal digits, nothing else. */
int readCount(bool present, const std::string &text, size_t *out) {
  if (!present || text.empty() || text.size() > kMaxCountDigits) return QEXH_ERR_MALFORMED;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return QEXH_ERR_MALFORMED;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  *out = value;
  return QEXH_OK;
}

struct CellValue {
  bool isNull = false;
  std::string text;
};

/* Gathers what a response holds while it is parsed, so that the checks
** after the parse find what they would find in its tree: the envelope's
** shape, the body's first element, and either the table (table mode) or
** the first child named `child` of the first value element named
** `element` (lookup mode). */
class ResponseReader : public qexh::XmlEvents {
 public:
  /* Table mode. */
  explicit ResponseReader(size_t columnCount) : columnCount_(columnCount) {}
  /* Lookup mode. */
  ResponseReader(const char *element, const char *child) : element_(element), child_(child) {}

  bool startElement(const char *localName, const char *uri, int attributeCount,
                    const qexh::XmlAttribute *attributes) override {
    depth_++;
    const bool counted = parentIs(kResultDepth) && depth_ == kRowDepth;
    if (depth_ == kEnvelopeDepth) {
      rootIsEnvelope_ = inNamespace(uri, kSoapNs) && named(localName, "Envelope");
    } else if (depth_ == kBodyDepth) {
      startEnvelopeChild(localName, uri);
    } else if (depth_ == kResultDepth && bodyOpen_) {
      startBodyChild(localName, uri, attributeCount, attributes);
    } else if (counted) {
      startRow(localName, uri);
    } else if (depth_ == kCellDepth && rowOpen_) {
      startCell(localName, uri, attributeCount, attributes);
    } else if (depth_ == kCellChildDepth && lookupCellOpen_ && !childFound_) {
      if (named(localName, child_)) {
        childFound_ = childOpen_ = true;
        childNull_ = markedNull(attributeCount, attributes);
      }
    }
    return true;
  }

  bool endElement() override {
    if (depth_ == kBodyDepth) bodyOpen_ = false;
    if (depth_ == kResultDepth) resultOpen_ = false;
    if (depth_ == kRowDepth && rowOpen_) endRow();
    if (depth_ == kCellDepth) cellOpen_ = lookupCellOpen_ = false;
    if (depth_ == kCellChildDepth) childOpen_ = false;
    depth_--;
    return true;
  }

  bool characters(const char *text, int len) override {
    const bool blank = qexh::isBlankText(text, len);
    if (depth_ == kEnvelopeDepth && !blank) envelopeOk_ = false;
    if (depth_ == kBodyDepth && bodyOpen_ && !blank) bodyBlank_ = false;
    if (depth_ == kResultDepth && resultOpen_ && !blank) resultBlank_ = false;
    if (depth_ == kRowDepth && rowOpen_ && !blank) rowBlank_ = false;
    if (cellOpen_ && collecting()) {
      cells_.back().text.append(text, static_cast<size_t>(len));
    }
    if (childOpen_) childText_.append(text, static_cast<size_t>(len));
    return true;
  }

  /* The Body of an Envelope (an optional Header first, then exactly one
  ** Body), holding only blanks and its first element, which is a Fault,
  ** or a Result standing alone. */
  int body(BodyKind *kind) const {
    if (!rootIsEnvelope_ || !envelopeOk_ || !bodySeen_ || !bodyBlank_) return QEXH_ERR_MALFORMED;
    if (bodyElements_ == 0) {
      *kind = BodyKind::kEmpty;
    } else if (firstIsFault_) {
      *kind = BodyKind::kFault;
    } else if (!firstIsResult_ || bodyElements_ > 1) {
      return QEXH_ERR_MALFORMED;
    } else {
      *kind = BodyKind::kResult;
    }
    return QEXH_OK;
  }

  /* Checks the rows against the caller's column count and the attributes.
  ** A row of the wrong width is the caller's shape problem; rows that agree
  ** with the caller but not with the attributes mean a broken envelope; an
  ** empty table whose stated width differs is again the caller's problem. */
  int checkTable() const {
    if (countsStatus_ != QEXH_OK) return countsStatus_;
    if (!resultBlank_) return QEXH_ERR_MALFORMED;
    if (rowsStatus_ != QEXH_OK) return rowsStatus_;
    if (rows_ != statedRows_) return QEXH_ERR_MALFORMED;
    if (statedColumns_ != columnCount_) return rows_ > 0 ? QEXH_ERR_MALFORMED : QEXH_ERR_SHAPE;
    return QEXH_OK;
  }

  size_t rows() const { return rows_; }
  const std::vector<CellValue> &cells() const { return cells_; }

  /* The child the lookup found; false when there is none or it is null. */
  bool lookedUp(const std::string **text) const {
    if (!childFound_ || childNull_) return false;
    *text = &childText_;
    return true;
  }

 private:
  bool parentIs(int depth) const { return depth_ - 1 == depth && resultOpen_; }
  bool collecting() const { return element_ == nullptr && rowsStatus_ == QEXH_OK; }

  void startEnvelopeChild(const char *localName, const char *uri) {
    const bool isHeader = inNamespace(uri, kSoapNs) && named(localName, "Header");
    const bool isBody = inNamespace(uri, kSoapNs) && named(localName, "Body");
    const int index = envelopeElements_++;
    if (index == 0 && isHeader) {
      headerFirst_ = true;
    } else if ((index == 0 || (index == 1 && headerFirst_)) && isBody) {
      bodySeen_ = bodyOpen_ = true;
    } else {
      envelopeOk_ = false;
    }
  }

  void startBodyChild(const char *localName, const char *uri, int attributeCount,
                      const qexh::XmlAttribute *attributes) {
    if (bodyElements_++ > 0) return;
    firstIsFault_ = inNamespace(uri, kSoapNs) && named(localName, "Fault");
    firstIsResult_ = inNamespace(uri, kQexNs) && named(localName, "Result");
    if (!firstIsResult_) return;
    resultOpen_ = true;
    std::string rows, columns;
    const bool hasRows = attributeOf(attributeCount, attributes, nullptr, "rows", &rows);
    const bool hasColumns = attributeOf(attributeCount, attributes, nullptr, "columns", &columns);
    countsStatus_ = readCount(hasRows, rows, &statedRows_);
    if (countsStatus_ == QEXH_OK) countsStatus_ = readCount(hasColumns, columns, &statedColumns_);
    if (countsStatus_ != QEXH_OK) return;
    size_t statedCells = 0;
    if (statedColumns_ < 1) {
      countsStatus_ = QEXH_ERR_MALFORMED;
    } else if (__builtin_mul_overflow(statedRows_, statedColumns_, &statedCells) ||
               statedCells > kMaxTableCells) {
      countsStatus_ = QEXH_ERR_LIMIT;
    }
  }

  void startRow(const char *localName, const char *uri) {
    rowOpen_ = true;
    rowIsRow_ = inNamespace(uri, kQexNs) && named(localName, "Row");
    rowBlank_ = true;
    rowCells_ = 0;
    rowForeign_ = false;
  }

  /* Cells are counted up to one past the width asked for; an element that
  ** is no value element counts only before that. */
  void startCell(const char *localName, const char *uri, int attributeCount,
                 const qexh::XmlAttribute *attributes) {
    const bool plain = uri == nullptr;
    const bool column = inNamespace(uri, kQexNs) && named(localName, "Column");
    if (rowCells_ <= columnCount_) {
      if (!plain && !column) {
        rowForeign_ = true;
      } else {
        rowCells_++;
      }
    }
    if (element_ != nullptr) {
      if (!rowIsRow_ || lookupCellFound_) return;
      std::string name;
      const bool matches =
          plain ? named(localName, element_)
                : column && attributeOf(attributeCount, attributes, nullptr, "name", &name) &&
                      name == element_;
      if (matches) lookupCellFound_ = lookupCellOpen_ = true;
      return;
    }
    if (!collecting()) return;
    cells_.emplace_back();
    cells_.back().isNull = markedNull(attributeCount, attributes);
    cellOpen_ = true;
  }

  /* The rows are judged in order, and the first that fails decides. */
  void endRow() {
    rowOpen_ = false;
    if (element_ != nullptr || rowsStatus_ != QEXH_OK) return;
    const bool wellFormed = rowIsRow_ && rowBlank_ && !rowForeign_;
    if (wellFormed && rowCells_ != columnCount_) {
      rowsStatus_ = QEXH_ERR_SHAPE;
    } else if (!wellFormed || ++rows_ > statedRows_) {
      rowsStatus_ = QEXH_ERR_MALFORMED;
    }
  }

  size_t columnCount_ = 0;
  const char *element_ = nullptr;
  const char *child_ = nullptr;
  int depth_ = 0;

  bool rootIsEnvelope_ = false;
  bool envelopeOk_ = true;
  int envelopeElements_ = 0;
  bool headerFirst_ = false;
  bool bodySeen_ = false;
  bool bodyOpen_ = false;
  bool bodyBlank_ = true;
  int bodyElements_ = 0;
  bool firstIsFault_ = false;
  bool firstIsResult_ = false;

  bool resultOpen_ = false;
  bool resultBlank_ = true;
  int countsStatus_ = QEXH_OK;
  size_t statedRows_ = 0;
  size_t statedColumns_ = 0;
  int rowsStatus_ = QEXH_OK;
  size_t rows_ = 0;
  bool rowOpen_ = false;
  bool rowIsRow_ = false;
  bool rowBlank_ = true;
  bool rowForeign_ = false;
  size_t rowCells_ = 0;
  bool cellOpen_ = false;
  std::vector<CellValue> cells_;

  bool lookupCellFound_ = false;
  bool lookupCellOpen_ = false;
  bool childFound_ = false;
  bool childOpen_ = false;
  bool childNull_ = false;
  std::string childText_;
};

int readResponse(const char *response, ResponseReader *reader, BodyKind *kind) {
  size_t len = strnlen(response, kMaxResponseBytes + 1);
  if (len > kMaxResponseBytes) return QEXH_ERR_LIMIT;
  switch (qexh::readXmlEvents(response, len, kMaxResponseDepth, reader)) {
    case XmlStatus::kOk:
      return reader->body(kind);
    case XmlStatus::kTooDeep:
    case XmlStatus::kTooLarge:
      return QEXH_ERR_LIMIT;
    case XmlStatus::kMemory:
      return QEXH_ERR_MEMORY;
    case XmlStatus::kMalformed:
      break;
  }
  return QEXH_ERR_MALFORMED;
}

void freeCells(char **cells, size_t count) {
  for (size_t i = 0; i < count; i++) free(cells[i]);
  free(cells);
}

char *copyText(const std::string &text) {
  char *copy = static_cast<char *>(malloc(text.size() + 1));
  if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

/* The table as one malloc'd array, row by row; never fewer than one slot
** so that an empty table is still something the caller can free. */
int copyTable(const std::vector<CellValue> &values, size_t cells, char ***out) {
  if (values.size() != cells) return QEXH_ERR_SHAPE;
  size_t slots = cells > 0 ? cells : 1;
  char **table = static_cast<char **>(calloc(slots, sizeof(char *)));
  if (table == nullptr) return QEXH_ERR_MEMORY;
  for (size_t at = 0; at < cells; at++) {
    if (values[at].isNull) continue;
    table[at] = copyText(values[at].text);
    if (table[at] == nullptr) {
      freeCells(table, cells);
      return QEXH_ERR_MEMORY;
    }
  }
  *out = table;
  return QEXH_OK;
}

char **emptyTable() { return static_cast<char **>(calloc(1, sizeof(char *))); }

int readTable(const char *response, int *rowCount, int columnCount, char ***values) {
  if (response == nullptr || rowCount == nullptr || values == nullptr || columnCount < 1) {
    return QEXH_ERR_ARGUMENT;
  }
  ResponseReader reader(static_cast<size_t>(columnCount));
  BodyKind kind = BodyKind::kEmpty;
  int rc = readResponse(response, &reader, &kind);
  if (rc != QEXH_OK) return rc;
  if (kind == BodyKind::kFault) return QEXH_ERR_FAULT;
  if (kind == BodyKind::kEmpty) {
    char **table = emptyTable();
    if (table == nullptr) return QEXH_ERR_MEMORY;
    *rowCount = 0;
    *values = table;
    return QEXH_NO_DATA;
  }
  rc = reader.checkTable();
  if (rc != QEXH_OK) return rc;
  char **table = nullptr;
  /* The cell limit keeps both counts far below INT_MAX. */
  rc = copyTable(reader.cells(), reader.rows() * static_cast<size_t>(columnCount), &table);
  if (rc != QEXH_OK) return rc;
  *rowCount = static_cast<int>(reader.rows());
  *values = table;
  return QEXH_OK;
}

int readChildValue(const char *element, const char *child, const char *response,
                   char **value) {
  if (element == nullptr || child == nullptr || response == nullptr || value == nullptr ||
      element[0] == '\0' || child[0] == '\0') {
    return QEXH_ERR_ARGUMENT;
  }
  *value = nullptr;
  ResponseReader reader(element, child);
  BodyKind kind = BodyKind::kEmpty;
  int rc = readResponse(response, &reader, &kind);
  if (rc != QEXH_OK) return rc;
  if (kind == BodyKind::kFault) return QEXH_ERR_FAULT;
  const std::string *text = nullptr;
  if (kind == BodyKind::kEmpty || !reader.lookedUp(&text)) return QEXH_OK;
  char *copy = copyText(*text);
  if (copy == nullptr) return QEXH_ERR_MEMORY;
  *value = copy;
  return QEXH_OK;
}

}  // namespace

/* An allocation that failed anywhere in the read may have cost the reader
** a name, a null mark or a value, so nothing read is handed over. */
extern "C" int parseSoapResponseIntoArray(const char *response, int *rowCount, int columnCount,
                                          char ***values) {
  qexh::watchMemory();
  int rc = readTable(response, rowCount, columnCount, values);
  if (!qexh::memoryRanOut()) return rc;
  if (rc == QEXH_OK || rc == QEXH_NO_DATA) {
    size_t cells = static_cast<size_t>(*rowCount) * static_cast<size_t>(columnCount);
    freeCells(*values, rc == QEXH_OK ? cells : 0);
    *values = nullptr;
    *rowCount = 0;
  }
  return QEXH_ERR_MEMORY;
}

extern "C" int parseChildValueFromSoapResponse(const char *element, const char *child,
                                               const char *response, char **value) {
  qexh::watchMemory();
  int rc = readChildValue(element, child, response, value);
  if (!qexh::memoryRanOut()) return rc;
  if (rc == QEXH_OK) {
    free(*value);
    *value = nullptr;
  }
  return QEXH_ERR_MEMORY;
}
