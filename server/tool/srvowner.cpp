/*
** srvowner.cpp - keeps root off the state of another user (srvowner.h).
*/
#include "srvowner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cry.h"
#include "srvdb.h"

namespace qexsrv {
namespace {

constexpr uid_t kRootUid = 0;
/* Every key lives in the same store; any valid name finds it. */
constexpr const char *kAnyKeyName = "default";
constexpr size_t kPathBytes = 4096;
/* Bytes a shell word may hold without quotes. */
constexpr const char *kPlainShellBytes =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=@%+,-";

// "/var/lib/a.db" gives "/var/lib", "/a.db" gives "/", and "a.db" gives ".".
std::string parentOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// When stat fails for whatever reason, exists stays false and foreignPlace passes over the place.
// stat follows symbolic links, so the owner is that of the target.
StatePlace probe(const std::string &what, const std::string &path) {
  StatePlace place;
  place.what = what;
  place.path = path;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    place.exists = true;
    place.owner = st.st_uid;
  }
  return place;
}

/* The directory itself, or the nearest ancestor that exists: where a run
** would make the missing directories. */
StatePlace probeDirectory(const std::string &what, const std::string &dir) {
  std::string at = dir;
  for (;;) {
    StatePlace place = probe(what, at);
    // "/" and "." are their own parents, so the climb must stop there or it would never end. With
    // /srv/q/keys and /srv/q both missing, the place returned is /srv.
    if (place.exists || at == "/" || at == ".") return place;
    at = parentOf(at);
  }
}

std::string keyStoreDir() {
  char path[kPathBytes] = {0};
  // An empty result makes statePlaces leave the key store out.
  if (CRY_KeyPath(kAnyKeyName, path, sizeof path) != CRY_OK) return std::string();
  return parentOf(path);
}

std::string ownerNameOf(uid_t uid) {
  const struct passwd *pw = getpwuid(uid);
  // The name is copied because getpwuid returns storage that a later call may overwrite. An
  // unknown uid gives an empty name, and the message then shows the number alone.
  return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) : std::string();
}

std::string shellWord(const std::string &word) {
  // An empty word needs quotes, or the argument would vanish from the printed command.
  if (!word.empty() && word.find_first_not_of(kPlainShellBytes) == std::string::npos) return word;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so each one closes the text, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// The result points into places and is valid only as long as that vector is unchanged.
const StatePlace *foreignPlace(uid_t euid, const std::vector<StatePlace> &places) {
  if (euid != kRootUid) return nullptr;
  for (const StatePlace &place : places) {
    if (place.exists && place.owner != euid) return &place;
  }
  return nullptr;
}

// The order decides which place a refusal names: the database file comes before its directory, and
// the key store is last.
std::vector<StatePlace> statePlaces(const std::string &dbPath, const std::string &keyStore) {
  std::vector<StatePlace> places;
  places.push_back(probe("the database", dbPath));
  places.push_back(probeDirectory("the database directory", parentOf(dbPath)));
  if (!keyStore.empty()) places.push_back(probeDirectory("the key store", keyStore));
  return places;
}

std::string foreignOwnerMessage(const StatePlace &place, const std::string &ownerName,
                                const std::vector<std::string> &args) {
  const std::string uid = "uid " + std::to_string(place.owner);
  const std::string owner = ownerName.empty() ? uid : "the user " + ownerName + " (" + uid + ")";
  std::string command;
  // Each argument brings its own leading space, so the command can follow "--" directly.
  for (const std::string &arg : args) command += " " + shellWord(arg);
  return place.what + " " + place.path + " belongs to " + owner +
         ", not to root, and files that root made there could not be used by that user. "
         "Run the command as that user: runuser -u " +
         (ownerName.empty() ? "USER" : ownerName) + " --" + command;
}

std::string foreignStateRefusal(const std::string &dbOption, const std::vector<std::string> &args) {
  // Spares other users the path lookups; foreignPlace would return nullptr for them in any case.
  if (geteuid() != kRootUid) return std::string();
  std::string dbPath;
  /* A path that cannot be found is the open's to report. */
  if (!resolveDatabasePath(dbOption.empty() ? nullptr : dbOption.c_str(), &dbPath, nullptr))
    return std::string();
  // Kept in a local because foreign points into it until the message is built.
  const std::vector<StatePlace> places = statePlaces(dbPath, keyStoreDir());
  const StatePlace *foreign = foreignPlace(geteuid(), places);
  if (foreign == nullptr) return std::string();
  return foreignOwnerMessage(*foreign, ownerNameOf(foreign->owner), args);
}

}  // namespace qexsrv
