/*
** crytext.h - the secret-key text form "QXC1:<key name>:<base64url payload>".
**
** Texts of this form are no longer made; they are opened wherever the store
** holds the key they name.
*/
#ifndef CRYTEXT_H
#define CRYTEXT_H

#include <sodium.h>
#include <stddef.h>

#include "cry.h"
#include "crystore.h"

namespace qexcry {

/* Longest plain value we encrypt. */
constexpr size_t kPlainMax = 1024u * 1024u;

constexpr char kVersionTag[] = "QXC1";
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr int kBase64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

/* "QXC1:" + name: the part bound to the payload as associated data. */
constexpr size_t kHeaderMax = sizeof kVersionTag + CRY_KEY_NAME_MAX;

/* Longest text of this form we accept: header, ':', payload of kPlainMax. */
constexpr size_t kTextMax =
    kHeaderMax + 1 + sodium_base64_ENCODED_LEN(kNonceBytes + kPlainMax + kTagBytes, kBase64Variant);

/* A text split at its separators; pointers into the caller's input. */
struct ParsedText {
  char keyName[CRY_KEY_NAME_MAX + 1];
  size_t headerLength; /* bytes of "QXC1:<name>" */
  const char *payload;
  size_t payloadLength;
};

/* True when text starts like a text of this form (it may still be malformed). */
bool looksLegacy(const char *text, size_t length);

/* Splits a text; CRY_ERR_FORMAT unless it is of our version and alphabet. */
int parseText(const char *text, size_t length, ParsedText *parsed);

/* Decrypts a parsed text into a result buffer; CRY_ERR_AUTH when it does not verify. */
int decryptFromText(const char *text, const ParsedText &parsed, const unsigned char key[kKeyBytes],
                    char **out, int *outLength);

}  // namespace qexcry

#endif /* CRYTEXT_H */
