/*
** qexagentcfg.cpp - the agent configuration model: AgentConfig owns its
** instances, an instance owns its sections, a section keeps its entries in
** the order written.
**
** Accessors given an index past the end answer an empty name or a null
** pointer rather than touching memory that is not there.
*/
#include "agt_cfg/qexagentcfg.h"

#include <memory>
#include <string_view>
#include <unordered_map>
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

/* Most sections hold one entry: the first lives in the section itself, so
** that a section costs no list of its own; the entries after it are listed. */
struct ConfigSection::Impl {
  explicit Impl(const String &n) : name(n) {}
  String name;
  std::pair<String, String> first;
  bool hasFirst = false;
  std::vector<std::pair<String, String> > rest;

  std::size_t count() const { return hasFirst ? 1 + rest.size() : 0; }
  /* index < count() */
  const std::pair<String, String> &at(std::size_t index) const {
    return index == 0 ? first : rest[index - 1];
  }
};

ConfigSection::ConfigSection(const String &name) : impl_(new Impl(name)) {}

ConfigSection::~ConfigSection() { delete impl_; }

void ConfigSection::writeEntry(const String &key, const String &value) {
  if (impl_->hasFirst) {
    impl_->rest.emplace_back(key, value);
    return;
  }
  impl_->first.first.assign(key);
  impl_->first.second.assign(value);
  impl_->hasFirst = true;
}

const String &ConfigSection::name() const { return impl_->name; }

unsigned ConfigSection::entryCount() const { return static_cast<unsigned>(impl_->count()); }

const String &ConfigSection::entryKey(unsigned index) const {
  if (index >= impl_->count()) return emptyString();
  return impl_->at(index).first;
}

const String &ConfigSection::entryValue(unsigned index) const {
  if (index >= impl_->count()) return emptyString();
  return impl_->at(index).second;
}

struct ConfigBase::Impl {
  explicit Impl(const String &n) : name(n) {}
  ~Impl() {
    for (const Named &s : sections) delete s.section;
  }
  /* A section beside a view of its name, which points into the section's
  ** own name and so lives as long as it: a search reads no section. */
  struct Named {
    std::string_view name;
    ConfigSection *section;
  };
  String name;
  std::vector<Named> sections;
  /* Each section by its name, once there are enough sections for a search
  ** to cost more than the index; the views point into the sections' own
  ** names, which live as long as the sections. */
  std::unordered_map<std::string_view, ConfigSection *> byName;

  ConfigSection *find(const String &wanted) const;
  void index(ConfigSection *section);
};

/* Sections an instance holds before they are looked up by an index. */
const std::size_t SECTION_INDEX_THRESHOLD = 16;

static std::string_view viewOf(const String &text) {
  return std::string_view(text.data(), text.length());
}

/* Names of one instance often share a prefix and differ at the end (s0,
** s1, ...): the last byte is looked at before the whole name is compared. */
static bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return a.back() == b.back() && a == b;
}

/* Names are unique among the sections, so a complete index holds one
** entry per section; an incomplete one (a failed growth) is not used. */
ConfigSection *ConfigBase::Impl::find(const String &wanted) const {
  if (sections.size() < SECTION_INDEX_THRESHOLD || byName.size() != sections.size()) {
    std::string_view name = viewOf(wanted);
    for (const Named &s : sections) {
      if (sameName(s.name, name)) return s.section;
    }
    return nullptr;
  }
  auto found = byName.find(viewOf(wanted));
  return found != byName.end() ? found->second : nullptr;
}

/* Indexes the section about to be added, and the earlier ones when the
** index is not complete yet. */
void ConfigBase::Impl::index(ConfigSection *section) {
  if (sections.size() + 1 < SECTION_INDEX_THRESHOLD) return;
  if (byName.size() != sections.size()) {
    byName.clear();
    byName.reserve(sections.size() * 2 + 1);
    for (const Named &s : sections) byName.emplace(s.name, s.section);
  }
  byName.emplace(viewOf(section->name()), section);
}

ConfigBase::ConfigBase(const String &name) : impl_(new Impl(name)) {}

ConfigBase::~ConfigBase() { delete impl_; }

ConfigSection *ConfigBase::addSection(const String &name) {
  ConfigSection *known = impl_->find(name);
  if (known != nullptr) return known;
  /* Room first, so that a failed growth cannot leak the new section or
  ** leave it listed but not indexed. */
  if (impl_->sections.size() == impl_->sections.capacity()) {
    impl_->sections.reserve(impl_->sections.size() * 2 + 1);
  }
  std::unique_ptr<ConfigSection> fresh(new ConfigSection(name));
  impl_->index(fresh.get());
  /* cannot throw: the room is there */
  impl_->sections.push_back(Impl::Named{viewOf(fresh->name()), fresh.get()});
  return fresh.release();
}

const String &ConfigBase::name() const { return impl_->name; }

unsigned ConfigBase::sectionCount() const { return static_cast<unsigned>(impl_->sections.size()); }

const ConfigSection *ConfigBase::section(unsigned index) const {
  if (index >= impl_->sections.size()) return nullptr;
  return impl_->sections[index].section;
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
