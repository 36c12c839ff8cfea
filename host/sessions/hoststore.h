/*
** hoststore.h - the session file: one stored session per server URL, and
** the target a command without --server or --db goes to.
**
** The file is private to its user (0600 in a 0700 directory), written whole
** or not at all, and refused when others could read it.  A file of the
** version that held one session alone is read as that session, with its
** server as the target.
*/
#ifndef QEX_HOST_HOSTSTORE_H
#define QEX_HOST_HOSTSTORE_H

#include <string>
#include <vector>

#include "sessions/hostrights.h"

namespace qexcliapp {

constexpr const char *SESSION_FILE = "qex/session.json";
constexpr size_t SESSION_FILE_BYTES_MAX = 64 * 1024;
constexpr int SESSION_FILE_VERSION = 2;
/* Far more servers than one person administers. */
constexpr size_t STORED_SESSIONS_MAX = 64;
/* Longer than any public key or fingerprint text the crypto facility writes. */
constexpr size_t SERVER_KEY_TEXT_MAX = 128;

/* The target's two words besides a server URL. */
constexpr const char *TARGET_EMBEDDED = "embedded";
constexpr const char *TARGET_NONE = "none";

struct StoredSession {
  std::string server, user, token;
  std::string caFile; /* the --ca-file of the login, used again when none is given */
  long long expires = 0;
  Rights rights = RIGHT_NONE; /* as the login reported them */
  /* The server's public key and its fingerprint as the login received
  ** them; empty for a server that sends none. */
  std::string publicKey, keyFingerprint;
};

/* A server's key as the last login received it, kept after its logout:
** a later login to that URL that meets another key says so. */
struct KnownKey {
  std::string server, publicKey, keyFingerprint;
};

class SessionStore {
 public:
  SessionStore() = default;
  ~SessionStore(); /* wipes the tokens */
  SessionStore(const SessionStore &) = delete;
  SessionStore &operator=(const SessionStore &) = delete;

  /* embedded, none, or the URL of a stored session. */
  const std::string &target() const { return target_; }
  void SetTarget(const std::string &target) { target_ = target; }
  bool TargetIsServer() const { return target_ != TARGET_EMBEDDED && target_ != TARGET_NONE; }

  const std::vector<StoredSession> &sessions() const { return sessions_; }
  /* nullptr when no session for that URL is stored. */
  const StoredSession *Find(const std::string &server) const;
  /* Adds the session, or replaces the one of its server.  False when the
  ** file would hold more than STORED_SESSIONS_MAX. */
  bool Put(const StoredSession &session);
  /* False when no session for that URL was stored. */
  bool Remove(const std::string &server);

  const std::vector<KnownKey> &knownKeys() const { return knownKeys_; }
  /* nullptr when no key is known for that URL. */
  const KnownKey *KnownKeyOf(const std::string &server) const;
  /* Remembers the key (an empty one is not kept); past STORED_SESSIONS_MAX
  ** URLs the one remembered longest ago is forgotten. */
  void RememberKey(const KnownKey &key);

  /* The server and user of the latest login, kept after its logout so a
  ** bare "qexcli login" knows where to log in again. */
  std::string lastServer, lastUser, lastCaFile;

 private:
  std::string target_ = TARGET_EMBEDDED;
  std::vector<StoredSession> sessions_;
  std::vector<KnownKey> knownKeys_; /* oldest first */
};

/* $XDG_CONFIG_HOME/qex/session.json, else $HOME/.config/qex/session.json. */
std::string SessionFilePath();

/* Written whole or not at all: into a file beside it, then renamed over it,
** so a failed write keeps the file as it was.  The directory 0700, the file
** 0600.  A full disk is said so, with the bytes that did not fit. */
bool SaveSessions(const std::string &path, const SessionStore &store, std::string *why);

/* The one call that puts the session file's bytes on disk, write(2) unless
** replaced; a test puts one in its place that fails as a full disk does.
** nullptr restores write(2). */
using SessionWriteCall = ssize_t (*)(int fd, const void *bytes, size_t count);
void SetSessionWriteCall(SessionWriteCall call);

/* false with an empty why when there is no file (the store is left as it
** was made: target embedded, no session). */
bool LoadSessions(const std::string &path, SessionStore *store, std::string *why);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTSTORE_H
