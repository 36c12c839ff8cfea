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

#define CRY_KEY_NAME_MAX  64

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

#ifdef __cplusplus
}
#endif

#endif /* CRY_H */
