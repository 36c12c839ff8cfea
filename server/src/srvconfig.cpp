/*
** srvconfig.cpp - reading configuration streams back, proving that their
** secrets open without keeping the clear text, and opening or sealing them
** again when an administrator or a user with the right asks.
*/
#include "srvconfig.h"

#include <sodium.h>
#include <stdint.h>
#include <string.h>

#include "agt_cfg/qexagentcfg.h"
#include "cry.h"

namespace qexsrv {

namespace {

constexpr const char *kZarnSection = "ZA";

// The length is passed along with the pointer, so a NUL inside the text is copied too; a null data
// pointer becomes an empty string.
std::string str(const QEX::String &s) {
  const char *d = s.data();
  return d != nullptr ? std::string(d, s.length()) : std::string();
}

// reason may be null. When the reader fails without saying why, a general text takes its place, so
// a refusal that is asked for its reason has one.
bool readConfig(const std::string &stream, QEX::AgentConfig &config, std::string *reason) {
  QEX::String why;
  QEX::ConfigReader reader;
  if (!reader.readStream(stream.c_str(), config, &why)) {
    if (reason != nullptr) *reason = why.empty() ? "unreadable configuration" : str(why);
    return false;
  }
  return true;
}

/* The version tag of the sealed form, named in refusals of other forms. */
constexpr const char *kSealedFormName = "the sealed form QXS1";

// The size is bounded first because the facility takes an int length. The unchecked casts in
// decrypt and secretFormOf rely on this test having passed, so call it before them. A result other
// than 1, or a text beyond INT32_MAX bytes, counts as clear.
bool isEncrypted(const std::string &value) {
  return value.size() <= static_cast<size_t>(INT32_MAX) &&
         CRY_IsEncryptedText(value.data(), static_cast<int>(value.size())) == 1;
}

/* The facility's clear text, wiped and released; the result code. */
int decrypt(const std::string &text, std::string *clear) {
  char *plain = nullptr;
  int plainLen = 0;
  // With clear null this only proves that the text opens. An empty clear text leaves *clear as it
  // was, so pass in an empty string.
  const int rc = CRY_Decrypt(text.data(), static_cast<int>(text.size()), &plain, &plainLen);
  if (rc != CRY_OK) return rc; /* nothing of the facility's to release */
  if (plain != nullptr) {
    if (clear != nullptr && plainLen > 0) clear->assign(plain, static_cast<size_t>(plainLen));
    // sodium_memzero is used because a plain memset just before the release could be optimised
    // away. It has to run before CRY_Free, while the buffer is still ours.
    if (plainLen > 0) sodium_memzero(plain, static_cast<size_t>(plainLen));
    CRY_Free(plain);
  }
  return CRY_OK;
}

// *text is assigned only on success; resealValue relies on that to keep the old value when sealing
// fails.
bool seal(const std::string &clear, std::string *text) {
  char *out = nullptr;
  int outLen = 0;
  if (CRY_Encrypt(clear.data(), static_cast<int>(clear.size()), &out, &outLen, "default",
                  "default") != CRY_OK) {
    return false;
  }
  text->assign(out, static_cast<size_t>(outLen));
  CRY_Free(out);
  return true;
}

// The result goes into the refusal text for kOtherKey, so the substitute for a missing pair must
// stay free of commas as well.
std::string activeFingerprint() {
  char publicKey[CRY_PUBLIC_KEY_TEXT_SIZE] = {0};
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  if (CRY_PairActive(publicKey, sizeof publicKey, fingerprint, sizeof fingerprint) != CRY_OK)
    return "(none: this server holds no key pair)";
  return fingerprint;
}

/* Why the server refuses one secret of a deploy; kOk when it opens. */
ConfigCheck judgeSecret(const std::string &value, const std::string &name,
                        bool refuseSecretKeyForm, std::string *reason) {
  std::string recipient;
  const SecretForm form = secretFormOf(value, &recipient);
  // Judged before any decryption: a secret-key text is refused under this rule even if the server
  // could open it.
  if (form == SecretForm::kSecretKey && refuseSecretKeyForm) {
    *reason = "the secret " + name +
              " is in the secret-key form QXC1 that this server takes from no client: seal it "
              "to the server's public key in " + kSealedFormName + " (run qexcli login to get it)";
    return ConfigCheck::kSecretKeyForm;
  }
  const int rc = decrypt(value, nullptr);
  if (rc == CRY_OK) return ConfigCheck::kOk;
  // Told apart from other failures because the client can cure it by fetching the right key; the
  // rest end as kBadSecret.
  if (rc == CRY_ERR_NOT_RECIPIENT) {
    *reason = "the secret " + name + " is sealed to the key " +
              (recipient.empty() ? std::string("(unknown)") : recipient) +
              " but the key of this server is " + activeFingerprint() +
              ": run qexcli login to get the server's key and repeat the command";
    return ConfigCheck::kOtherKey;
  }
  *reason = "encrypted value of " + name + " does not decrypt";
  return ConfigCheck::kBadSecret;
}

/* A copy of config with each value passed through change. */
template <typename Change>
bool rewrite(const QEX::AgentConfig &config, Change change, std::string *stream) {
  // Builds a new configuration instead of editing the old one, keeping the order of instances,
  // sections and entries. change edits the value in place and returns false to give up, which ends
  // all three loops.
  QEX::AgentConfig out;
  bool ok = true;
  for (unsigned i = 0; i < config.instanceCount() && ok; ++i) {
    const QEX::InstanceConfig *inst = config.instance(i);
    if (inst == nullptr) continue;
    QEX::InstanceConfig *copy = out.createInstance(inst->name());
    for (unsigned s = 0; s < inst->sectionCount() && ok; ++s) {
      const QEX::ConfigSection *sect = inst->section(s);
      if (sect == nullptr) continue;
      QEX::ConfigSection *target = copy->addSection(sect->name());
      for (unsigned e = 0; e < sect->entryCount() && ok; ++e) {
        std::string value = str(sect->entryValue(e));
        ok = change(&value);
        if (ok) target->writeEntry(sect->entryKey(e), QEX::String(value.c_str()));
        // Runs whether or not change succeeded, since by now the value may be an opened secret.
        wipeText(&value);
      }
    }
  }
  QEX::String text;
  QEX::ConfigWriter writer(true);
  // ok is tested first, so a configuration abandoned halfway is never written out and *stream
  // stays untouched.
  if (!ok || !writer.writeStream(&out, text)) return false;
  *stream = str(text);
  return true;
}

// Visits in stream order and cannot be stopped early; a visitor that has seen enough must ignore
// the remaining calls itself.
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
  // Null means not stored and leaves the entry out, while a pointer to an empty string still
  // writes one. With script null and restart set, the section holds CONFIG and RESTART only.
  if (script != nullptr) za->writeEntry("SCRIPT", script->c_str());
  if (restart != nullptr) za->writeEntry("RESTART", restart->c_str());
  QEX::String out;
  QEX::ConfigWriter writer(true);
  if (!writer.writeStream(&settings, out)) return false;
  *stream = str(out);
  return true;
}

ConfigCheck checkConfigStream(const std::string &stream, bool refuseSecretKeyForm,
                              std::string *reason) {
  std::string why;
  // Must come before readConfig, which hands over a C string: of "a", NUL, "b" only "a" would be
  // read and judged, while the whole stream is what gets stored.
  if (stream.find('\0') != std::string::npos) {
    if (reason != nullptr) *reason = "configuration holds a NUL byte";
    return ConfigCheck::kUnreadable;
  }
  QEX::AgentConfig config;
  if (!readConfig(stream, config, reason)) return ConfigCheck::kUnreadable;
  ConfigCheck verdict = ConfigCheck::kOk;
  forEachEntry(config, [&](const QEX::InstanceConfig &, const QEX::ConfigSection &sect,
                           const QEX::String &key, const QEX::String &value) {
    const std::string text = str(value);
    // The first refusal stands: with a bad second and a bad fourth secret, the second is reported
    // and the fourth is not even decrypted.
    if (verdict != ConfigCheck::kOk || !isEncrypted(text)) return;
    // The secret is named by section and key, so CONFIG in section ZA appears as ZA.CONFIG. The
    // text goes to the local why because judgeSecret writes it without a null check and reason may
    // be null.
    verdict = judgeSecret(text, str(sect.name()) + "." + str(key), refuseSecretKeyForm, &why);
  });
  if (verdict != ConfigCheck::kOk && reason != nullptr) *reason = why;
  return verdict;
}

// *fingerprint is emptied first, so it is non-empty only for a sealed text. Any failure to read a
// recipient from an encrypted text classes it as the secret-key form.
SecretForm secretFormOf(const std::string &value, std::string *fingerprint) {
  if (fingerprint != nullptr) fingerprint->clear();
  if (!isEncrypted(value)) return SecretForm::kClear;
  char named[CRY_FINGERPRINT_SIZE] = {0};
  if (CRY_TextRecipient(value.data(), static_cast<int>(value.size()), named, sizeof named) !=
      CRY_OK) {
    return SecretForm::kSecretKey; /* the older form names no recipient */
  }
  if (fingerprint != nullptr) *fingerprint = named;
  return SecretForm::kSealed;
}

bool openSecret(const std::string &text, std::string *clear) {
  return isEncrypted(text) && decrypt(text, clear) == CRY_OK;
}

// Overwrites before clear(), which only sets the length to zero and would leave the bytes in
// memory.
void wipeText(std::string *text) {
  if (text == nullptr) return;
  if (!text->empty()) sodium_memzero(&(*text)[0], text->size());
  text->clear();
}

bool revealStream(const std::string &stream, std::string *clear, int *opened, int *kept,
                  std::string *reason) {
  *opened = 0;
  *kept = 0;
  // An empty stream is answered as empty without asking the reader, so it cannot fail as
  // unreadable.
  if (stream.empty()) {
    clear->clear();
    return true;
  }
  QEX::AgentConfig config;
  if (!readConfig(stream, config, reason)) return false;
  return rewrite(
      config,
      [&](std::string *value) {
        // Clear values pass through and enter neither count: of one clear value, one secret that
        // opens and one that does not, *opened and *kept both end at 1.
        if (!isEncrypted(*value)) return true;
        std::string plain;
        if (decrypt(*value, &plain) != CRY_OK) {
          ++*kept;
          return true;
        }
        // The encrypted text is emptied before the swap, so plain is left holding nothing, and the
        // opened secret now sits in *value, which rewrite wipes once it is written.
        wipeText(value);
        value->swap(plain);
        ++*opened;
        return true;
      },
      clear);
}

// *out starts as the value itself, which is the right answer for a clear text or one already
// sealed to the active key. *resealed is only incremented, never reset, so that resealStream can
// total over many values; the caller sets it to zero.
bool resealValue(const std::string &value, const std::string &activeFingerprint,
                 std::string *out, int *resealed, std::string *reason) {
  *out = value;
  std::string recipient;
  const SecretForm form = secretFormOf(value, &recipient);
  if (form == SecretForm::kClear) return true;
  if (form == SecretForm::kSealed && recipient == activeFingerprint) return true;
  std::string plain;
  if (decrypt(value, &plain) != CRY_OK) {
    if (reason != nullptr) *reason = "a secret does not open with this key store";
    return false;
  }
  const bool sealed = seal(plain, out);
  // Wiped before the result is looked at, so the failure path leaves no clear text behind either.
  wipeText(&plain);
  if (!sealed) {
    if (reason != nullptr) *reason = "a secret cannot be sealed to the active key pair";
    return false;
  }
  ++*resealed;
  return true;
}

bool resealStream(const std::string &stream, const std::string &activeFingerprint,
                  std::string *out, int *resealed, std::string *reason) {
  *resealed = 0;
  *out = stream;
  if (stream.empty()) return true;
  QEX::AgentConfig config;
  if (!readConfig(stream, config, reason)) return false;
  // Counted apart from *resealed, so a failure after some secrets were resealed still reports 0
  // and leaves *out as the original stream.
  int changed = 0;
  std::string written;
  const bool ok = rewrite(
      config,
      [&](std::string *value) {
        std::string sealed;
        // One secret that fails stops the whole rewrite, and its reason is the one passed up.
        if (!resealValue(*value, activeFingerprint, &sealed, &changed, reason)) return false;
        value->swap(sealed);
        return true;
      },
      &written);
  if (!ok) return false;
  /* A stream without a secret to move is kept as it was written. */
  if (changed > 0) *out = written;
  *resealed = changed;
  return true;
}

// visit receives the text still encrypted; nothing is opened here. An empty stream succeeds
// without a call.
bool eachSecret(const std::string &stream, const std::function<void(const std::string &)> &visit,
                std::string *reason) {
  if (stream.empty()) return true;
  QEX::AgentConfig config;
  if (!readConfig(stream, config, reason)) return false;
  forEachEntry(config, [&](const QEX::InstanceConfig &, const QEX::ConfigSection &,
                           const QEX::String &, const QEX::String &value) {
    const std::string text = str(value);
    if (isEncrypted(text)) visit(text);
  });
  return true;
}

// Entries are appended, so a vector already in use keeps its contents. An empty stream gets no
// special treatment here and goes to the reader like any other.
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
