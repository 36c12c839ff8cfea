/*
** config_stream_fuzz.cpp - the configuration stream reader on any bytes,
** and the writer and reader against each other.
**
** Properties: no crash or leak; a refused stream adds nothing; whatever the
** reader accepts, the writer writes in both forms and the reader reads back
** to the same configuration.
*/
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "agt_cfg/qexagentcfg.h"
#include "fuzzsupport.h"

namespace {

struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
  bool operator==(const Section &o) const { return name == o.name && entries == o.entries; }
};
struct Instance {
  std::string name;
  std::vector<Section> sections;
  bool operator==(const Instance &o) const { return name == o.name && sections == o.sections; }
};
using Model = std::vector<Instance>;

Model snapshot(const QEX::AgentConfig &config) {
  Model model;
  for (unsigned i = 0; i < config.instanceCount(); ++i) {
    const QEX::InstanceConfig *instance = config.instance(i);
    Instance copy{instance->name().data(), {}};
    for (unsigned s = 0; s < instance->sectionCount(); ++s) {
      const QEX::ConfigSection *section = instance->section(s);
      Section sectionCopy{section->name().data(), {}};
      for (unsigned e = 0; e < section->entryCount(); ++e) {
        sectionCopy.entries.emplace_back(section->entryKey(e).data(),
                                         section->entryValue(e).data());
      }
      copy.sections.push_back(sectionCopy);
    }
    model.push_back(copy);
  }
  return model;
}

void checkRoundTrip(QEX::AgentConfig &config, const Model &expected, bool compact) {
  QEX::String stream;
  qexfuzz::require(QEX::ConfigWriter(compact).writeStream(&config, stream),
                   "the writer writes what the reader accepted");
  QEX::AgentConfig again;
  QEX::String error;
  qexfuzz::require(QEX::ConfigReader().readStream(stream.data(), again, &error),
                   "the reader reads what the writer wrote");
  qexfuzz::require(snapshot(again) == expected, "a written stream reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string stream = qexfuzz::asText(data, size);
  QEX::AgentConfig config;
  QEX::String error;
  if (!QEX::ConfigReader().readStream(stream.c_str(), config, &error)) {
    qexfuzz::require(config.instanceCount() == 0, "a refused stream adds nothing");
    return 0;
  }
  Model read = snapshot(config);
  checkRoundTrip(config, read, true);
  checkRoundTrip(config, read, false);
  return 0;
}
