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

/* Values in this text form are encrypted secrets. */
constexpr const char *kEncryptedPrefix = "QXC1:";

enum class ConfigCheck { kOk, kUnreadable, kBadSecret };

ConfigCheck checkConfigStream(const std::string &stream, std::string *reason);

/* One entry of a stored stream, as shown to an administrator. */
struct ConfigEntry {
  std::string instance;
  std::string section;
  std::string key;
  std::string value; /* encrypted values stay in their text form */
};

/* Lists the entries of a stream; false when it does not read back. */
bool listConfigEntries(const std::string &stream, std::vector<ConfigEntry> *entries,
                       std::string *reason);

}  // namespace qexsrv

#endif /* SRVCONFIG_H */
