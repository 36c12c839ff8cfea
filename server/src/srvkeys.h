/*
** srvkeys.h - the server's key pair set: the active pair clients seal their
** secrets to, renewing it, sealing every stored secret again to it, and
** telling which pair each stored secret still needs.  The pairs live in
** the process's key store (QEX_KEYSTORE); the state file holds only texts.
*/
#ifndef SRVKEYS_H
#define SRVKEYS_H

#include <string>
#include <vector>

#include "srvstate.h"

namespace qexsrv {

/* The active pair's public key (text form) and fingerprint. */
struct ActiveKey {
  std::string publicKey;
  std::string fingerprint;
};

/* false with CRY_ERR_NO_KEY's meaning in *error when the store holds none. */
bool activeKey(ActiveKey *key, std::string *error);

/* The active pair, made first when the store holds none (nothing can have
** been sealed to a pair before the first); *created tells. */
bool ensureKeyPair(ActiveKey *key, bool *created, std::string *error);

/* A new active pair; the older ones stay for opening.  Audited. */
bool renewKeyPair(ServerState &st, ActiveKey *key, std::string *error);

/* Every stored secret that is not sealed to the active pair, opened and
** sealed to it, in one transaction with one audit record; the clear texts
** never leave this process.  A secret that does not open keeps everything
** as it was. */
struct ResealCount {
  long long secrets = 0; /* texts sealed again */
  long long agents = 0;  /* configurations rewritten */
  std::string fingerprint;
};
bool resealSecrets(ServerState &st, ResealCount *count, std::string *error);

/* Which pair each stored secret needs. */
struct KeyPairUse {
  std::string fingerprint;
  long long created = 0; /* seconds since 1970 */
  bool active = false;
  long long secrets = 0;
};
struct KeyUse {
  std::vector<KeyPairUse> pairs; /* oldest first */
  long long secretKeyTexts = 0;  /* texts of the older form, which names no pair */
  long long otherKeys = 0;       /* sealed to a pair this store does not hold */
};
bool keyUse(ServerState &st, KeyUse *use, std::string *error);

}  // namespace qexsrv

#endif /* SRVKEYS_H */
