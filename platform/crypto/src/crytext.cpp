/*
** crytext.cpp - opening texts of the secret-key form.
**
** Payload: base64url (no padding) of nonce || ciphertext+tag, sealed with
** XChaCha20-Poly1305 and "QXC1:<name>" as associated data, so neither the
** version nor the key name can be swapped without the text failing.
*/
#include "crytext.h"

#include <stdlib.h>
#include <string.h>

#include "crybuf.h"
#include "crykeyfile.h"

namespace qexcry {
namespace {

constexpr char kSeparator = ':';
constexpr size_t kTagLength = sizeof kVersionTag - 1;

}  // namespace

// The length test comes first so that text[kTagLength] is read only when that byte exists; text
// need not end in NUL.
bool looksLegacy(const char *text, size_t length) {
  return text != nullptr && length > kTagLength && memcmp(text, kVersionTag, kTagLength) == 0 &&
         text[kTagLength] == kSeparator;
}

// Fills parsed only on success. Its payload points into text, so text must outlive it.
int parseText(const char *text, size_t length, ParsedText *parsed) {
  if (text == nullptr || parsed == nullptr) return CRY_ERR_ARGUMENT;
  if (length > kTextMax) return CRY_ERR_ARGUMENT;
  if (!looksLegacy(text, length)) return CRY_ERR_FORMAT;
  const char *name = text + kTagLength + 1;
  const char *end = text + length;
  // A key name cannot contain a colon, so the first one found ends it. With nothing after the
  // tag's separator the search covers zero bytes and the text is refused.
  const char *colon = static_cast<const char *>(memchr(name, kSeparator, static_cast<size_t>(end - name)));
  if (colon == nullptr) return CRY_ERR_FORMAT;
  size_t nameLength = static_cast<size_t>(colon - name);
  if (!validKeyName(name, nameLength)) return CRY_ERR_FORMAT;
  // An empty payload passes this loop, leaving its length for decodePayload to judge.
  for (const char *p = colon + 1; p < end; ++p) {
    if (!base64UrlChar(*p)) return CRY_ERR_FORMAT; /* also catches NUL bytes */
  }
  memcpy(parsed->keyName, name, nameLength);
  parsed->keyName[nameLength] = '\0';
  // The header stops before the second colon: "QXC1:main:" gives 9, and the payload starts at
  // offset 10.
  parsed->headerLength = static_cast<size_t>(colon - text);
  parsed->payload = colon + 1;
  parsed->payloadLength = static_cast<size_t>(end - (colon + 1));
  return CRY_OK;
}

// Needs the same text that parseText split, since its first headerLength bytes are authenticated
// along with the payload.
int decryptFromText(const char *text, const ParsedText &parsed, const unsigned char key[kKeyBytes],
                    char **out, int *outLength) {
  if (text == nullptr || key == nullptr || out == nullptr || outLength == nullptr) {
    return CRY_ERR_ARGUMENT;
  }
  unsigned char *sealed = nullptr;
  size_t sealedLength = 0;
  const int decoded =
      decodePayload(parsed.payload, parsed.payloadLength, kNonceBytes + kTagBytes, &sealed, &sealedLength);
  if (decoded != CRY_OK) return decoded;
  // Relies on sealedLength covering nonce and tag, the length passed to decodePayload; with 24 and
  // 16 bytes, 45 decoded bytes leave 5.
  size_t plainLength = sealedLength - kNonceBytes - kTagBytes;
  char *plain = allocResult(plainLength);
  if (plain == nullptr) {
    free(sealed);
    return CRY_ERR_INTERNAL;
  }
  unsigned long long decrypted = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char *>(plain), &decrypted, nullptr, sealed + kNonceBytes,
      sealedLength - kNonceBytes, reinterpret_cast<const unsigned char *>(text),
      parsed.headerLength, sealed, key);
  free(sealed);
  // On failure the result buffer is released and *out stays untouched.
  if (rc != 0 || decrypted != plainLength) {
    freeResult(plain);
    return CRY_ERR_AUTH;
  }
  *out = plain;
  *outLength = static_cast<int>(plainLength);
  return CRY_OK;
}

}  // namespace qexcry
