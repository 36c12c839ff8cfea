/*
** srvconfig.h - configuration streams and the secrets in them: a stream
** must read back as a configuration, and every encrypted value in it must
** open with the server's key store before it is stored.  The stream itself
** is stored unchanged, secrets still encrypted; they are opened only to
** answer a reveal, or to seal them again to the active key pair.
*/
#ifndef SRVCONFIG_H
#define SRVCONFIG_H

#include <functional>
#include <string>
#include <vector>

namespace qexsrv {

enum class ConfigCheck {
  kOk,
  kUnreadable,
  kBadSecret,     /* a secret that does not open */
  kSecretKeyForm, /* a text of the older secret-key form, refused by a network server */
  kOtherKey,      /* a text sealed to a key pair this server does not hold */
};

/* refuseSecretKeyForm: the network server's rule (ServerState).  For
** kSecretKeyForm and kOtherKey *reason is the text the client is shown; it
** holds no comma, as the deploy answer's parameters are split at commas. */
ConfigCheck checkConfigStream(const std::string &stream, bool refuseSecretKeyForm,
                              std::string *reason);

/* What a stored value is: clear, or encrypted in which form. */
enum class SecretForm { kClear, kSecretKey, kSealed };
/* *fingerprint (may be null) receives the key pair a sealed text names. */
SecretForm secretFormOf(const std::string &value, std::string *fingerprint);

/* Opens one secret into *clear; false when this store cannot. */
bool openSecret(const std::string &text, std::string *clear);

/* Overwrites and empties a text that held a secret in clear. */
void wipeText(std::string *text);

/* The stream with its secrets opened: *opened counts those now in clear,
** *kept those that did not open and stay encrypted.  False when the
** stream does not read back. */
bool revealStream(const std::string &stream, std::string *clear, int *opened, int *kept,
                  std::string *reason);

/* One stored value, or the stream's secrets one after the other, with
** every secret not sealed to activeFingerprint opened and sealed to it
** again; *resealed counts them.  False (nothing to keep) when one does not
** open or cannot be sealed. */
bool resealValue(const std::string &value, const std::string &activeFingerprint,
                 std::string *out, int *resealed, std::string *reason);
bool resealStream(const std::string &stream, const std::string &activeFingerprint,
                  std::string *out, int *resealed, std::string *reason);

/* Calls visit with each encrypted value of the stream. */
bool eachSecret(const std::string &stream, const std::function<void(const std::string &)> &visit,
                std::string *reason);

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
