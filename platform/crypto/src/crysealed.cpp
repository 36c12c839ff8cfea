/*
** crysealed.cpp - sealing values to a public key, and opening them.
**
** Payload: base64url (no padding) of a sealed box: a fresh ephemeral public
** key, then the value encrypted and authenticated under the key it shares
** with the recipient.  The fingerprint is not bound to the payload: a text
** whose fingerprint was changed names a pair that cannot open it.
*/
#include "crysealed.h"

#include <stdlib.h>
#include <string.h>

#include "crybuf.h"

namespace qexcry {
namespace {

constexpr size_t kTagLength = sizeof kSealedTag - 1;

}  // namespace

bool looksSealed(const char *text, size_t length) {
  return text != nullptr && length > kTagLength && memcmp(text, kSealedTag, kTagLength) == 0 &&
         text[kTagLength] == kSealedSeparator;
}

int sealToText(const unsigned char *plain, size_t plainLength,
               const unsigned char publicKey[kPublicKeyBytes], const char *fingerprint, char **out,
               int *outLength) {
  if (plainLength > kPlainMax || (plain == nullptr && plainLength > 0) || publicKey == nullptr ||
      out == nullptr || outLength == nullptr ||
      !validFingerprint(fingerprint, strnlen(fingerprint, CRY_FINGERPRINT_SIZE))) {
    return CRY_ERR_ARGUMENT;
  }
  size_t sealedLength = kSealBytes + plainLength;
  unsigned char *sealed = static_cast<unsigned char *>(malloc(sealedLength));
  if (sealed == nullptr) return CRY_ERR_INTERNAL;
  static const unsigned char kNothing[1] = {0};
  /* A public key of small order gives no shared key: refused here. */
  if (crypto_box_seal(sealed, plain != nullptr ? plain : kNothing, plainLength, publicKey) != 0) {
    free(sealed);
    return CRY_ERR_ARGUMENT;
  }
  size_t encodedSize = sodium_base64_ENCODED_LEN(sealedLength, kBase64Variant); /* with NUL */
  size_t textLength = kSealedHeaderLength + encodedSize - 1;
  char *text = allocResult(textLength);
  if (text == nullptr) {
    free(sealed);
    return CRY_ERR_INTERNAL;
  }
  memcpy(text, kSealedTag, kTagLength);
  text[kTagLength] = kSealedSeparator;
  memcpy(text + kTagLength + 1, fingerprint, CRY_FINGERPRINT_CHARS);
  text[kSealedHeaderLength - 1] = kSealedSeparator;
  sodium_bin2base64(text + kSealedHeaderLength, encodedSize, sealed, sealedLength, kBase64Variant);
  free(sealed);
  *out = text;
  *outLength = static_cast<int>(textLength);
  return CRY_OK;
}

int parseSealed(const char *text, size_t length, ParsedSealed *parsed) {
  if (text == nullptr || parsed == nullptr) return CRY_ERR_ARGUMENT;
  if (length > kSealedTextMax) return CRY_ERR_ARGUMENT;
  if (!looksSealed(text, length) || length <= kSealedHeaderLength) return CRY_ERR_FORMAT;
  const char *fingerprint = text + kTagLength + 1;
  if (!validFingerprint(fingerprint, CRY_FINGERPRINT_CHARS) ||
      text[kSealedHeaderLength - 1] != kSealedSeparator) {
    return CRY_ERR_FORMAT;
  }
  for (size_t i = kSealedHeaderLength; i < length; ++i) {
    if (!base64UrlChar(text[i])) return CRY_ERR_FORMAT; /* also catches NUL bytes */
  }
  memcpy(parsed->fingerprint, fingerprint, CRY_FINGERPRINT_CHARS);
  parsed->fingerprint[CRY_FINGERPRINT_CHARS] = '\0';
  parsed->payload = text + kSealedHeaderLength;
  parsed->payloadLength = length - kSealedHeaderLength;
  return CRY_OK;
}

int openSealed(const ParsedSealed &parsed, const Pair &pair, char **out, int *outLength) {
  if (out == nullptr || outLength == nullptr || parsed.payload == nullptr) return CRY_ERR_ARGUMENT;
  unsigned char *sealed = nullptr;
  size_t sealedLength = 0;
  const int decoded =
      decodePayload(parsed.payload, parsed.payloadLength, kSealBytes, &sealed, &sealedLength);
  if (decoded != CRY_OK) return decoded;
  size_t plainLength = sealedLength - kSealBytes;
  char *plain = allocResult(plainLength);
  if (plain == nullptr) {
    free(sealed);
    return CRY_ERR_INTERNAL;
  }
  int rc = crypto_box_seal_open(reinterpret_cast<unsigned char *>(plain), sealed, sealedLength,
                                pair.publicKey, pair.secretKey);
  free(sealed);
  if (rc != 0) {
    freeResult(plain);
    return CRY_ERR_AUTH;
  }
  *out = plain;
  *outLength = static_cast<int>(plainLength);
  return CRY_OK;
}

}  // namespace qexcry
