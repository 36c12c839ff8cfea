/*
** hoststore.cpp - reading and writing the session file.
*/
#include "sessions/hoststore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "transport/hostnetwork.h"

namespace qexcliapp {
namespace {

// Turns a SessionStore into a JSON file and back. SaveSessions builds the document, writes it to a
// temporary file beside the target and renames that over it. LoadSessions checks the opened file's
// owner, mode and size, parses it, and gives it to ReadStore, or straight to ReadSession when it
// carries no version. Tokens pass through the file text, the JSON document and StoredSession
// copies on the way, so both directions call Wipe on such buffers as soon as the next holder has
// its copy, on failure paths too.
constexpr mode_t PRIVATE_DIR_MODE = 0700;

// Shared by the whole process. SetSessionWriteCall turns nullptr into ::write, so WriteAll can
// call this without a check.
SessionWriteCall g_write = ::write;

// The result is always false, so a caller can set the reason and leave in one return statement;
// why may be null.
bool Fail(std::string *why, const std::string &text) {
  if (why != nullptr) *why = text;
  return false;
}

// A used-up quota (EDQUOT) counts as a full disk, since freeing space helps in both cases.
bool DiskFull(int cause) { return cause == ENOSPC || cause == EDQUOT; }

/* Writes all of text; false with *left the bytes not written and errno set. */
bool WriteAll(int fd, const std::string &text, size_t *left) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the bytes: if 60 of 100 go out, the next turn starts at offset
    // 60 and asks for 40.
    const ssize_t n = g_write(fd, text.data() + done, text.size() - done);
    // A signal that came before any byte was written is no failure; the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC; /* no progress: no room */
      *left = text.size() - done;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  *left = 0;
  return true;
}

// Creates each parent in turn: /home/a/.config/qex/session.json gives /home, /home/a,
// /home/a/.config and /home/a/.config/qex. The search starts at 1 to skip the root, and the file
// name is left out because no slash follows it. Directories that exist already keep their mode.
bool MakePrivateDirs(const std::string &path, std::string *why) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), PRIVATE_DIR_MODE) != 0 && errno != EEXIST)
      return Fail(why, "cannot create " + dir + ": " + std::strerror(errno));
  }
  return true;
}

/* The list of rights of a session, else the flag the first version wrote
** in its place. */
bool StoredRights(const nlohmann::json &doc, Rights *rights) {
  if (doc.contains("rights")) {
    const nlohmann::json &list = doc["rights"];
    // Once rights is present it decides alone: a malformed list refuses the session instead of
    // falling back to mayAddSystems.
    if (!list.is_array()) return false;
    std::vector<std::string> names;
    for (const nlohmann::json &name : list) {
      if (!name.is_string()) return false;
      names.push_back(name.get<std::string>());
    }
    *rights = RightsFromNames(names);
    return true;
  }
  if (!doc.contains("mayAddSystems") || !doc["mayAddSystems"].is_boolean()) return false;
  *rights = RightsOfAddFlag(doc["mayAddSystems"].get<bool>());
  return true;
}

// The contains test must come first, because operator[] on a const document has no defined result
// for a missing key.
bool IsText(const nlohmann::json &doc, const char *key) {
  return doc.contains(key) && doc[key].is_string();
}

/* An optional short text member; absent reads as empty. */
bool OptionalText(const nlohmann::json &doc, const char *key, size_t max, std::string *out) {
  out->clear();
  if (!doc.contains(key)) return true;
  // The limit counts bytes, and a text that is too long refuses the entry rather than being cut.
  if (!doc[key].is_string() || doc[key].get_ref<const std::string &>().size() > max) return false;
  *out = doc[key].get<std::string>();
  return true;
}

// Checks every member before copying the required ones. The order of the tests matters: get_ref
// throws on a value that is no string, so IsText stands before it. The two key texts are the
// exception, as OptionalText fills them during the check, even if a later test refuses the entry.
bool ReadSession(nlohmann::json &doc, StoredSession *session) {
  Rights rights = RIGHT_NONE;
  if (!doc.is_object() || !IsText(doc, "server") || doc["server"].get_ref<std::string &>().empty() ||
      !IsText(doc, "user") || !IsText(doc, "token") || !doc.contains("expires") ||
      !doc["expires"].is_number_integer() || !IsText(doc, "caFile") ||
      !StoredRights(doc, &rights) ||
      !OptionalText(doc, "publicKey", SERVER_KEY_TEXT_MAX, &session->publicKey) ||
      !OptionalText(doc, "keyFingerprint", SERVER_KEY_TEXT_MAX, &session->keyFingerprint)) {
    return false;
  }
  session->server = doc["server"].get<std::string>();
  session->user = doc["user"].get<std::string>();
  session->token = doc["token"].get<std::string>();
  // The document is taken non-const for this line: its token is wiped once the session holds a
  // copy.
  Wipe(&doc["token"].get_ref<std::string &>());
  session->expires = doc["expires"].get<long long>();
  session->rights = rights;
  session->caFile = doc["caFile"].get<std::string>();
  return true;
}

nlohmann::json SessionDocument(const StoredSession &session) {
  /* mayAddSystems stays for an older qexcli reading a copied entry. */
  return nlohmann::json{{"server", session.server},
                        {"user", session.user},
                        {"token", session.token},
                        {"expires", session.expires},
                        {"rights", RightNames(session.rights)},
                        {"mayAddSystems", Holds(session.rights, RIGHT_ADD)},
                        {"caFile", session.caFile},
                        {"publicKey", session.publicKey},
                        {"keyFingerprint", session.keyFingerprint}};
}

// Covers both layouts: a token at the top level, as in a file without a version, and one in each
// element of sessions, reached by recursion. Entries that a reader refused or never got to are
// wiped as well.
void WipeTokens(nlohmann::json *doc) {
  if (doc->is_object() && doc->contains("token") && (*doc)["token"].is_string()) {
    Wipe(&(*doc)["token"].get_ref<std::string &>());
  }
  if (doc->is_object() && doc->contains("sessions") && (*doc)["sessions"].is_array()) {
    for (nlohmann::json &entry : (*doc)["sessions"]) WipeTokens(&entry);
  }
}

/* The store of a file of this version; false when any part is unreadable. */
bool ReadStore(nlohmann::json &doc, SessionStore *store) {
  if (!IsText(doc, "target") || doc["target"].get_ref<std::string &>().empty() ||
      !doc.contains("sessions") || !doc["sessions"].is_array() ||
      doc["sessions"].size() > STORED_SESSIONS_MAX) {
    return false;
  }
  for (nlohmann::json &entry : doc["sessions"]) {
    StoredSession session;
    // Find runs before Put because Put would silently replace the earlier entry; two sessions for
    // one server make the whole file unreadable. With the size check above, Put cannot run out of
    // room when the store starts empty.
    if (!ReadSession(entry, &session) || store->Find(session.server) != nullptr) {
      Wipe(&session.token);
      return false;
    }
    store->Put(session);
    Wipe(&session.token);
  }
  if (doc.contains("last")) {
    const nlohmann::json &last = doc["last"];
    if (!last.is_object() || !IsText(last, "server") || !IsText(last, "user") ||
        !IsText(last, "caFile")) {
      return false;
    }
    store->lastServer = last["server"].get<std::string>();
    store->lastUser = last["user"].get<std::string>();
    store->lastCaFile = last["caFile"].get<std::string>();
  }
  if (doc.contains("keys")) {
    const nlohmann::json &keys = doc["keys"];
    // The same limit as in RememberKey, so loading into an empty store never pushes out a key that
    // was just read.
    if (!keys.is_array() || keys.size() > STORED_SESSIONS_MAX) return false;
    for (const nlohmann::json &entry : keys) {
      if (!entry.is_object() || !IsText(entry, "server") || !IsText(entry, "publicKey") ||
          !IsText(entry, "keyFingerprint") ||
          entry["publicKey"].get_ref<const std::string &>().size() > SERVER_KEY_TEXT_MAX ||
          entry["keyFingerprint"].get_ref<const std::string &>().size() > SERVER_KEY_TEXT_MAX) {
        return false;
      }
      store->RememberKey({entry["server"].get<std::string>(), entry["publicKey"].get<std::string>(),
                          entry["keyFingerprint"].get<std::string>()});
    }
  }
  // Set last, so a refused file leaves the store's target unchanged.
  store->SetTarget(doc["target"].get<std::string>());
  return true;
}

}  // namespace

SessionStore::~SessionStore() {
  for (StoredSession &session : sessions_) Wipe(&session.token);
}

// The pointer leads into sessions_, so a later Put or Remove may leave it dangling.
const StoredSession *SessionStore::Find(const std::string &server) const {
  for (const StoredSession &session : sessions_) {
    if (session.server == server) return &session;
  }
  return nullptr;
}

bool SessionStore::Put(const StoredSession &session) {
  for (StoredSession &stored : sessions_) {
    if (stored.server == session.server) {
      // The old token is wiped before the assignment, which may release its buffer or overwrite
      // only part of it.
      Wipe(&stored.token);
      stored = session;
      return true;
    }
  }
  // Only a new server meets the limit; with 64 stored, replacing one of them still works.
  if (sessions_.size() >= STORED_SESSIONS_MAX) return false;
  sessions_.push_back(session);
  return true;
}

bool SessionStore::Remove(const std::string &server) {
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->server == server) {
      Wipe(&it->token);
      sessions_.erase(it);
      return true;
    }
  }
  return false;
}

const KnownKey *SessionStore::KnownKeyOf(const std::string &server) const {
  for (const KnownKey &known : knownKeys_) {
    if (known.server == server) return &known;
  }
  return nullptr;
}

// Erasing the server's old entry and appending the new one keeps the list ordered by last use. The
// erase comes before the size check, so renewing one of 64 known keys drops no other server's key.
void SessionStore::RememberKey(const KnownKey &key) {
  if (key.server.empty() || key.publicKey.empty()) return;
  for (auto it = knownKeys_.begin(); it != knownKeys_.end(); ++it) {
    if (it->server == key.server) {
      knownKeys_.erase(it);
      break;
    }
  }
  if (knownKeys_.size() >= STORED_SESSIONS_MAX) knownKeys_.erase(knownKeys_.begin());
  knownKeys_.push_back(key);
}

// Only absolute values count: with XDG_CONFIG_HOME=conf and HOME=/home/a the path is
// /home/a/.config/qex/session.json. When neither is absolute the result is empty, which
// SaveSessions reports and LoadSessions treats as no file.
std::string SessionFilePath() {
  const char *config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/" + SESSION_FILE;
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/" + SESSION_FILE;
  return std::string();
}

bool SaveSessions(const std::string &path, const SessionStore &store, std::string *why) {
  if (path.empty()) return Fail(why, "no configuration directory (set HOME)");
  if (!MakePrivateDirs(path, why)) return false;
  nlohmann::json doc = {{"version", SESSION_FILE_VERSION},
                        {"target", store.target()},
                        {"sessions", nlohmann::json::array()}};
  for (const StoredSession &session : store.sessions()) {
    doc["sessions"].push_back(SessionDocument(session));
  }
  if (!store.lastServer.empty()) {
    doc["last"] = {{"server", store.lastServer},
                   {"user", store.lastUser},
                   {"caFile", store.lastCaFile}};
  }
  if (!store.knownKeys().empty()) {
    doc["keys"] = nlohmann::json::array();
    for (const KnownKey &known : store.knownKeys()) {
      doc["keys"].push_back({{"server", known.server},
                             {"publicKey", known.publicKey},
                             {"keyFingerprint", known.keyFingerprint}});
    }
  }
  std::string text = doc.dump(2) + "\n";
  WipeTokens(&doc);
  // The temporary file lies in the same directory because rename replaces a file atomically only
  // within one file system.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(&temp[0]); /* 0600 */
  if (fd < 0) {
    const int cause = errno;
    Wipe(&text);
    if (DiskFull(cause)) {
      return Fail(why, "the disk holding " + path + " is full: no file can be made beside it; "
                       "free some space (the session file as it was is kept)");
    }
    return Fail(why, "cannot write beside " + path + ": " + std::strerror(cause));
  }
  size_t left = 0;
  // fsync comes before the rename, so the real name does not come to stand for data that has not
  // reached the disk.
  bool ok = WriteAll(fd, text, &left) && fsync(fd) == 0;
  int cause = ok ? 0 : errno;
  // close can report a late write error; it counts only if nothing failed earlier, so the first
  // cause is the one told.
  if (close(fd) != 0 && ok) {
    ok = false;
    cause = errno;
  }
  const size_t needed = text.size();
  Wipe(&text);
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    cause = errno;
  }
  if (ok) return true;
  // Reached after any failure, including that of the rename, so no partial file with tokens stays
  // behind.
  unlink(temp.c_str());
  if (DiskFull(cause)) {
    // If 600 of 1000 bytes went out, left is 400 and the message says "400 of 1000 bytes did not
    // fit". left is 0 when fsync, close or rename met the full disk.
    const std::string lost = left > 0 ? std::to_string(left) + " of " + std::to_string(needed) +
                                            " bytes did not fit"
                                      : "its " + std::to_string(needed) + " bytes could not be kept";
    return Fail(why, "the disk holding " + path + " is full: " + lost +
                         "; free some space (the session file as it was is kept)");
  }
  return Fail(why, "cannot write " + path + ": " + std::strerror(cause));
}

void SetSessionWriteCall(SessionWriteCall call) { g_write = call != nullptr ? call : ::write; }

bool LoadSessions(const std::string &path, SessionStore *store, std::string *why) {
  if (why != nullptr) why->clear();
  if (path.empty()) return false;
  // With O_NOFOLLOW a symbolic link in place of the file fails to open and is reported as
  // unreadable.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return Fail(why, "cannot read " + path + ": " + std::strerror(errno));
  }
  struct stat st;
  // fstat asks about the open descriptor, so the file checked is the file read. Any group or other
  // bit refuses it: 0640 & 077 is 040. The size limit holds before the buffer is allocated.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0 || st.st_size > static_cast<off_t>(SESSION_FILE_BYTES_MAX)) {
    close(fd);
    return Fail(why, path + " is not a private file of this user; remove it and log in again");
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  const bool readAll = read(fd, &text[0], text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  // The false makes a syntax error return a discarded value instead of throwing.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  Wipe(&text);
  const std::string unreadable = path + " is not a session file; remove it and log in again";
  if (!readAll || doc.is_discarded() || !doc.is_object()) return Fail(why, unreadable);
  bool understood = false;
  if (!doc.contains("version")) {
    /* The first version's file: one session, which was the one used. */
    StoredSession session;
    understood = ReadSession(doc, &session);
    if (understood) {
      store->Put(session);
      store->SetTarget(session.server);
      store->lastServer = session.server;
      store->lastUser = session.user;
      store->lastCaFile = session.caFile;
    }
    Wipe(&session.token);
  } else if (!doc["version"].is_number_integer()) {
    understood = false;
  } else if (doc["version"].get<long long>() > SESSION_FILE_VERSION) {
    // This return skips the common wipe below, so it needs its own.
    WipeTokens(&doc);
    return Fail(why, path + " was written by a newer qexcli (version " +
                         std::to_string(doc["version"].get<long long>()) + ")");
  } else {
    understood = ReadStore(doc, store);
  }
  WipeTokens(&doc);
  return understood || Fail(why, unreadable);
}

}  // namespace qexcliapp
