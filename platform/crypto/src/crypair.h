/*
** crypair.h - the store's set of X25519 key pairs, one of them active.
**
** <store>/pairs/<fingerprint>.pair holds a pair (its secret half; the
** public half is derived from it), <store>/pairs/active the fingerprint of
** the active one.
*/
#ifndef CRYPAIR_H
#define CRYPAIR_H

#include <stddef.h>

#include "cry.h"
#include "crykeyfile.h"

namespace qexcry {

struct Pair {
  unsigned char secretKey[kSecretKeyBytes];
  unsigned char publicKey[kPublicKeyBytes];
  char fingerprint[CRY_FINGERPRINT_SIZE];
  long long created;
};

/* Wipes a pair's secret half. */
void forgetPair(Pair *pair);

/* Makes a new pair, the active one from now on. */
int pairCreate(char fingerprint[CRY_FINGERPRINT_SIZE]);

/* The active pair's fingerprint, making the store's first pair when it holds
** none; of calls at once, one's pair becomes the active one and all get it. */
int pairCreateFirst(char fingerprint[CRY_FINGERPRINT_SIZE], int *created);

/* The pair named by its fingerprint; CRY_ERR_NO_KEY when the store does not
** hold it.  giveCheck: a file without its check line gets it (writing
** calls only). */
int pairLoad(const char *fingerprint, Pair *pair, bool giveCheck);

/* The active pair: CRY_ERR_NO_KEY when the store holds none,
** CRY_ERR_KEY_MISSING when the pair marked active is gone.  With no mark,
** the newest pair is the active one. */
int pairActive(Pair *pair, bool giveCheck);

/* Each pair, oldest first; a visit's non-zero result stops the walk. */
int pairEach(CRY_PairVisitor visit, void *context);

}  // namespace qexcry

#endif /* CRYPAIR_H */
