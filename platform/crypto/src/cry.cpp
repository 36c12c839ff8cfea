/*
** cry.cpp - the exported C interface of the crypto facility.
**
** Checks every argument, loads a key for the shortest time it is needed and
** wipes it afterwards.  Values are sealed to a public key: the recipient the
** host named, else the store's active pair.  Nothing here prints or traces a
** key or a plain value.
*/
#include <sodium.h>
#include <string.h>

#include <mutex>

#pragma GCC visibility push(default)
#include "cry.h"
#pragma GCC visibility pop

#include "crybuf.h"
#include "crykeyfile.h"
#include "crypair.h"
#include "crysealed.h"
#include "crystore.h"
#include "crytext.h"

namespace {

constexpr const char kDefaultMode[] = "default";
constexpr size_t kPublicKeyTextLength = 43; /* base64url of 32 bytes, unpadded */
// A caller's length is tested before the text's form is known, so the limit is the larger of the
// two forms' own limits.
constexpr size_t kAnyTextMax =
    qexcry::kTextMax > qexcry::kSealedTextMax ? qexcry::kTextMax : qexcry::kSealedTextMax;
static_assert(kPublicKeyTextLength < CRY_PUBLIC_KEY_TEXT_SIZE, "room for the NUL");

/* The public key this process seals to, when the host named one. */
struct Recipient {
  // Guards the three fields below as one unit, so a seal cannot combine one key with the
  // fingerprint of another.
  std::mutex lock;
  // The key and fingerprint have no initial value and mean something only while this is true.
  bool named = false;
  unsigned char publicKey[qexcry::kPublicKeyBytes];
  char fingerprint[CRY_FINGERPRINT_SIZE];
};

// C++ makes the first initialisation of a local static thread-safe, so callers racing here get the
// same object and the same lock.
Recipient &recipient() {
  static Recipient *r = new Recipient; /* never destroyed: atexit order */
  return *r;
}

// sodium_init returns 1 when the library is already initialised and a negative value on failure,
// so each entry point may call this again.
bool sodiumReady() { return sodium_init() >= 0; }

// Called before the arguments are checked, so a refused call leaves a null pointer and length 0
// instead of stale values; CRY_Free accepts that null.
void clearOutputs(char **out, int *outLength) {
  if (out != nullptr) *out = nullptr;
  if (outLength != nullptr) *outLength = 0;
}

// A null pointer passes only with length 0, which lets CRY_Encrypt seal an empty text. The sign is
// tested before the cast to size_t.
bool lengthUsable(const char *in, int inLength, size_t max) {
  if (inLength < 0 || static_cast<size_t>(inLength) > max) return false;
  return in != nullptr || inLength == 0;
}

bool modeKnown(const char *mode) {
  // sizeof counts the NUL, so eight characters are compared: "default" matches, while "defaults"
  // differs at the eighth.
  return mode != nullptr && strncmp(mode, kDefaultMode, sizeof kDefaultMode) == 0;
}

bool copyText(const char *text, char *buf, size_t bufSize) {
  size_t length = strlen(text);
  // Equal sizes fail too, because the NUL needs a byte: a 22-character fingerprint needs a buffer
  // of 23.
  if (buf == nullptr || bufSize <= length) return false;
  memcpy(buf, text, length + 1);
  return true;
}

/* The 32 raw bytes of a public key in text form; strict, so one key has one text. */
int decodePublicKey(const char *text, unsigned char raw[qexcry::kPublicKeyBytes]) {
  if (text == nullptr) return CRY_ERR_ARGUMENT;
  // The scan stops after 64 characters, so an overlong text is refused without looking for its
  // end.
  size_t length = strnlen(text, CRY_PUBLIC_KEY_TEXT_SIZE);
  if (length != kPublicKeyTextLength) return CRY_ERR_ARGUMENT;
  size_t decoded = 0;
  const char *end = nullptr;
  // Given an end pointer, libsodium stops at the first character outside the alphabet and may
  // still report success. The byte count and end position are what prove that all 43 characters
  // were used.
  if (sodium_base642bin(raw, qexcry::kPublicKeyBytes, text, length, nullptr, &decoded, &end,
                        qexcry::kBase64Variant) != 0 ||
      decoded != qexcry::kPublicKeyBytes || end != text + length) {
    return CRY_ERR_ARGUMENT;
  }
  // 43 characters carry 258 bits, two more than 32 bytes fill. Encoding the bytes again and
  // comparing rules out a second spelling of the same key that differs only in those spare bits.
  char again[CRY_PUBLIC_KEY_TEXT_SIZE];
  sodium_bin2base64(again, sizeof again, raw, qexcry::kPublicKeyBytes, qexcry::kBase64Variant);
  return strcmp(again, text) == 0 ? CRY_OK : CRY_ERR_ARGUMENT;
}

// CRY_OK with *named false means that nothing was sealed, so the caller must look at *named before
// it trusts the return code.
int sealToRecipient(const char *in, int inLen, char **out, int *outLen, bool *named) {
  Recipient &r = recipient();
  // Held until sealing ends, because sealToText reads the shared key and fingerprint in place. A
  // concurrent CRY_SetRecipient waits.
  std::lock_guard<std::mutex> hold(r.lock);
  *named = r.named;
  if (!r.named) return CRY_OK;
  return qexcry::sealToText(reinterpret_cast<const unsigned char *>(in), static_cast<size_t>(inLen),
                            r.publicKey, r.fingerprint, out, outLen);
}

/* Sealing is a writing call: the active pair's file gets its check line. */
int sealToActivePair(const char *in, int inLen, char **out, int *outLen) {
  qexcry::Pair pair;
  int rc = qexcry::pairActive(&pair, true);
  if (rc == CRY_OK) {
    rc = qexcry::sealToText(reinterpret_cast<const unsigned char *>(in),
                            static_cast<size_t>(inLen), pair.publicKey, pair.fingerprint, out,
                            outLen);
  }
  // The pair carries the secret half as well, although sealing uses only the public one, so it is
  // wiped on success and failure alike.
  qexcry::forgetPair(&pair);
  return rc;
}

// The text itself names the pair: its fingerprint is parsed first and only that pair is loaded,
// with no trial of others.
int openSealedText(const char *in, size_t inLength, char **out, int *outLen) {
  qexcry::ParsedSealed parsed;
  int rc = qexcry::parseSealed(in, inLength, &parsed);
  if (rc != CRY_OK) return rc;
  qexcry::Pair pair;
  // false keeps opening a read-only use of the store: a pair file without a check line is left as
  // it is.
  rc = qexcry::pairLoad(parsed.fingerprint, &pair, false);
  // Only the absent pair gets the new code. A damaged file, for example, still comes back as
  // CRY_ERR_KEY_BAD.
  if (rc == CRY_ERR_NO_KEY) rc = CRY_ERR_NOT_RECIPIENT;
  if (rc == CRY_OK) rc = qexcry::openSealed(parsed, pair, out, outLen);
  qexcry::forgetPair(&pair);
  return rc;
}

int openLegacyText(const char *in, size_t inLength, char **out, int *outLen) {
  qexcry::ParsedText parsed;
  int rc = qexcry::parseText(in, inLength, &parsed);
  if (rc != CRY_OK) return rc;
  unsigned char keyBytes[qexcry::kKeyBytes];
  rc = qexcry::loadKey(parsed.keyName, keyBytes);
  /* The text names the key it was made with: that key is gone. */
  if (rc == CRY_ERR_NO_KEY) rc = CRY_ERR_KEY_MISSING;
  if (rc == CRY_OK) rc = qexcry::decryptFromText(in, parsed, keyBytes, out, outLen);
  // Runs whether loading or decryption failed or not. sodium_memzero is used because a plain
  // memset of a dying local may be optimised away.
  sodium_memzero(keyBytes, sizeof keyBytes);
  return rc;
}

}  // namespace

extern "C" int CRY_Encrypt(const char *in, int inLen, char **out, int *outLen, const char *key,
                           const char *mode) {
  clearOutputs(out, outLen);
  if (out == nullptr || outLen == nullptr || !lengthUsable(in, inLen, qexcry::kPlainMax) ||
      !modeKnown(mode) || !qexcry::validKeyName(key)) {
    return CRY_ERR_ARGUMENT;
  }
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  bool named = false;
  int rc = sealToRecipient(in, inLen, out, outLen, &named);
  // The flag decides, not rc: when sealing to a named recipient fails, the error is returned.
  // Falling through would seal the value to a different key than the host chose.
  if (named) return rc;
  return sealToActivePair(in, inLen, out, outLen);
}

extern "C" int CRY_Decrypt(const char *in, int inLen, char **out, int *outLen) {
  clearOutputs(out, outLen);
  // Unlike CRY_Encrypt, a null input is refused even with length 0, since an empty text cannot be
  // an encrypted one.
  if (in == nullptr || out == nullptr || outLen == nullptr || !lengthUsable(in, inLen, kAnyTextMax)) {
    return CRY_ERR_ARGUMENT;
  }
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  const size_t length = static_cast<size_t>(inLen);
  if (qexcry::looksSealed(in, length)) return openSealedText(in, length, out, outLen);
  // Whatever does not look sealed goes here, so a text of neither form gets its error from
  // parseText.
  return openLegacyText(in, length, out, outLen);
}

extern "C" void CRY_Free(char *buf) { qexcry::freeResult(buf); }

extern "C" int CRY_CreateKey(const char *keyName, int *created) {
  if (created != nullptr) *created = 0;
  if (!qexcry::validKeyName(keyName)) return CRY_ERR_ARGUMENT;
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  return qexcry::createKey(keyName, created);
}

extern "C" int CRY_KeyPath(const char *keyName, char *buf, size_t bufSize) {
  return qexcry::keyPath(keyName, buf, bufSize);
}

extern "C" int CRY_SetRecipient(const char *publicKey) {
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  Recipient &r = recipient();
  if (publicKey == nullptr) {
    std::lock_guard<std::mutex> hold(r.lock);
    r.named = false;
    sodium_memzero(r.publicKey, sizeof r.publicKey);
    r.fingerprint[0] = '\0';
    return CRY_OK;
  }
  unsigned char raw[qexcry::kPublicKeyBytes];
  int rc = decodePublicKey(publicKey, raw);
  if (rc != CRY_OK) return rc; /* the recipient named before stays */
  // The text was decoded into a local before this point, so the lock covers just the change of
  // key, fingerprint and flag, which other threads see as one step.
  std::lock_guard<std::mutex> hold(r.lock);
  memcpy(r.publicKey, raw, sizeof raw);
  qexcry::fingerprintOfPublic(raw, r.fingerprint);
  r.named = true;
  return CRY_OK;
}

extern "C" int CRY_Fingerprint(const char *publicKey, char *buf, size_t bufSize) {
  if (buf != nullptr && bufSize > 0) buf[0] = '\0';
  if (buf == nullptr || bufSize < CRY_FINGERPRINT_SIZE) return CRY_ERR_ARGUMENT;
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  unsigned char raw[qexcry::kPublicKeyBytes];
  int rc = decodePublicKey(publicKey, raw);
  if (rc == CRY_OK) qexcry::fingerprintOfPublic(raw, buf);
  return rc;
}

// There is no error code to return, so a null pointer or a negative length counts as not
// encrypted.
extern "C" int CRY_IsEncryptedText(const char *in, int inLen) {
  if (in == nullptr || inLen < 0) return 0;
  const size_t length = static_cast<size_t>(inLen);
  return qexcry::looksSealed(in, length) || qexcry::looksLegacy(in, length) ? 1 : 0;
}

// Reads the fingerprint from the text alone and loads no key, so it also answers for texts sealed
// to pairs this store does not hold.
extern "C" int CRY_TextRecipient(const char *in, int inLen, char *buf, size_t bufSize) {
  if (buf != nullptr && bufSize > 0) buf[0] = '\0';
  if (in == nullptr || buf == nullptr || bufSize < CRY_FINGERPRINT_SIZE ||
      !lengthUsable(in, inLen, kAnyTextMax)) {
    return CRY_ERR_ARGUMENT;
  }
  qexcry::ParsedSealed parsed;
  int rc = qexcry::parseSealed(in, static_cast<size_t>(inLen), &parsed);
  if (rc == CRY_OK) memcpy(buf, parsed.fingerprint, CRY_FINGERPRINT_SIZE);
  return rc;
}

extern "C" int CRY_PairCreate(char *fingerprint, size_t fingerprintSize) {
  if (fingerprint != nullptr && fingerprintSize > 0) fingerprint[0] = '\0';
  if (fingerprint == nullptr || fingerprintSize < CRY_FINGERPRINT_SIZE) return CRY_ERR_ARGUMENT;
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  return qexcry::pairCreate(fingerprint);
}

extern "C" int CRY_PairCreateFirst(char *fingerprint, size_t fingerprintSize, int *created) {
  if (created != nullptr) *created = 0;
  if (fingerprint != nullptr && fingerprintSize > 0) fingerprint[0] = '\0';
  if (fingerprint == nullptr || fingerprintSize < CRY_FINGERPRINT_SIZE) return CRY_ERR_ARGUMENT;
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  // pairCreateFirst refuses a null pointer, while created may be NULL here, so a local takes the
  // result.
  int made = 0;
  int rc = qexcry::pairCreateFirst(fingerprint, &made);
  if (created != nullptr) *created = made;
  return rc;
}

extern "C" int CRY_PairActive(char *publicKey, size_t publicKeySize, char *fingerprint,
                              size_t fingerprintSize) {
  if (publicKey != nullptr && publicKeySize > 0) publicKey[0] = '\0';
  if (fingerprint != nullptr && fingerprintSize > 0) fingerprint[0] = '\0';
  /* Either may be NULL; one given must have room. */
  if ((publicKey != nullptr && publicKeySize < kPublicKeyTextLength + 1) ||
      (fingerprint != nullptr && fingerprintSize < CRY_FINGERPRINT_SIZE)) {
    return CRY_ERR_ARGUMENT;
  }
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  qexcry::Pair pair;
  // false because asking for the active pair must not rewrite its file; only sealing does that.
  int rc = qexcry::pairActive(&pair, false);
  if (rc == CRY_OK) {
    char text[CRY_PUBLIC_KEY_TEXT_SIZE];
    sodium_bin2base64(text, sizeof text, pair.publicKey, sizeof pair.publicKey,
                      qexcry::kBase64Variant);
    if (publicKey != nullptr && !copyText(text, publicKey, publicKeySize)) rc = CRY_ERR_ARGUMENT;
    if (fingerprint != nullptr && !copyText(pair.fingerprint, fingerprint, fingerprintSize)) {
      rc = CRY_ERR_ARGUMENT;
    }
  }
  qexcry::forgetPair(&pair);
  return rc;
}

// pairEach collects the list and closes the directory before the first visit. A visitor's non-zero
// value is returned unchanged, so it should differ from the CRY_ERR codes if the caller must tell
// them apart.
extern "C" int CRY_PairEach(CRY_PairVisitor visit, void *context) {
  if (visit == nullptr) return CRY_ERR_ARGUMENT;
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  return qexcry::pairEach(visit, context);
}
