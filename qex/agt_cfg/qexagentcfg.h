/*
** qexagentcfg.h - the agent configuration model and its text stream.
**
** An AgentConfig holds instances; an instance holds named sections; a
** section holds key/value entries in the order written.  ConfigWriter turns
** a configuration into the configuration stream (docs/config-stream.md) and
** ConfigReader turns a stream back into a configuration.
**
** Implemented by the QEX class library (platform/qexcls).
*/
#ifndef QEX_AGT_CFG_QEXAGENTCFG_H
#define QEX_AGT_CFG_QEXAGENTCFG_H

#include "qexstring.h"

#pragma GCC visibility push(default)

namespace QEX {

class ConfigSection {
 public:
  explicit ConfigSection(const String &name);
  virtual ~ConfigSection();

  void writeEntry(const String &key, const String &value);

  const String &name() const;
  unsigned entryCount() const;
  const String &entryKey(unsigned index) const;   /* index < entryCount() */
  const String &entryValue(unsigned index) const; /* index < entryCount() */

 private:
  ConfigSection(const ConfigSection &);
  ConfigSection &operator=(const ConfigSection &);
  struct Impl;
  Impl *impl_;
};

class ConfigBase {
 public:
  explicit ConfigBase(const String &name);
  virtual ~ConfigBase();

  /* The section of that name, created on first use; owned by this object. */
  ConfigSection *addSection(const String &name);

  const String &name() const;
  unsigned sectionCount() const;
  const ConfigSection *section(unsigned index) const; /* index < sectionCount() */

 private:
  ConfigBase(const ConfigBase &);
  ConfigBase &operator=(const ConfigBase &);
  struct Impl;
  Impl *impl_;
};

class InstanceConfig : public ConfigBase {
 public:
  explicit InstanceConfig(const String &name);
  virtual ~InstanceConfig();
};

class AgentConfig {
 public:
  AgentConfig();
  virtual ~AgentConfig();

  /* A new instance owned by the configuration; the name may be empty. */
  InstanceConfig *createInstance(const String &name);

  unsigned instanceCount() const;
  const InstanceConfig *instance(unsigned index) const; /* index < instanceCount() */

 private:
  AgentConfig(const AgentConfig &);
  AgentConfig &operator=(const AgentConfig &);
  struct Impl;
  Impl *impl_;
};

class ConfigWriter {
 public:
  /* compact true: one line, records separated by ';'; false: one record a line. */
  explicit ConfigWriter(bool compact);
  virtual ~ConfigWriter();

  /* Appends the stream of config to out; false when config is null. */
  bool writeStream(AgentConfig *config, String &out);

 private:
  bool compact_;
};

class ConfigReader {
 public:
  ConfigReader();
  virtual ~ConfigReader();

  /* Adds the instances of the stream to config.  false and a reason in
  ** error (when not null) for any text that is not a well-formed stream. */
  bool readStream(const char *stream, AgentConfig &config, String *error);
};

} /* namespace QEX */

#pragma GCC visibility pop

#endif /* QEX_AGT_CFG_QEXAGENTCFG_H */
