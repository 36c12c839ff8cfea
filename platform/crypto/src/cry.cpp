/*
** cry.cpp - the exported C interface of the crypto facility.
**
** Checks every argument, loads the named key for the shortest time it is
** needed and wipes it afterwards.  Nothing here prints or traces a key or a
** plain value.
*/
#include <sodium.h>
#include <string.h>

#pragma GCC visibility push(default)
#include "cry.h"
#pragma GCC visibility pop

#include "crybuf.h"
#include "crystore.h"
#include "crytext.h"

namespace {

// Encryption, decryption and key creation check their arguments, start libsodium and hand over to
// the qexcry functions, whose result codes they pass on unchanged. Encryption gets the key name
// from its caller, while decryption parses the text first to learn which key to load. Loaded key
// bytes stay in a stack array of the one call.
constexpr const char kDefaultMode[] = "default";

// sodium_init gives 1 when the library is already started and -1 on failure, so repeating it on
// every call is fine.
bool sodiumReady() { return sodium_init() >= 0; }

void clearOutputs(char **out, int *outLength) {
  if (out != nullptr) *out = nullptr;
  if (outLength != nullptr) *outLength = 0;
}

// A null pointer passes only with length 0, which lets an empty value be encrypted.
bool lengthUsable(const char *in, int inLength, size_t max) {
  if (inLength < 0 || static_cast<size_t>(inLength) > max) return false;
  return in != nullptr || inLength == 0;
}

bool modeKnown(const char *mode) {
  // The size counts the NUL, so 8 characters are compared and "default2" does not match.
  return mode != nullptr && strncmp(mode, kDefaultMode, sizeof kDefaultMode) == 0;
}

}  // namespace

extern "C" int CRY_Encrypt(const char *in, int inLen, char **out, int *outLen, const char *key,
                           const char *mode) {
  // Clearing comes before the checks so that every failure leaves null and 0 behind.
  clearOutputs(out, outLen);
  if (out == nullptr || outLen == nullptr || !lengthUsable(in, inLen, qexcry::kPlainMax) ||
      !modeKnown(mode) || !qexcry::validKeyName(key)) {
    return CRY_ERR_ARGUMENT;
  }
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  unsigned char keyBytes[qexcry::kKeyBytes];
  int rc = qexcry::loadKey(key, keyBytes);
  if (rc == CRY_OK) {
    rc = qexcry::encryptToText(reinterpret_cast<const unsigned char *>(in),
                               static_cast<size_t>(inLen), key, keyBytes, out, outLen);
  }
  sodium_memzero(keyBytes, sizeof keyBytes);
  return rc;
}

extern "C" int CRY_Decrypt(const char *in, int inLen, char **out, int *outLen) {
  clearOutputs(out, outLen);
  if (in == nullptr || out == nullptr || outLen == nullptr ||
      !lengthUsable(in, inLen, qexcry::kTextMax)) {
    return CRY_ERR_ARGUMENT;
  }
  if (!sodiumReady()) return CRY_ERR_INTERNAL;
  qexcry::ParsedText parsed;
  // The key name is still unverified here and only selects the key; decryption authenticates it.
  int rc = qexcry::parseText(in, static_cast<size_t>(inLen), &parsed);
  if (rc != CRY_OK) return rc;
  unsigned char keyBytes[qexcry::kKeyBytes];
  rc = qexcry::loadKey(parsed.keyName, keyBytes);
  if (rc == CRY_OK) rc = qexcry::decryptFromText(in, parsed, keyBytes, out, outLen);
  sodium_memzero(keyBytes, sizeof keyBytes);
  return rc;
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
