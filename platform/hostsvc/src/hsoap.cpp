/*
** hsoap.cpp - reads the server's response envelopes: the result table
** and the child lookup inside it.
**
** Nothing is allocated for the table until the whole result has been
** checked against its stated shape, so a hostile response can cost at most
** the parse itself.
*/
#include <cstdlib>
#include <cstring>

#include "hexport.h"
#include "hxml.h"

namespace {

using qexh::XmlDoc;
using qexh::XmlStatus;

constexpr size_t kMaxResponseBytes = 16u * 1024u * 1024u;
constexpr int kMaxResponseDepth = 32;
constexpr size_t kMaxTableCells = 1000000;
/* More digits than any count within the limits can need. */
constexpr size_t kMaxCountDigits = 10;

constexpr const char *kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char *kQexNs = "urn:qex:monitoring:1";

enum class BodyKind { kEmpty, kFault, kResult };

struct BodyContent {
  BodyKind kind = BodyKind::kEmpty;
  const xmlNode *result = nullptr;
};

int loadResponse(const char *response, XmlDoc *doc) {
  size_t len = strnlen(response, kMaxResponseBytes + 1);
  if (len > kMaxResponseBytes) return QEXH_ERR_LIMIT;
  switch (qexh::parseXml(response, len, kMaxResponseDepth, doc)) {
    case XmlStatus::kOk:
      return QEXH_OK;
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

/* The Body of an Envelope: an optional Header first, then exactly one Body. */
const xmlNode *findBody(const xmlNode *envelope) {
  if (!qexh::isElement(envelope, kSoapNs, "Envelope")) return nullptr;
  if (!qexh::onlyElementsAndBlanks(envelope)) return nullptr;
  const xmlNode *child = qexh::elementFrom(envelope->children);
  if (qexh::isElement(child, kSoapNs, "Header")) child = qexh::elementFrom(child->next);
  if (!qexh::isElement(child, kSoapNs, "Body")) return nullptr;
  if (qexh::elementFrom(child->next) != nullptr) return nullptr;
  return child;
}

int locateBody(const xmlDoc *doc, BodyContent *out) {
  const xmlNode *body = findBody(xmlDocGetRootElement(doc));
  if (body == nullptr || !qexh::onlyElementsAndBlanks(body)) return QEXH_ERR_MALFORMED;
  const xmlNode *first = qexh::elementFrom(body->children);
  if (first == nullptr) {
    out->kind = BodyKind::kEmpty;
    return QEXH_OK;
  }
  if (qexh::isElement(first, kSoapNs, "Fault")) {
    out->kind = BodyKind::kFault;
    return QEXH_OK;
  }
  if (!qexh::isElement(first, kQexNs, "Result") || qexh::elementFrom(first->next) != nullptr) {
    return QEXH_ERR_MALFORMED;
  }
  out->kind = BodyKind::kResult;
  out->result = first;
  return QEXH_OK;
}

int loadBody(const char *response, XmlDoc *doc, BodyContent *body) {
  int rc = loadResponse(response, doc);
  if (rc != QEXH_OK) return rc;
  return locateBody(doc->get(), body);
}

/* A count attribute: plain decimal digits, nothing else. */
int readCount(const xmlNode *result, const char *name, size_t *out) {
  char *text = qexh::attributeValue(result, nullptr, name);
  if (text == nullptr) return QEXH_ERR_MALFORMED;
  size_t len = strlen(text);
  int rc = (len == 0 || len > kMaxCountDigits) ? QEXH_ERR_MALFORMED : QEXH_OK;
  size_t value = 0;
  for (size_t i = 0; rc == QEXH_OK && i < len; i++) {
    if (text[i] < '0' || text[i] > '9') {
      rc = QEXH_ERR_MALFORMED;
    } else {
      value = value * 10 + static_cast<size_t>(text[i] - '0');
    }
  }
  free(text);
  if (rc == QEXH_OK) *out = value;
  return rc;
}

/* A column value element: unqualified, or qex:Column for odd names. */
bool isCell(const xmlNode *node) {
  return qexh::isPlainElement(node) || qexh::isElement(node, kQexNs, "Column");
}

/* Counts the value elements of a row; -1 when the row holds anything else. */
long countCells(const xmlNode *row, size_t limit) {
  if (!qexh::onlyElementsAndBlanks(row)) return -1;
  size_t cells = 0;
  for (const xmlNode *c = qexh::elementFrom(row->children); c != nullptr;
       c = qexh::elementFrom(c->next)) {
    if (!isCell(c)) return -1;
    if (++cells > limit) break;
  }
  return static_cast<long>(cells);
}

struct TableShape {
  size_t rows = 0;
  size_t columns = 0;
};

/* Checks the rows against the caller's column count and the attributes.
** A row of the wrong width is the caller's shape problem; rows that agree
** with the caller but not with the attributes mean a broken envelope; an
** empty table whose stated width differs is again the caller's problem. */
int checkTable(const xmlNode *result, size_t columnCount, TableShape *shape) {
  size_t statedRows = 0;
  size_t statedColumns = 0;
  int rc = readCount(result, "rows", &statedRows);
  if (rc == QEXH_OK) rc = readCount(result, "columns", &statedColumns);
  if (rc != QEXH_OK) return rc;
  if (statedColumns < 1) return QEXH_ERR_MALFORMED;
  size_t statedCells = 0;
  if (__builtin_mul_overflow(statedRows, statedColumns, &statedCells) ||
      statedCells > kMaxTableCells) {
    return QEXH_ERR_LIMIT;
  }
  if (!qexh::onlyElementsAndBlanks(result)) return QEXH_ERR_MALFORMED;

  size_t rows = 0;
  for (const xmlNode *row = qexh::elementFrom(result->children); row != nullptr;
       row = qexh::elementFrom(row->next)) {
    if (!qexh::isElement(row, kQexNs, "Row")) return QEXH_ERR_MALFORMED;
    long cells = countCells(row, columnCount);
    if (cells < 0) return QEXH_ERR_MALFORMED;
    if (static_cast<size_t>(cells) != columnCount) return QEXH_ERR_SHAPE;
    if (++rows > statedRows) return QEXH_ERR_MALFORMED;
  }
  if (rows != statedRows) return QEXH_ERR_MALFORMED;
  if (statedColumns != columnCount) return rows > 0 ? QEXH_ERR_MALFORMED : QEXH_ERR_SHAPE;
  shape->rows = rows;
  shape->columns = columnCount;
  return QEXH_OK;
}

bool isNullValue(const xmlNode *cell) {
  char *mark = qexh::attributeValue(cell, kQexNs, "null");
  bool isNull = mark != nullptr && strcmp(mark, "true") == 0;
  free(mark);
  return isNull;
}

void freeCells(char **cells, size_t count) {
  for (size_t i = 0; i < count; i++) free(cells[i]);
  free(cells);
}

/* The table as one malloc'd array, row by row; never fewer than one slot
** so that an empty table is still something the caller can free. */
int copyTable(const xmlNode *result, const TableShape &shape, char ***out) {
  size_t cells = 0;
  if (__builtin_mul_overflow(shape.rows, shape.columns, &cells)) return QEXH_ERR_LIMIT;
  size_t slots = cells > 0 ? cells : 1;
  char **table = static_cast<char **>(calloc(slots, sizeof(char *)));
  if (table == nullptr) return QEXH_ERR_MEMORY;
  size_t at = 0;
  for (const xmlNode *row = qexh::elementFrom(result->children); row != nullptr;
       row = qexh::elementFrom(row->next)) {
    for (const xmlNode *c = qexh::elementFrom(row->children); c != nullptr;
         c = qexh::elementFrom(c->next)) {
      if (at >= cells) {
        freeCells(table, cells);
        return QEXH_ERR_SHAPE;
      }
      if (!isNullValue(c)) {
        table[at] = qexh::textContent(c);
        if (table[at] == nullptr) {
          freeCells(table, cells);
          return QEXH_ERR_MEMORY;
        }
      }
      at++;
    }
  }
  *out = table;
  return QEXH_OK;
}

char **emptyTable() { return static_cast<char **>(calloc(1, sizeof(char *))); }

/* A value element named name: by element name, or by qex:Column's name. */
bool cellNamed(const xmlNode *cell, const char *name) {
  if (qexh::isPlainElement(cell)) return strcmp(reinterpret_cast<const char *>(cell->name), name) == 0;
  if (!qexh::isElement(cell, kQexNs, "Column")) return false;
  char *columnName = qexh::attributeValue(cell, nullptr, "name");
  bool same = columnName != nullptr && strcmp(columnName, name) == 0;
  free(columnName);
  return same;
}

const xmlNode *firstCellNamed(const xmlNode *result, const char *name) {
  for (const xmlNode *row = qexh::elementFrom(result->children); row != nullptr;
       row = qexh::elementFrom(row->next)) {
    if (!qexh::isElement(row, kQexNs, "Row")) continue;
    for (const xmlNode *c = qexh::elementFrom(row->children); c != nullptr;
         c = qexh::elementFrom(c->next)) {
      if (cellNamed(c, name)) return c;
    }
  }
  return nullptr;
}

const xmlNode *firstChildNamed(const xmlNode *parent, const char *name) {
  for (const xmlNode *c = qexh::elementFrom(parent->children); c != nullptr;
       c = qexh::elementFrom(c->next)) {
    if (strcmp(reinterpret_cast<const char *>(c->name), name) == 0) return c;
  }
  return nullptr;
}

int readTable(const char *response, int *rowCount, int columnCount, char ***values) {
  if (response == nullptr || rowCount == nullptr || values == nullptr || columnCount < 1) {
    return QEXH_ERR_ARGUMENT;
  }
  XmlDoc doc;
  BodyContent body;
  int rc = loadBody(response, &doc, &body);
  if (rc != QEXH_OK) return rc;
  if (body.kind == BodyKind::kFault) return QEXH_ERR_FAULT;
  if (body.kind == BodyKind::kEmpty) {
    char **table = emptyTable();
    if (table == nullptr) return QEXH_ERR_MEMORY;
    *rowCount = 0;
    *values = table;
    return QEXH_NO_DATA;
  }
  TableShape shape;
  rc = checkTable(body.result, static_cast<size_t>(columnCount), &shape);
  if (rc != QEXH_OK) return rc;
  char **table = nullptr;
  rc = copyTable(body.result, shape, &table);
  if (rc != QEXH_OK) return rc;
  /* The cell limit keeps the row count far below INT_MAX. */
  *rowCount = static_cast<int>(shape.rows);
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
  XmlDoc doc;
  BodyContent body;
  int rc = loadBody(response, &doc, &body);
  if (rc != QEXH_OK) return rc;
  if (body.kind == BodyKind::kFault) return QEXH_ERR_FAULT;
  if (body.kind == BodyKind::kEmpty) return QEXH_OK;
  const xmlNode *cell = firstCellNamed(body.result, element);
  const xmlNode *found = cell != nullptr ? firstChildNamed(cell, child) : nullptr;
  if (found == nullptr || isNullValue(found)) return QEXH_OK;
  char *text = qexh::textContent(found);
  if (text == nullptr) return QEXH_ERR_MEMORY;
  *value = text;
  return QEXH_OK;
}

}  // namespace

/* An allocation that failed anywhere in the read may have cost the tree a
** namespace, a null mark or a value, so nothing read is handed over. */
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
