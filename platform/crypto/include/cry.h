/*
** cry.h - C interface of the crypto facility.
**
** Sealing short texts to a public key, so that only the holder of its key
** pair opens them.  Key pairs and the older named secret keys live in a key
** store directory (QEX_KEYSTORE, else a per-user default).  Every text form
** is printable ASCII without NUL and names its version and the key that
** opens it, so CRY_Decrypt needs no key argument.
*/
#ifndef CRY_H
#define CRY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRY_OK            0
#define CRY_ERR_ARGUMENT  1  /* bad pointer, length, key name or mode */
#define CRY_ERR_NO_KEY    2  /* key file missing or unreadable */
#define CRY_ERR_KEY_PERMS 3  /* key file or store readable by others */
#define CRY_ERR_KEY_BAD   4  /* key file damaged: wrong form, or its check fails */
#define CRY_ERR_FORMAT    5  /* not an encrypted text of a known version */
#define CRY_ERR_AUTH      6  /* tampered, truncated or wrong key */
#define CRY_ERR_INTERNAL  7  /* library initialisation or memory */
#define CRY_ERR_IO        8  /* the key store could not be written */
#define CRY_ERR_STORE_PATH 9 /* the key store's base is not an absolute path */
#define CRY_ERR_KEY_MISSING 10 /* a key that texts may have been made with is gone */
#define CRY_ERR_NOT_RECIPIENT 11 /* sealed to a key pair this store does not hold */

#define CRY_KEY_NAME_MAX  64

/* A key pair's fingerprint: the first 22 characters of the URL-safe base64
** of SHA-256 over the raw public key.  Buffers hold it and a NUL. */
#define CRY_FINGERPRINT_CHARS 22
#define CRY_FINGERPRINT_SIZE (CRY_FINGERPRINT_CHARS + 1)
/* A public key as text: unpadded URL-safe base64 of its 32 raw bytes. */
#define CRY_PUBLIC_KEY_TEXT_SIZE 64

/* Seals in to the recipient (CRY_SetRecipient), else to the store's active
** key pair; CRY_ERR_NO_KEY when there is neither.  key and mode must be
** "default"-style names and "default"; they choose nothing any more.
** *out is released with CRY_Free. */
int CRY_Encrypt(const char *in, int inLen, char **out, int *outLen, const char *key,
                const char *mode);
/* Opens a sealed text with the store's pair it names (CRY_ERR_NOT_RECIPIENT
** when the store does not hold it), or an older secret-key text with the
** store's key it names (CRY_ERR_KEY_MISSING when that key is gone). */
int CRY_Decrypt(const char *in, int inLen, char **out, int *outLen);
void CRY_Free(char *buf);

/* Creates the named secret key with owner-only permissions unless it
** exists; an existing one is checked, and given its check line when it has
** none.  *created (may be NULL) is set to 1 when a new key was written. */
int CRY_CreateKey(const char *keyName, int *created);

/* Writes the path of the named key file into buf (NUL-terminated). */
int CRY_KeyPath(const char *keyName, char *buf, size_t bufSize);

/* Names the public key (text form) CRY_Encrypt seals to in this process;
** NULL clears it.  Without a recipient CRY_Encrypt seals to the store's
** active key pair, and fails with CRY_ERR_NO_KEY when there is none.  A
** text that is no public key is refused and the recipient kept. */
int CRY_SetRecipient(const char *publicKey);

/* The fingerprint of a public key in text form. */
int CRY_Fingerprint(const char *publicKey, char *buf, size_t bufSize);

/* 1 when in starts as an encrypted text of any version this facility knows,
** else 0: the one test of "is this value encrypted".  Whether the text is
** sound only CRY_Decrypt tells. */
int CRY_IsEncryptedText(const char *in, int inLen);

/* The fingerprint a sealed text names; CRY_ERR_FORMAT for texts of another
** form (the older secret-key form names no recipient). */
int CRY_TextRecipient(const char *in, int inLen, char *buf, size_t bufSize);

/* The store's key pair set.  CRY_PairCreate makes a new pair and makes it
** the active one; older pairs stay for opening texts sealed to them. */
int CRY_PairCreate(char *fingerprint, size_t fingerprintSize);
/* The active pair's fingerprint; when the store holds no pair at all it
** makes the first one (*created set to 1; may be NULL).  Of callers at
** once, one's pair becomes the active one and all get that one.  Only where nothing can have
** been sealed to an earlier pair: a server's first start, a new database. */
int CRY_PairCreateFirst(char *fingerprint, size_t fingerprintSize, int *created);
/* The active pair's public key (text form) and fingerprint; either buffer
** may be NULL.  CRY_ERR_NO_KEY when the store holds no pair,
** CRY_ERR_KEY_MISSING when the pair marked active is gone. */
int CRY_PairActive(char *publicKey, size_t publicKeySize, char *fingerprint,
                   size_t fingerprintSize);
/* Calls visit for each pair, oldest first; a non-zero return stops the walk
** and is returned. */
typedef int (*CRY_PairVisitor)(const char *fingerprint, long long createdUnixSeconds,
                               int active, void *context);
int CRY_PairEach(CRY_PairVisitor visit, void *context);

#ifdef __cplusplus
}
#endif

#endif /* CRY_H */
