/*
** crystore.h - the key store: where it is, and reading and writing the
** small owner-only files it holds (secret keys, key pairs, the active mark).
*/
#ifndef CRYSTORE_H
#define CRYSTORE_H

#include <sodium.h>
#include <stddef.h>
#include <sys/types.h>

namespace qexcry {

constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

/* Longest key store or key file path we build. */
constexpr size_t kPathMax = 4096;

/* Largest file the store holds; anything longer is no file of ours. */
constexpr size_t kStoreFileMax = 512;

/* The sub-directory of the store that holds the key pairs. */
constexpr char kPairDirName[] = "pairs";

/* True for 1..CRY_KEY_NAME_MAX characters of [A-Za-z0-9_-]. */
bool validKeyName(const char *name);

/* Same rule for a counted name that need not be NUL-terminated. */
bool validKeyName(const char *name, size_t length);

/* The store directory's path.  CRY_OK or a CRY_ERR_* code. */
int storeDir(char *buf, size_t cap);

/* Path of the named key file.  CRY_OK or a CRY_ERR_* code. */
int keyPath(const char *name, char *buf, size_t cap);

/* Opens the store (create: making it owner-only first) or its pair
** directory, without following a link and checking its modes.
** CRY_ERR_NO_KEY when it does not exist. */
int openStore(bool create, int *dirFd);
int openPairDir(bool create, int *dirFd);

/* A file of the store read whole: its text (NUL-terminated) and its
** modification time.  The caller wipes text. */
struct StoreFile {
  char text[kStoreFileMax + 1];
  size_t length;
  time_t modified;
};

/* CRY_ERR_NO_KEY when absent; CRY_ERR_KEY_PERMS when it is a link, not a
** regular file, or open to others; CRY_ERR_KEY_BAD when too large. */
int readStoreFile(int dirFd, const char *fileName, StoreFile *file);

/* Writes text whole under a temporary name, then gives it fileName: with
** replace it takes the place of what is there, else it fails with EEXIST
** in *existed set to true when another got there first. */
int writeStoreFile(int dirFd, const char *fileName, const char *text, size_t length, bool replace,
                   bool *existed);

/* Reads the named secret key into key; wiped on failure.  CRY_OK or CRY_ERR_*. */
int loadKey(const char *name, unsigned char key[kKeyBytes]);

/* Creates the named key (and the store) unless present; checks it either
** way, and gives a key file without its check line that line. */
int createKey(const char *name, int *created);

}  // namespace qexcry

#endif /* CRYSTORE_H */
