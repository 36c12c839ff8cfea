/*
** cry.h - C interface of the crypto facility.
**
** Authenticated secret-key encryption of short texts.  Keys are named and
** live in a key store directory (QEX_KEYSTORE, else a per-user default).
** The encrypted text form is printable ASCII without NUL and names its
** scheme version and key, so CRY_Decrypt needs no key argument.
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
#define CRY_ERR_KEY_BAD   4  /* key file of the wrong size or kind */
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

/* key: key name ("default"); mode: "default".  *out is released with CRY_Free. */
int CRY_Encrypt(const char *in, int inLen, char **out, int *outLen, const char *key,
                const char *mode);
int CRY_Decrypt(const char *in, int inLen, char **out, int *outLen);
void CRY_Free(char *buf);

/* Creates the named key with owner-only permissions unless it exists.
** *created (may be NULL) is set to 1 when a new key was written. */
int CRY_CreateKey(const char *keyName, int *created);

/* Writes the path of the named key file into buf (NUL-terminated). */
int CRY_KeyPath(const char *keyName, char *buf, size_t bufSize);

/* Names the public key (text form) CRY_Encrypt seals to in this process;
** NULL clears it.  Without a recipient CRY_Encrypt seals to the store's
** active key pair, and fails with CRY_ERR_NO_KEY when there is none. */
int CRY_SetRecipient(const char *publicKey);

/* The fingerprint of a public key in text form. */
int CRY_Fingerprint(const char *publicKey, char *buf, size_t bufSize);

/* 1 when in is an encrypted text of any version this facility knows, else 0. */
int CRY_IsEncryptedText(const char *in, int inLen);

/* The fingerprint a sealed text names; CRY_ERR_FORMAT for texts of another
** form (the older secret-key form names no recipient). */
int CRY_TextRecipient(const char *in, int inLen, char *buf, size_t bufSize);

/* The store's key pair set.  CRY_PairCreate makes a new pair and makes it
** the active one; older pairs stay for opening texts sealed to them. */
int CRY_PairCreate(char *fingerprint, size_t fingerprintSize);
/* CRY_ERR_NO_KEY when the store holds no pair. */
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
