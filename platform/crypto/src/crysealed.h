/*
** crysealed.h - the sealed text form "QXS1.<fingerprint>.<base64url payload>".
**
** Sealed to a public key: whoever holds its pair opens the text, nobody
** else (not even the one who sealed it).  The separators are characters
** the configuration stream carries as they are.
*/
#ifndef CRYSEALED_H
#define CRYSEALED_H

#include <sodium.h>
#include <stddef.h>

#include "cry.h"
#include "crykeyfile.h"
#include "crypair.h"
#include "crytext.h"

namespace qexcry {

constexpr char kSealedTag[] = "QXS1";
constexpr char kSealedSeparator = '.';
constexpr size_t kSealBytes = crypto_box_SEALBYTES;

/* "QXS1." + fingerprint + ".". */
constexpr size_t kSealedHeaderLength = sizeof kSealedTag - 1 + 1 + CRY_FINGERPRINT_CHARS + 1;

/* Longest sealed text: header and the payload of kPlainMax. */
constexpr size_t kSealedTextMax =
    kSealedHeaderLength + sodium_base64_ENCODED_LEN(kSealBytes + kPlainMax, kBase64Variant);

struct ParsedSealed {
  char fingerprint[CRY_FINGERPRINT_SIZE];
  const char *payload; /* into the caller's input */
  size_t payloadLength;
};

/* True when text starts like a sealed text (it may still be malformed). */
bool looksSealed(const char *text, size_t length);

/* Seals plain to publicKey, whose fingerprint the text names. */
int sealToText(const unsigned char *plain, size_t plainLength,
               const unsigned char publicKey[kPublicKeyBytes], const char *fingerprint, char **out,
               int *outLength);

/* Splits a sealed text; CRY_ERR_FORMAT unless it is of this form and alphabet. */
int parseSealed(const char *text, size_t length, ParsedSealed *parsed);

/* Opens a parsed text with the pair it names; CRY_ERR_AUTH when it does not verify. */
int openSealed(const ParsedSealed &parsed, const Pair &pair, char **out, int *outLength);

}  // namespace qexcry

#endif /* CRYSEALED_H */
