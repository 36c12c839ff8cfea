/*
** qexcfgreader.cpp - QEX::ConfigReader: a configuration stream
** (docs/config-stream.md) back into an AgentConfig.
**
** Reading is strict and all-or-nothing: the stream is checked and decoded
** whole before the first instance is added, so a refused stream leaves the
** configuration untouched.  Reasons name the record, never its contents,
** since values may be secrets.
*/
#include "agt_cfg/qexagentcfg.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qexcfgcodec.h"

namespace QEX {

namespace {

/* Room for a reason: the record number and a short text. */
const std::size_t REASON_BYTES = 160;

struct Record {
  char tag;
  std::string first;  /* name, or key of an entry */
  std::string second; /* value of an entry */
};

struct Failure {
  std::size_t record; /* 1-based; 0 for the stream as a whole */
  const char *what;
};

bool isSeparator(char c) {
  return c == qexcls::CFG_SEPARATOR_COMPACT || c == qexcls::CFG_SEPARATOR_LINES;
}

/* Decodes the body of an entry: key, one field mark, value. */
bool decodeEntry(const char *body, std::size_t length, Record &rec, const char **why) {
  const void *found = std::memchr(body, qexcls::CFG_FIELD_MARK, length);
  if (found == nullptr) {
    *why = "entry without a value";
    return false;
  }
  std::size_t keyLength = static_cast<std::size_t>(static_cast<const char *>(found) - body);
  if (!qexcls::cfgDecodeToken(body, keyLength, rec.first, why)) return false;
  return qexcls::cfgDecodeToken(body + keyLength + 1, length - keyLength - 1, rec.second, why);
}

/* Decodes one record of the stream into rec. */
bool decodeRecord(const char *text, std::size_t length, Record &rec, const char **why) {
  if (length == 0) {
    *why = "empty record";
    return false;
  }
  if (length < 2 || text[1] != qexcls::CFG_FIELD_MARK) {
    *why = "record without a tag and field mark";
    return false;
  }
  rec.tag = text[0];
  const char *body = text + 2;
  std::size_t bodyLength = length - 2;
  switch (rec.tag) {
    case qexcls::CFG_TAG_VERSION:
      /* Compared as it stands: the version is never escaped. */
      rec.first.assign(body, bodyLength);
      return true;
    case qexcls::CFG_TAG_INSTANCE:
    case qexcls::CFG_TAG_SECTION:
      return qexcls::cfgDecodeToken(body, bodyLength, rec.first, why);
    case qexcls::CFG_TAG_ENTRY:
      return decodeEntry(body, bodyLength, rec, why);
    default:
      *why = "unknown record";
      return false;
  }
}

/* Checks the order of the records: version first and once, a section
** only inside an instance, an entry only inside a section. */
bool checkOrder(const std::vector<Record> &records, Failure &failure) {
  bool inInstance = false;
  bool inSection = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record &rec = records[i];
    failure.record = i + 1;
    if (i == 0) {
      if (rec.tag != qexcls::CFG_TAG_VERSION) {
        failure.what = "stream does not begin with a version record";
        return false;
      }
      if (rec.first != qexcls::CFG_VERSION) {
        failure.what = "unsupported version";
        return false;
      }
      continue;
    }
    switch (rec.tag) {
      case qexcls::CFG_TAG_VERSION:
        failure.what = "version record after the first";
        return false;
      case qexcls::CFG_TAG_INSTANCE:
        inInstance = true;
        inSection = false;
        break;
      case qexcls::CFG_TAG_SECTION:
        if (!inInstance) {
          failure.what = "section before any instance";
          return false;
        }
        inSection = true;
        break;
      default:
        if (!inSection) {
          failure.what = "entry before any section";
          return false;
        }
        break;
    }
  }
  return true;
}

/* Splits and decodes the whole stream. */
bool parseStream(const char *stream, std::vector<Record> &records, Failure &failure) {
  failure.record = 0;
  if (stream == nullptr) {
    failure.what = "no stream";
    return false;
  }
  std::size_t length = strnlen(stream, qexcls::CFG_MAX_STREAM_BYTES + 1);
  if (length > qexcls::CFG_MAX_STREAM_BYTES) {
    failure.what = "stream longer than the limit";
    return false;
  }
  if (length == 0) {
    failure.what = "empty stream, no version record";
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < length && !isSeparator(stream[end])) ++end;
    Record rec;
    failure.record = records.size() + 1;
    if (!decodeRecord(stream + start, end - start, rec, &failure.what)) return false;
    records.push_back(rec);
    if (end == length) break;
    start = end + 1;
  }
  return checkOrder(records, failure);
}

void addRecords(const std::vector<Record> &records, AgentConfig &config) {
  InstanceConfig *instance = nullptr;
  ConfigSection *section = nullptr;
  for (const Record &rec : records) {
    switch (rec.tag) {
      case qexcls::CFG_TAG_INSTANCE:
        instance = config.createInstance(String(rec.first.c_str()));
        section = nullptr;
        break;
      case qexcls::CFG_TAG_SECTION:
        if (instance != nullptr) section = instance->addSection(String(rec.first.c_str()));
        break;
      case qexcls::CFG_TAG_ENTRY:
        if (section != nullptr) {
          section->writeEntry(String(rec.first.c_str()), String(rec.second.c_str()));
        }
        break;
      default:
        break;
    }
  }
}

void reportFailure(const Failure &failure, String *error) {
  if (error == nullptr) return;
  char reason[REASON_BYTES];
  if (failure.record == 0) {
    std::snprintf(reason, sizeof(reason), "configuration stream refused: %s", failure.what);
  } else {
    std::snprintf(reason, sizeof(reason), "configuration stream refused at record %zu: %s",
                  failure.record, failure.what);
  }
  error->assign(reason);
}

}  // namespace

ConfigReader::ConfigReader() {}

ConfigReader::~ConfigReader() {}

bool ConfigReader::readStream(const char *stream, AgentConfig &config, String *error) {
  std::vector<Record> records;
  Failure failure = {0, "unreadable"};
  if (!parseStream(stream, records, failure)) {
    reportFailure(failure, error);
    return false;
  }
  addRecords(records, config);
  return true;
}

}  // namespace QEX
