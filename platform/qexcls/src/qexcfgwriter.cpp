/*
** qexcfgwriter.cpp - QEX::ConfigWriter: an AgentConfig as a configuration
** stream (docs/config-stream.md).
**
** The whole stream is built aside and appended to the output only when it
** fits the reader's limit, so everything written can be read back.
*/
#include "agt_cfg/qexagentcfg.h"

#include <string>

#include "qexcfgcodec.h"

namespace QEX {

namespace {

/* Room for a usual stream at once, so that it is not moved as it grows. */
const std::size_t STREAM_INITIAL_ROOM = 512;

void beginRecord(char tag, char separator, std::string &stream) {
  if (!stream.empty()) stream.push_back(separator);
  stream.push_back(tag);
  stream.push_back(qexcls::CFG_FIELD_MARK);
}

void appendToken(const String &text, std::string &stream) {
  qexcls::cfgEncodeToken(text.data(), text.length(), stream);
}

void writeSection(const ConfigSection &section, char separator, std::string &stream) {
  beginRecord(qexcls::CFG_TAG_SECTION, separator, stream);
  appendToken(section.name(), stream);
  for (unsigned e = 0; e < section.entryCount(); ++e) {
    beginRecord(qexcls::CFG_TAG_ENTRY, separator, stream);
    appendToken(section.entryKey(e), stream);
    stream.push_back(qexcls::CFG_FIELD_MARK);
    appendToken(section.entryValue(e), stream);
  }
}

void writeInstance(const InstanceConfig &instance, char separator, std::string &stream) {
  beginRecord(qexcls::CFG_TAG_INSTANCE, separator, stream);
  appendToken(instance.name(), stream);
  for (unsigned s = 0; s < instance.sectionCount(); ++s) {
    const ConfigSection *section = instance.section(s);
    if (section != nullptr) writeSection(*section, separator, stream);
  }
}

}  // namespace

ConfigWriter::ConfigWriter(bool compact) : compact_(compact) {}

ConfigWriter::~ConfigWriter() {}

bool ConfigWriter::writeStream(AgentConfig *config, String &out) {
  if (config == nullptr) return false;
  char separator = compact_ ? qexcls::CFG_SEPARATOR_COMPACT : qexcls::CFG_SEPARATOR_LINES;
  std::string stream;
  stream.reserve(STREAM_INITIAL_ROOM);
  beginRecord(qexcls::CFG_TAG_VERSION, separator, stream);
  stream.append(qexcls::CFG_VERSION);
  for (unsigned i = 0; i < config->instanceCount(); ++i) {
    const InstanceConfig *instance = config->instance(i);
    if (instance != nullptr) writeInstance(*instance, separator, stream);
  }
  if (stream.size() > qexcls::CFG_MAX_STREAM_BYTES) return false;
  if (out.empty()) {
    out.assign(stream.c_str());
    return true;
  }
  std::string joined(out.data(), out.length());
  joined.append(stream);
  out.assign(joined.c_str());
  return true;
}

}  // namespace QEX
