/*
** crykeyfile.h - the text of a key file, and the digests that check it.
**
**   <64 hex digits of the 32 secret bytes>
**   created <unix seconds>            (key pairs only)
**   check <22 characters>
**
** The check line lets a damaged key be told from a sound one: for a secret
** key it is a digest of the key, for a pair its fingerprint.  Files written
** before the check line existed have only the first line; they are read as
** they are and given the line the first time a writing call uses them.
*/
#ifndef CRYKEYFILE_H
#define CRYKEYFILE_H

#include <stddef.h>

#include "cry.h"
#include "crystore.h"

namespace qexcry {

constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSecretKeyBytes = 32;
static_assert(kSecretKeyBytes == kKeyBytes, "one key file text for both kinds");

enum class KeyKind { SECRET, PAIR };

struct KeyFileText {
  unsigned char key[kSecretKeyBytes];
  bool hasCheck;
  long long created; /* pairs; 0 when the file does not say */
  /* Pairs: the public half the secret implies, derived once while reading
  ** (the derivation is most of what reading a pair costs). */
  unsigned char publicKey[kPublicKeyBytes];
};

/* CRY_ERR_KEY_BAD for anything but the form above, or a check that does
** not match the key. */
int parseKeyFile(const char *text, size_t length, KeyKind kind, KeyFileText *parsed);

/* The file's text, check line included, into buf. */
int formatKeyFile(const KeyFileText &key, KeyKind kind, char *buf, size_t cap, size_t *length);

/* Writes the key back in place with its check line. */
int rewriteKeyFile(int dirFd, const char *fileName, const KeyFileText &key, KeyKind kind);

/* SHA-256 shown as the first 22 characters of unpadded URL-safe base64. */
void fingerprintOfPublic(const unsigned char publicKey[kPublicKeyBytes],
                         char out[CRY_FINGERPRINT_SIZE]);

/* The public half of an X25519 secret key. */
int publicOfSecret(const unsigned char secretKey[kSecretKeyBytes],
                   unsigned char publicKey[kPublicKeyBytes]);

/* Exactly 22 characters of the URL-safe base64 alphabet. */
bool validFingerprint(const char *text, size_t length);

bool base64UrlChar(char c);

}  // namespace qexcry

#endif /* CRYKEYFILE_H */
