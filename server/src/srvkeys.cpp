/*
** srvkeys.cpp - the server's key pair set and the stored secrets sealed
** to it.
*/
#include "srvkeys.h"

#include "cry.h"
#include "srvaudit.h"
#include "srvbackup.h"
#include "srvconfig.h"
#include "srvlimits.h"
#include "srvsql.h"

namespace qexsrv {

namespace {

bool fail(std::string *error, const std::string &what) {
  if (error != nullptr) *error = what;
  return false;
}

// Used only to word error messages, so a failure to find the directory is not reported but
// replaced by a general phrase.
std::string storeText() {
  std::string dir, ignored;
  return keyStoreDir(&dir, &ignored) ? dir : std::string("the key store");
}

bool facilityFailed(int rc, const char *what, std::string *error) {
  return fail(error, std::string(what) + " in " + storeText() + " failed (crypto facility code " +
                         std::to_string(rc) + ")");
}

/* One stored configuration's texts that may hold secrets. */
struct StoredTexts {
  std::string agent;
  std::string stream;
  // These flags tell a NULL column from an empty text, so that resealRow can bind a null pointer
  // again where there was no value.
  bool hasZaConfig = false, hasZaScript = false;
  std::string zaConfig, zaScript;
};

bool readStoredTexts(ServerState &st, std::vector<StoredTexts> *rows, std::string *error) {
  Stmt s(st.db, "SELECT AGENT, STREAM, ZACONFIG, ZASCRIPT FROM Q7SRV.CONFIGS ORDER BY AGENT");
  if (!s.ok()) return fail(error, s.error());
  int rc;
  // All rows are copied into memory before the caller acts on them, so resealSecrets does not
  // update CONFIGS while this SELECT is still stepping through it. A loop that ends on anything
  // but SQLITE_DONE is an error, and rows may then hold a partial list.
  while ((rc = s.step()) == SQLITE_ROW) {
    StoredTexts t;
    t.agent = s.text(0);
    t.stream = s.text(1);
    t.hasZaConfig = !s.isNull(2);
    t.zaConfig = s.text(2);
    t.hasZaScript = !s.isNull(3);
    t.zaScript = s.text(3);
    rows->push_back(std::move(t));
  }
  return rc == SQLITE_DONE || fail(error, s.error());
}

/* Calls visit with every encrypted text of a stored configuration. */
template <typename Visit>
bool eachStoredSecret(const StoredTexts &t, Visit visit, std::string *error) {
  // The stream may hold several secrets and is walked by eachSecret. The two ZA columns are each
  // tested as one whole value: NULL columns become null pointers and are skipped, and so are clear
  // texts.
  std::string why;
  if (!eachSecret(t.stream, visit, &why))
    return fail(error, "the configuration of " + t.agent + " does not read back: " + why);
  for (const std::string *value :
       {t.hasZaConfig ? &t.zaConfig : nullptr, t.hasZaScript ? &t.zaScript : nullptr}) {
    if (value != nullptr && secretFormOf(*value, nullptr) != SecretForm::kClear) visit(*value);
  }
  return true;
}

bool resealRow(ServerState &st, const StoredTexts &t, const std::string &active, ResealCount *count,
               std::string *error) {
  // The new texts go into a copy, so t still holds the old ones for the comparison at the bind of
  // STREAM. The three reseal steps share moved and stop at the first failure, before the row is
  // touched.
  StoredTexts sealed = t;
  int moved = 0;
  std::string why;
  const bool ok =
      resealStream(t.stream, active, &sealed.stream, &moved, &why) &&
      (!t.hasZaConfig || resealValue(t.zaConfig, active, &sealed.zaConfig, &moved, &why)) &&
      (!t.hasZaScript || resealValue(t.zaScript, active, &sealed.zaScript, &moved, &why));
  if (!ok)
    return fail(error, "the configuration of " + t.agent + ": " + why + "; nothing was changed");
  // A row with nothing to reseal is neither written nor counted as an agent.
  if (moved == 0) return true;
  Stmt u(st.db,
         "UPDATE Q7SRV.CONFIGS SET STREAM = ?2, ZACONFIG = ?3, ZASCRIPT = ?4 WHERE AGENT = ?1");
  u.bind(1, t.agent);
  // STREAM has no flag of its own like the ZA columns; a stream that was empty and stays empty is
  // bound as a null pointer.
  u.bind(2, t.stream.empty() && sealed.stream.empty() ? nullptr : sealed.stream.c_str());
  u.bind(3, sealed.hasZaConfig ? sealed.zaConfig.c_str() : nullptr);
  u.bind(4, sealed.hasZaScript ? sealed.zaScript.c_str() : nullptr);
  if (!u.run()) return fail(error, u.error());
  // Added once the UPDATE has run but before the commit, so the totals hold only if resealSecrets
  // returns true.
  count->secrets += moved;
  count->agents += 1;
  return true;
}

}  // namespace

bool activeKey(ActiveKey *key, std::string *error) {
  char publicKey[CRY_PUBLIC_KEY_TEXT_SIZE] = {0};
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  const int rc = CRY_PairActive(publicKey, sizeof publicKey, fingerprint, sizeof fingerprint);
  // Two failures get their own advice: a store without a pair can be given its first one, while a
  // missing active pair has to come back from a backup. Other codes are reported by number. The
  // caller's key is left unchanged on each failure.
  if (rc == CRY_ERR_NO_KEY) {
    return fail(error, storeText() +
                           " holds no key pair of this server; qexsrv serve or qexsrv key renew "
                           "makes the first");
  }
  if (rc == CRY_ERR_KEY_MISSING) {
    return fail(error, "the active key pair is missing from " + storeText() +
                           "; restore it from a backup");
  }
  if (rc != CRY_OK) return facilityFailed(rc, "reading the active key pair", error);
  key->publicKey = publicKey;
  key->fingerprint = fingerprint;
  return true;
}

bool ensureKeyPair(ActiveKey *key, bool *created, std::string *error) {
  *created = false;
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  int made = 0;
  const int rc = CRY_PairCreateFirst(fingerprint, sizeof fingerprint, &made);
  if (rc != CRY_OK) return facilityFailed(rc, "making the first key pair", error);
  *created = made != 0;
  // Reads the pair back from the store, so key describes the active pair whether or not this call
  // made it. If that read fails, *created may already be true.
  return activeKey(key, error);
}

bool renewKeyPair(ServerState &st, ActiveKey *key, std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  Transaction txn(st.statements);
  // The key store is not part of the database transaction, so the transaction is opened first:
  // when it cannot begin, the function returns before a new pair is made.
  if (!beginWrite(txn, error)) return false;
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  const int rc = CRY_PairCreate(fingerprint, sizeof fingerprint);
  if (rc != CRY_OK) return facilityFailed(rc, "creating a key pair", error);
  AuditRecord r = adminRecord("key renew", "");
  r.detail = std::string("active key ") + fingerprint;
  if (!writeAudit(st, r, error) || !commitWrite(txn, error)) return false;
  return activeKey(key, error);
}

bool resealSecrets(ServerState &st, ResealCount *count, std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  *count = ResealCount();
  // Read once, before the rows, so that the whole run seals to a single fingerprint, the same one
  // the audit record names.
  ActiveKey active;
  if (!activeKey(&active, error)) return false;
  count->fingerprint = active.fingerprint;
  Transaction txn(st.statements);
  if (!beginWrite(txn, error)) return false;
  // The rows are read inside the write transaction, so the texts resealed are the ones the updates
  // replace.
  std::vector<StoredTexts> rows;
  if (!readStoredTexts(st, &rows, error)) return false;
  for (const StoredTexts &t : rows) {
    // One failing row ends the run before commitWrite, so updates already made to earlier rows are
    // not committed.
    if (!resealRow(st, t, active.fingerprint, count, error)) return false;
  }
  AuditRecord r = adminRecord("key reseal", "");
  r.detail = std::to_string(count->secrets) + " secrets of " + std::to_string(count->agents) +
             " agents sealed to " + active.fingerprint;
  // The audit record shares the transaction with the updates, so neither is committed without the
  // other. It is written even when the counts are 0.
  return writeAudit(st, r, error) && commitWrite(txn, error);
}

bool keyUse(ServerState &st, KeyUse *use, std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  *use = KeyUse();
  // The lambda captures nothing, because it is passed as a plain callback; the KeyUse therefore
  // travels through the context pointer.
  const int rc = CRY_PairEach(
      [](const char *fingerprint, long long created, int active, void *context) {
        static_cast<KeyUse *>(context)->pairs.push_back(
            KeyPairUse{fingerprint != nullptr ? fingerprint : "", created, active != 0, 0});
        return 0;
      },
      use);
  // A store without pairs is no error here: pairs stays empty, and a secret that names a pair is
  // then counted in otherKeys.
  if (rc != CRY_OK && rc != CRY_ERR_NO_KEY)
    return facilityFailed(rc, "listing the key pairs", error);
  Transaction txn(st.statements);
  if (txn.begin(false) != SQLITE_OK) return fail(error, sqlite3_errmsg(st.db));
  std::vector<StoredTexts> rows;
  if (!readStoredTexts(st, &rows, error)) return false;
  for (const StoredTexts &t : rows) {
    const bool read = eachStoredSecret(
        t,
        [use](const std::string &text) {
          std::string named;
          // Each secret lands in exactly one count: secretKeyTexts, the secrets of the pair it
          // names, or otherKeys. With pairs A and B and secrets naming A, A and C, A gets 2, B
          // gets 0 and otherKeys gets 1.
          if (secretFormOf(text, &named) == SecretForm::kSecretKey) {
            use->secretKeyTexts++;
            return;
          }
          for (KeyPairUse &p : use->pairs) {
            if (p.fingerprint == named) {
              p.secrets++;
              return;
            }
          }
          use->otherKeys++;
        },
        error);
    if (!read) return false;
  }
  return true;
}

}  // namespace qexsrv
