/*
** srvsame.cpp - comparing a given configuration with the stored one,
** secrets by their plain texts, without keeping those texts.
*/
#include "srvsame.h"

#include <string.h>

#include "agt_cfg/qexagentcfg.h"
#include "srvconfig.h"

namespace qexsrv {

namespace {

bool sameText(const QEX::String &a, const QEX::String &b) {
  return a.length() == b.length() &&
         (a.length() == 0 || memcmp(a.data(), b.data(), a.length()) == 0);
}

bool isEncrypted(const std::string &value) {
  return secretFormOf(value, nullptr) != SecretForm::kClear;
}

std::string str(const QEX::String &s) {
  return s.data() != nullptr ? std::string(s.data(), s.length()) : std::string();
}

/* Both plain texts are wiped whatever the answer. */
bool samePlainText(const std::string &a, const std::string &b) {
  std::string plainA, plainB;
  const bool same = openSecret(a, &plainA) && openSecret(b, &plainB) && plainA == plainB;
  wipeText(&plainA);
  wipeText(&plainB);
  return same;
}

bool sameValue(const QEX::String &storedValue, const QEX::String &givenValue) {
  const std::string stored = str(storedValue), given = str(givenValue);
  const bool encrypted = isEncrypted(stored);
  if (encrypted != isEncrypted(given)) return false;
  return encrypted ? samePlainText(stored, given) : stored == given;
}

bool sameSection(const QEX::ConfigSection &a, const QEX::ConfigSection &b) {
  if (!sameText(a.name(), b.name()) || a.entryCount() != b.entryCount()) return false;
  for (unsigned e = 0; e < a.entryCount(); ++e) {
    if (!sameText(a.entryKey(e), b.entryKey(e))) return false;
    if (!sameValue(a.entryValue(e), b.entryValue(e))) return false;
  }
  return true;
}

bool sameInstance(const QEX::InstanceConfig &a, const QEX::InstanceConfig &b) {
  if (!sameText(a.name(), b.name()) || a.sectionCount() != b.sectionCount()) return false;
  for (unsigned s = 0; s < a.sectionCount(); ++s) {
    const QEX::ConfigSection *x = a.section(s), *y = b.section(s);
    if (x == nullptr || y == nullptr || !sameSection(*x, *y)) return false;
  }
  return true;
}

bool read(const std::string &stream, QEX::AgentConfig &config) {
  if (stream.find('\0') != std::string::npos) return false;
  QEX::ConfigReader reader;
  return reader.readStream(stream.c_str(), config, nullptr);
}

}  // namespace

bool sameConfiguration(const std::string &stored, const std::string &given) {
  /* No configuration at all reads as none on both sides. */
  if (stored.empty() || given.empty()) return stored.empty() && given.empty();
  QEX::AgentConfig a, b;
  if (!read(stored, a) || !read(given, b)) return false;
  if (a.instanceCount() != b.instanceCount()) return false;
  for (unsigned i = 0; i < a.instanceCount(); ++i) {
    const QEX::InstanceConfig *x = a.instance(i), *y = b.instance(i);
    if (x == nullptr || y == nullptr || !sameInstance(*x, *y)) return false;
  }
  return true;
}

}  // namespace qexsrv
