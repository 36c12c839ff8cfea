/*
** srvconfig.cpp - reading configuration streams back and proving that
** their encrypted values decrypt, without keeping the plain text.
*/
#include "srvconfig.h"

#include <sodium.h>
#include <string.h>

#include "agt_cfg/qexagentcfg.h"
#include "cry.h"

namespace qexsrv {

namespace {

constexpr const char *kZarnSection = "ZA";

std::string str(const QEX::String &s) {
  const char *d = s.data();
  return d != nullptr ? std::string(d, s.length()) : std::string();
}

bool readConfig(const std::string &stream, QEX::AgentConfig &config, std::string *reason) {
  QEX::String why;
  QEX::ConfigReader reader;
  if (!reader.readStream(stream.c_str(), config, &why)) {
    if (reason != nullptr) *reason = why.empty() ? "unreadable configuration" : str(why);
    return false;
  }
  return true;
}

bool isEncrypted(const QEX::String &value) {
  return CRY_IsEncryptedText(value.data(), static_cast<int>(value.length())) != 0;
}

/* Decrypts only to prove the value is sound; the plain text is wiped at once. */
bool decrypts(const QEX::String &value) {
  char *plain = nullptr;
  int plainLen = 0;
  int rc = CRY_Decrypt(value.data(), static_cast<int>(value.length()), &plain, &plainLen);
  if (rc != CRY_OK) return false; /* nothing of the facility's to release */
  if (plain != nullptr) {
    if (plainLen > 0) sodium_memzero(plain, static_cast<size_t>(plainLen));
    CRY_Free(plain);
  }
  return true;
}

template <typename Visit>
void forEachEntry(const QEX::AgentConfig &config, Visit visit) {
  for (unsigned i = 0; i < config.instanceCount(); ++i) {
    const QEX::InstanceConfig *inst = config.instance(i);
    if (inst == nullptr) continue;
    for (unsigned s = 0; s < inst->sectionCount(); ++s) {
      const QEX::ConfigSection *sect = inst->section(s);
      if (sect == nullptr) continue;
      for (unsigned e = 0; e < sect->entryCount(); ++e) {
        visit(*inst, *sect, sect->entryKey(e), sect->entryValue(e));
      }
    }
  }
}

}  // namespace

bool zarnSettingsStream(const std::string &config, const std::string *script,
                        const std::string *restart, std::string *stream) {
  QEX::AgentConfig settings;
  QEX::ConfigSection *za = settings.createInstance("")->addSection(kZarnSection);
  za->writeEntry("CONFIG", config.c_str());
  if (script != nullptr) za->writeEntry("SCRIPT", script->c_str());
  if (restart != nullptr) za->writeEntry("RESTART", restart->c_str());
  QEX::String out;
  QEX::ConfigWriter writer(true);
  if (!writer.writeStream(&settings, out)) return false;
  *stream = str(out);
  return true;
}

ConfigCheck checkConfigStream(const std::string &stream, std::string *reason) {
  if (stream.find('\0') != std::string::npos) {
    if (reason != nullptr) *reason = "configuration holds a NUL byte";
    return ConfigCheck::kUnreadable;
  }
  QEX::AgentConfig config;
  if (!readConfig(stream, config, reason)) return ConfigCheck::kUnreadable;
  bool allSound = true;
  std::string badKey;
  forEachEntry(config, [&](const QEX::InstanceConfig &, const QEX::ConfigSection &sect,
                           const QEX::String &key, const QEX::String &value) {
    if (allSound && isEncrypted(value) && !decrypts(value)) {
      allSound = false;
      badKey = str(sect.name()) + "." + str(key);
    }
  });
  if (!allSound) {
    if (reason != nullptr) *reason = "encrypted value of " + badKey + " does not decrypt";
    return ConfigCheck::kBadSecret;
  }
  return ConfigCheck::kOk;
}

bool listConfigEntries(const std::string &stream, std::vector<ConfigEntry> *entries,
                       std::string *reason) {
  if (entries == nullptr) return false;
  QEX::AgentConfig config;
  if (!readConfig(stream, config, reason)) return false;
  forEachEntry(config, [&](const QEX::InstanceConfig &inst, const QEX::ConfigSection &sect,
                           const QEX::String &key, const QEX::String &value) {
    entries->push_back({str(inst.name()), str(sect.name()), str(key), str(value)});
  });
  return true;
}

}  // namespace qexsrv
