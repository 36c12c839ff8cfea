/*
** cfgmodel.h - an agent configuration as plain values, for comparing
** configurations in tests and fuzz targets.
*/
#ifndef TESTS_SUPPORT_CFGMODEL_H
#define TESTS_SUPPORT_CFGMODEL_H

#include <string>
#include <utility>
#include <vector>

#include "agt_cfg/qexagentcfg.h"

namespace cfgmodel {

// Holds an agent configuration as nested lists of strings, so that two configurations can be
// compared with ==. build() writes such a model into a QEX::AgentConfig and snapshot() reads one
// back, which lets a caller compare a configuration before and after a round trip. Order counts at
// every level: the same entries in another order are not equal.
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

// Adds to config without clearing it, so start with an empty one if its snapshot is to equal the
// model.
inline void build(const Model &model, QEX::AgentConfig &config) {
  for (const Instance &inst : model) {
    QEX::InstanceConfig *ic = config.createInstance(QEX::String(inst.name.c_str()));
    for (const Section &sect : inst.sections) {
      QEX::ConfigSection *sc = ic->addSection(QEX::String(sect.name.c_str()));
      for (const auto &e : sect.entries) {
        sc->writeEntry(QEX::String(e.first.c_str()), QEX::String(e.second.c_str()));
      }
    }
  }
}

// Copies every string, so the model stays valid after config is gone.
inline Model snapshot(const QEX::AgentConfig &config) {
  Model model;
  for (unsigned i = 0; i < config.instanceCount(); ++i) {
    const QEX::InstanceConfig *ic = config.instance(i);
    Instance inst{ic->name().data(), {}};
    for (unsigned s = 0; s < ic->sectionCount(); ++s) {
      const QEX::ConfigSection *sc = ic->section(s);
      Section sect{sc->name().data(), {}};
      for (unsigned e = 0; e < sc->entryCount(); ++e) {
        sect.entries.emplace_back(sc->entryKey(e).data(), sc->entryValue(e).data());
      }
      inst.sections.push_back(sect);
    }
    model.push_back(inst);
  }
  return model;
}

}  // namespace cfgmodel

#endif /* TESTS_SUPPORT_CFGMODEL_H */
