/*
** qexagentcfg.cpp - the agent configuration model: AgentConfig owns its
** instances, an instance owns its sections, a section keeps its entries in
** the order written.
**
** Accessors given an index past the end answer an empty name or a null
** pointer rather than touching memory that is not there.
*/
#include "agt_cfg/qexagentcfg.h"

#include <utility>
#include <vector>

namespace QEX {

namespace {

/* Answered by accessors asked for an entry that does not exist. */
const String &emptyString() {
  static const String empty;
  return empty;
}

}  // namespace

struct ConfigSection::Impl {
  explicit Impl(const String &n) : name(n) {}
  String name;
  std::vector<std::pair<String, String> > entries;
};

ConfigSection::ConfigSection(const String &name) : impl_(new Impl(name)) {}

ConfigSection::~ConfigSection() { delete impl_; }

void ConfigSection::writeEntry(const String &key, const String &value) {
  impl_->entries.emplace_back(key, value);
}

const String &ConfigSection::name() const { return impl_->name; }

unsigned ConfigSection::entryCount() const { return static_cast<unsigned>(impl_->entries.size()); }

const String &ConfigSection::entryKey(unsigned index) const {
  if (index >= impl_->entries.size()) return emptyString();
  return impl_->entries[index].first;
}

const String &ConfigSection::entryValue(unsigned index) const {
  if (index >= impl_->entries.size()) return emptyString();
  return impl_->entries[index].second;
}

struct ConfigBase::Impl {
  explicit Impl(const String &n) : name(n) {}
  ~Impl() {
    for (ConfigSection *s : sections) delete s;
  }
  String name;
  std::vector<ConfigSection *> sections;
};

ConfigBase::ConfigBase(const String &name) : impl_(new Impl(name)) {}

ConfigBase::~ConfigBase() { delete impl_; }

ConfigSection *ConfigBase::addSection(const String &name) {
  for (ConfigSection *s : impl_->sections) {
    if (s->name() == name) return s;
  }
  /* Reserve first so that a failed growth cannot leak the new section. */
  impl_->sections.reserve(impl_->sections.size() + 1);
  ConfigSection *fresh = new ConfigSection(name);
  impl_->sections.push_back(fresh);
  return fresh;
}

const String &ConfigBase::name() const { return impl_->name; }

unsigned ConfigBase::sectionCount() const { return static_cast<unsigned>(impl_->sections.size()); }

const ConfigSection *ConfigBase::section(unsigned index) const {
  if (index >= impl_->sections.size()) return nullptr;
  return impl_->sections[index];
}

InstanceConfig::InstanceConfig(const String &name) : ConfigBase(name) {}

InstanceConfig::~InstanceConfig() {}

struct AgentConfig::Impl {
  ~Impl() {
    for (InstanceConfig *i : instances) delete i;
  }
  std::vector<InstanceConfig *> instances;
};

AgentConfig::AgentConfig() : impl_(new Impl()) {}

AgentConfig::~AgentConfig() { delete impl_; }

InstanceConfig *AgentConfig::createInstance(const String &name) {
  impl_->instances.reserve(impl_->instances.size() + 1);
  InstanceConfig *fresh = new InstanceConfig(name);
  impl_->instances.push_back(fresh);
  return fresh;
}

unsigned AgentConfig::instanceCount() const { return static_cast<unsigned>(impl_->instances.size()); }

const InstanceConfig *AgentConfig::instance(unsigned index) const {
  if (index >= impl_->instances.size()) return nullptr;
  return impl_->instances[index];
}

}  // namespace QEX
