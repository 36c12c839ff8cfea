/*
** crystore.h - the key store: where named keys live, reading and creating them.
*/
#ifndef CRYSTORE_H
#define CRYSTORE_H

#include <sodium.h>
#include <stddef.h>

namespace qexcry {

constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

/* Longest key store or key file path we build. */
constexpr size_t kPathMax = 4096;

/* True for 1..CRY_KEY_NAME_MAX characters of [A-Za-z0-9_-]. */
bool validKeyName(const char *name);

/* Same rule for a counted name that need not be NUL-terminated. */
bool validKeyName(const char *name, size_t length);

/* Path of the named key file.  CRY_OK or a CRY_ERR_* code. */
int keyPath(const char *name, char *buf, size_t cap);

/* Reads the named key into key; wiped on failure.  CRY_OK or CRY_ERR_*. */
int loadKey(const char *name, unsigned char key[kKeyBytes]);

/* Creates the named key (and the store) unless present; checks it either way. */
int createKey(const char *name, int *created);

}  // namespace qexcry

#endif /* CRYSTORE_H */
