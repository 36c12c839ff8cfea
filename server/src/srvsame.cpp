/*
** srvsame.cpp - comparing a given configuration with the stored one,
** secrets by their plain texts, without keeping those texts.
*/
#include "srvsame.h"

#include <sodium.h>
#include <string.h>

#include "agt_cfg/qexagentcfg.h"
#include "cry.h"

namespace qexsrv {

namespace {

bool sameText(const QEX::String &a, const QEX::String &b) {
  return a.length() == b.length() && (a.length() == 0 || memcmp(a.data(), b.data(), a.length()) == 0);
}

bool isSealed(const QEX::String &value) {
  return CRY_IsEncryptedText(value.data(), static_cast<int>(value.length())) != 0;
}

/* A plain text the facility handed out, wiped and released when it goes. */
class PlainText {
 public:
  explicit PlainText(const QEX::String &sealed) {
    opened_ = CRY_Decrypt(sealed.data(), static_cast<int>(sealed.length()), &text_, &length_) ==
              CRY_OK;
  }
  ~PlainText() {
    if (text_ == nullptr) return;
    if (length_ > 0) sodium_memzero(text_, static_cast<size_t>(length_));
    CRY_Free(text_);
  }
  PlainText(const PlainText &) = delete;
  PlainText &operator=(const PlainText &) = delete;

  bool opened() const { return opened_; }
  bool equals(const PlainText &other) const {
    if (!opened_ || !other.opened_ || length_ != other.length_) return false;
    return length_ == 0 || sodium_memcmp(text_, other.text_, static_cast<size_t>(length_)) == 0;
  }

 private:
  char *text_ = nullptr;
  int length_ = 0;
  bool opened_ = false;
};

bool sameValue(const QEX::String &stored, const QEX::String &given) {
  const bool sealed = isSealed(stored);
  if (sealed != isSealed(given)) return false;
  if (!sealed) return sameText(stored, given);
  /* Equal sealed texts would open alike, but must still open. */
  PlainText a(stored), b(given);
  return a.equals(b);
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
