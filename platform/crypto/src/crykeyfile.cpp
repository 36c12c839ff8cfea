/*
** crykeyfile.cpp - reading and writing the text of key files.
**
** The secret key's check is a digest of the key under a label of its own,
** so it says nothing a holder of the file does not already know and cannot
** be mistaken for any other digest of the key.
*/
#include "crykeyfile.h"

#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace qexcry {
namespace {

constexpr size_t kKeyHexLength = kSecretKeyBytes * 2;
constexpr char kCreatedWord[] = "created ";
constexpr char kCheckWord[] = "check ";
// Part of the hashed input: changing it would make the check lines of existing secret keys fail
// with CRY_ERR_KEY_BAD.
constexpr char kSecretCheckLabel[] = "qex key check 1";
constexpr int kBase64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
/* Seconds since 1970 in decimal: 19 digits hold every long long. */
constexpr size_t kCreatedDigitsMax = 19;

bool isSpace(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// The line is a slice of the file without a NUL of its own, so its length is compared before any
// bytes are.
bool startsWith(const char *line, size_t length, const char *word) {
  size_t n = strlen(word);
  return length >= n && memcmp(line, word, n) == 0;
}

// The 32 digest bytes encode to 43 characters, of which the first 22 are kept, or 132 bits.
void shortDigest(const unsigned char *data, size_t length, char out[CRY_FINGERPRINT_SIZE]) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data, length);
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, kBase64Variant)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, kBase64Variant);
  memcpy(out, encoded, CRY_FINGERPRINT_CHARS);
  out[CRY_FINGERPRINT_CHARS] = '\0';
}

// Hashes 48 bytes: the 15-character label, its NUL and the 32 key bytes. The joined buffer is a
// copy of the key and is wiped.
void secretCheck(const unsigned char key[kSecretKeyBytes], char out[CRY_FINGERPRINT_SIZE]) {
  unsigned char labelled[sizeof kSecretCheckLabel + kSecretKeyBytes];
  memcpy(labelled, kSecretCheckLabel, sizeof kSecretCheckLabel); /* with its NUL */
  memcpy(labelled + sizeof kSecretCheckLabel, key, kSecretKeyBytes);
  shortDigest(labelled, sizeof labelled, out);
  sodium_memzero(labelled, sizeof labelled);
}

// For a pair the public half is derived again from the secret, not taken from KeyFileText, because
// makePair leaves that field unset.
int checkOf(const unsigned char key[kSecretKeyBytes], KeyKind kind,
            char out[CRY_FINGERPRINT_SIZE]) {
  if (kind == KeyKind::SECRET) {
    secretCheck(key, out);
    return CRY_OK;
  }
  unsigned char publicKey[kPublicKeyBytes];
  int rc = publicOfSecret(key, publicKey);
  if (rc == CRY_OK) fingerprintOfPublic(publicKey, out);
  return rc;
}

int parseHexLine(const char *line, size_t length, unsigned char key[kSecretKeyBytes]) {
  if (length != kKeyHexLength) return CRY_ERR_KEY_BAD;
  size_t binLength = 0;
  const char *end = nullptr;
  // With an end pointer, sodium_hex2bin can stop at a character that is no hex digit and still
  // return 0, so the byte count and end position are tested too.
  if (sodium_hex2bin(key, kSecretKeyBytes, line, length, nullptr, &binLength, &end) != 0 ||
      binLength != kSecretKeyBytes || end != line + length) {
    return CRY_ERR_KEY_BAD;
  }
  return CRY_OK;
}

int parseCreated(const char *digits, size_t length, long long *created) {
  if (length == 0 || length > kCreatedDigitsMax) return CRY_ERR_KEY_BAD;
  long long value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return CRY_ERR_KEY_BAD;
    // Tested before multiplying, so the next digit cannot overflow. Nineteen nines pass the length
    // limit but are refused here: after 18 digits the value is already above 922337203685477579.
    if (value > (__LONG_LONG_MAX__ - 9) / 10) return CRY_ERR_KEY_BAD;
    value = value * 10 + (digits[i] - '0');
  }
  *created = value;
  return CRY_OK;
}

/* One line after the key: a creation time (pairs) or the check. */
int parseExtraLine(const char *line, size_t length, KeyKind kind, KeyFileText *parsed,
                   char check[CRY_FINGERPRINT_SIZE], bool *seenCreated) {
  // A creation time is accepted once, for pairs, and only ahead of the check line. Otherwise the
  // line falls through and is refused below.
  if (kind == KeyKind::PAIR && !*seenCreated && !parsed->hasCheck &&
      startsWith(line, length, kCreatedWord)) {
    *seenCreated = true;
    // sizeof counts the NUL, so 8 characters are skipped for "created ".
    size_t skip = sizeof kCreatedWord - 1;
    return parseCreated(line + skip, length - skip, &parsed->created);
  }
  if (!parsed->hasCheck && startsWith(line, length, kCheckWord)) {
    size_t skip = sizeof kCheckWord - 1;
    if (!validFingerprint(line + skip, length - skip)) return CRY_ERR_KEY_BAD;
    memcpy(check, line + skip, CRY_FINGERPRINT_CHARS);
    check[CRY_FINGERPRINT_CHARS] = '\0';
    parsed->hasCheck = true;
    return CRY_OK;
  }
  // Unknown words, repeated lines and blank lines between others end here, so new line types make
  // a file unreadable to this parser.
  return CRY_ERR_KEY_BAD;
}

int parseLines(const char *text, size_t length, KeyKind kind, KeyFileText *parsed,
               char check[CRY_FINGERPRINT_SIZE]) {
  while (length > 0 && isSpace(text[length - 1])) --length;
  const char *end = text + length;
  const char *line = text;
  bool first = true;
  bool seenCreated = false;
  while (line < end) {
    const char *newline =
        static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
    const char *stop = newline != nullptr ? newline : end;
    size_t lineLength = static_cast<size_t>(stop - line);
    // Lines ending in CR LF are accepted; the key and fingerprint lengths must match exactly, so
    // the CR has to go first.
    if (lineLength > 0 && line[lineLength - 1] == '\r') --lineLength;
    int rc = first ? parseHexLine(line, lineLength, parsed->key)
                   : parseExtraLine(line, lineLength, kind, parsed, check, &seenCreated);
    if (rc != CRY_OK) return rc;
    first = false;
    line = newline != nullptr ? newline + 1 : end;
  }
  // Still true when the text was empty or only white space: no key line was read.
  return first ? CRY_ERR_KEY_BAD : CRY_OK;
}

}  // namespace

bool base64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The alphabet has neither '/' nor '.', which lets pairFileName build a file name from an accepted
// text without it naming another directory.
bool validFingerprint(const char *text, size_t length) {
  if (text == nullptr || length != CRY_FINGERPRINT_CHARS) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!base64UrlChar(text[i])) return false;
  }
  return true;
}

void fingerprintOfPublic(const unsigned char publicKey[kPublicKeyBytes],
                         char out[CRY_FINGERPRINT_SIZE]) {
  shortDigest(publicKey, kPublicKeyBytes, out);
}

int publicOfSecret(const unsigned char secretKey[kSecretKeyBytes],
                   unsigned char publicKey[kPublicKeyBytes]) {
  return crypto_scalarmult_base(publicKey, secretKey) == 0 ? CRY_OK : CRY_ERR_KEY_BAD;
}

// A file without a check line is accepted with hasCheck false, which tells loadAt that it may add
// one. The key is wiped on any parse or check failure.
int parseKeyFile(const char *text, size_t length, KeyKind kind, KeyFileText *parsed) {
  if (text == nullptr || parsed == nullptr) return CRY_ERR_ARGUMENT;
  parsed->hasCheck = false;
  parsed->created = 0;
  char check[CRY_FINGERPRINT_SIZE] = {0};
  memset(parsed->publicKey, 0, sizeof parsed->publicKey);
  int rc = parseLines(text, length, kind, parsed, check);
  // Derived even without a check line, because loadAt compares the resulting fingerprint with the
  // file's name.
  if (rc == CRY_OK && kind == KeyKind::PAIR) rc = publicOfSecret(parsed->key, parsed->publicKey);
  if (rc == CRY_OK && parsed->hasCheck) {
    char expected[CRY_FINGERPRINT_SIZE];
    if (kind == KeyKind::PAIR) {
      fingerprintOfPublic(parsed->publicKey, expected);
    } else {
      secretCheck(parsed->key, expected);
    }
    if (sodium_memcmp(expected, check, CRY_FINGERPRINT_CHARS) != 0) rc = CRY_ERR_KEY_BAD;
  }
  if (rc != CRY_OK) sodium_memzero(parsed->key, sizeof parsed->key);
  return rc;
}

int formatKeyFile(const KeyFileText &key, KeyKind kind, char *buf, size_t cap, size_t *length) {
  if (buf == nullptr || length == nullptr) return CRY_ERR_ARGUMENT;
  *length = 0;
  char hex[kKeyHexLength + 1];
  char check[CRY_FINGERPRINT_SIZE];
  sodium_bin2hex(hex, sizeof hex, key.key, sizeof key.key);
  int rc = checkOf(key.key, kind, check);
  int n = -1;
  if (rc == CRY_OK && kind == KeyKind::PAIR) {
    n = snprintf(buf, cap, "%s\n%s%lld\n%s%s\n", hex, kCreatedWord, key.created, kCheckWord, check);
  } else if (rc == CRY_OK) {
    n = snprintf(buf, cap, "%s\n%s%s\n", hex, kCheckWord, check);
  }
  // Wiped before the first return that follows, so no path leaves the key's hex digits on the
  // stack.
  sodium_memzero(hex, sizeof hex);
  if (rc != CRY_OK) return rc;
  // snprintf returns the length the whole text needs, so n equal to cap already means it was cut.
  // The cut text may hold key digits, hence the wipe.
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    sodium_memzero(buf, cap);
    return CRY_ERR_ARGUMENT;
  }
  *length = static_cast<size_t>(n);
  return CRY_OK;
}

// The text buffer holds the secret key in hex and is wiped whether or not the write succeeded.
int rewriteKeyFile(int dirFd, const char *fileName, const KeyFileText &key, KeyKind kind) {
  char text[kStoreFileMax];
  size_t length = 0;
  int rc = formatKeyFile(key, kind, text, sizeof text, &length);
  if (rc == CRY_OK) rc = writeStoreFile(dirFd, fileName, text, length, true, nullptr);
  sodium_memzero(text, sizeof text);
  return rc;
}

}  // namespace qexcry
