/*
** srvconfig.h - checks a configuration stream before it is stored: it must
** read back as a configuration, and every encrypted value in it must
** decrypt.  The stream itself is stored unchanged, secrets still encrypted.
*/
#ifndef SRVCONFIG_H
#define SRVCONFIG_H

#include <string>
#include <vector>

namespace qexsrv {

enum class ConfigCheck { kOk, kUnreadable, kBadSecret };

ConfigCheck checkConfigStream(const std::string &stream, std::string *reason);

/* One entry of a stored stream, as shown to an administrator. */
struct ConfigEntry {
  std::string instance;
  std::string section;
  std::string key;
  std::string value; /* encrypted values stay in their text form */
};

/* A Zarn agent's stored settings as a configuration stream: entries CONFIG,
** SCRIPT and RESTART (the last two only when stored) of section ZA of an
** unnamed instance, so that any value, ';' and '=' included, reads back
** exactly.  False when the stream would be too long. */
bool zarnSettingsStream(const std::string &config, const std::string *script,
                        const std::string *restart, std::string *stream);

/* Lists the entries of a stream; false when it does not read back. */
bool listConfigEntries(const std::string &stream, std::vector<ConfigEntry> *entries,
                       std::string *reason);

}  // namespace qexsrv

#endif /* SRVCONFIG_H */
