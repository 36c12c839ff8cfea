/*
** qexkey.cpp - command to check, list, locate and (only when asked to
** replace a lost one) create the keys of the key store.
**
**   qexkey create [NAME]                   checks the key; a missing one is refused
**   qexkey create --replace-lost-key NAME  makes NAME anew; "pair": a new key pair
**   qexkey path [NAME]                     prints where the key file is (or would be)
**   qexkey list                            the key pairs, oldest first
**
** A key that is missing may have made texts that nothing else opens, so it
** is made again only by name.  Never prints key material.
*/
#include <CLI/CLI.hpp>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <exception>
#include <string>

#include "qexversion.h"

#include "cry.h"

namespace {

// Turns one subcommand into calls on the CRY_ key store functions, with results on stdout and
// failures on stderr with a failing exit status. When a key is checked or replaced, the name
// "pair" goes to the CRY_Pair functions and other names to a single key file found through
// CRY_KeyPath. Both of these operations look at the store before changing it: the check stops when
// nothing is there, the replacement when something is. The small helpers that report errors return
// the exit status, so a caller ends with "return fail(...)" or "return missing(...)".
constexpr const char kDefaultKeyName[] = "default";
/* Names the store's key pairs where a key name is expected. */
constexpr const char kPairKeyName[] = "pair";
constexpr const char kPairDirName[] = "pairs";
// Leaves 8 bytes beyond a 4096-byte directory part and the longest key name for whatever else the
// path holds. The size is passed to CRY_KeyPath, and its callers test the result before using the
// buffer.
constexpr size_t kPathBufferSize = 4096 + CRY_KEY_NAME_MAX + 8;
// A time such as 2024-01-31T12:00:00Z takes 20 characters and a NUL, so 32 leaves room.
constexpr size_t kTimeTextSize = 32;
constexpr int kExitFailure = 1;

// The texts are string literals, so nobody frees them. A code without a case here gets the default
// text; fail() prints the number beside it, which keeps such codes apart.
const char *errorText(int rc) {
  switch (rc) {
    case CRY_ERR_ARGUMENT: return "bad key name or key store path";
    case CRY_ERR_NO_KEY: return "key missing or unreadable (or no key store location)";
    case CRY_ERR_KEY_PERMS: return "key file or key store open to others, not ours, or a link";
    case CRY_ERR_KEY_BAD: return "key file damaged: it does not hold a key that passes its check";
    case CRY_ERR_INTERNAL: return "crypto library could not start";
    case CRY_ERR_IO: return "key store could not be written";
    case CRY_ERR_STORE_PATH: return "key store base is not an absolute path (QEX_KEYSTORE or HOME)";
    case CRY_ERR_KEY_MISSING: return "the key pair marked active is missing";
    default: return "unexpected failure";
  }
}

int fail(const std::string &name, int rc) {
  fprintf(stderr, "qexkey: %s: %s (error %d)\n", name.c_str(), errorText(rc), rc);
  return kExitFailure;
}

/* The store's directory, from where a key file of it would be. */
std::string storeDir() {
  char path[kPathBufferSize];
  // The default key serves only to obtain a path, and its file need not exist. Callers get an
  // empty string when the path cannot be formed.
  if (CRY_KeyPath(kDefaultKeyName, path, sizeof path) != CRY_OK) return std::string();
  const std::string file = path;
  // Cuts at the last slash: "/k/store/default" gives "/k/store".
  return file.substr(0, file.rfind('/'));
}

// Built here from parts instead of asked from the library, so the directory name and the ".pair"
// suffix must stay in step with the store's own layout. With the store in /k and fingerprint ab
// the result is /k/pairs/ab.pair.
std::string pairPath(const std::string &fingerprint) {
  return storeDir() + "/" + kPairDirName + "/" + fingerprint + ".pair";
}

bool isPairName(const std::string &name) { return name == kPairKeyName; }

int missing(const std::string &name) {
  fprintf(stderr,
          "qexkey: the key %s is missing from %s; restore it from a backup, or run: qexkey "
          "create --replace-lost-key %s (texts made with the lost key cannot be read then)\n",
          name.c_str(), storeDir().c_str(), name.c_str());
  return kExitFailure;
}

bool keyFileExists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as present and is not
  // mistaken for a lost key.
  return lstat(path.c_str(), &st) == 0;
}

/* Checks the named key; gives a key file without its check line that line. */
int checkKey(const std::string &name) {
  if (isPairName(name)) {
    char fingerprint[CRY_FINGERPRINT_SIZE];
    // Only the fingerprint is wanted, so the first buffer is null with size 0.
    int rc = CRY_PairActive(nullptr, 0, fingerprint, sizeof fingerprint);
    // Both codes lead to the advice to restore or replace. Other failures, such as wrong
    // permissions or damage, go to fail(), because there a replacement is not the answer.
    if (rc == CRY_ERR_NO_KEY || rc == CRY_ERR_KEY_MISSING) return missing(name);
    if (rc != CRY_OK) return fail(name, rc);
    printf("%s already present\n", pairPath(fingerprint).c_str());
    return 0;
  }
  char path[kPathBufferSize];
  int rc = CRY_KeyPath(name.c_str(), path, sizeof path);
  if (rc != CRY_OK) return fail(name, rc);
  // Must come before CRY_CreateKey, which makes a key where none exists; without this test a plain
  // "create" would replace a lost key unasked.
  if (!keyFileExists(path)) return missing(name);
  int created = 0;
  rc = CRY_CreateKey(name.c_str(), &created);
  if (rc != CRY_OK) return fail(name, rc);
  printf("%s %s\n", path, created ? "created" : "already present");
  return 0;
}

int replacePair() {
  char fingerprint[CRY_FINGERPRINT_SIZE];
  // The outcome decides everything that follows: a usable active pair means refusal, an absent one
  // means creation, and anything else is reported as it is.
  int rc = CRY_PairActive(nullptr, 0, fingerprint, sizeof fingerprint);
  if (rc == CRY_OK) {
    fprintf(stderr,
            "qexkey: the key pair %s is present in %s: nothing is lost (a server renews its "
            "pair with qexsrv key renew)\n",
            fingerprint, storeDir().c_str());
    return kExitFailure;
  }
  // Only these two codes count as lost. A pair that is damaged or has wrong permissions stops
  // here, so no new pair is made while the old one may still be recovered.
  if (rc != CRY_ERR_NO_KEY && rc != CRY_ERR_KEY_MISSING) return fail(kPairKeyName, rc);
  // Overwrites fingerprint with that of the new pair, which the message below then prints.
  rc = CRY_PairCreate(fingerprint, sizeof fingerprint);
  if (rc != CRY_OK) return fail(kPairKeyName, rc);
  printf("%s created; texts sealed to the lost pair cannot be read any more\n",
         pairPath(fingerprint).c_str());
  return 0;
}

int replaceKey(const std::string &name) {
  if (isPairName(name)) return replacePair();
  char path[kPathBufferSize];
  int rc = CRY_KeyPath(name.c_str(), path, sizeof path);
  if (rc != CRY_OK) return fail(name, rc);
  // Presence alone decides, not whether the key is usable: a damaged file also blocks the
  // replacement until someone moves it away.
  if (keyFileExists(path)) {
    fprintf(stderr,
            "qexkey: %s is there: only a lost key is replaced (move a damaged one away "
            "first)\n",
            path);
    return kExitFailure;
  }
  int created = 0;
  rc = CRY_CreateKey(name.c_str(), &created);
  if (rc != CRY_OK) return fail(name, rc);
  // The wording follows what CRY_CreateKey reports, not the earlier test.
  printf("%s %s; texts made with the lost key %s cannot be read any more\n", path,
         created ? "created" : "already present", name.c_str());
  return 0;
}

int showPath(const std::string &name) {
  char path[kPathBufferSize];
  // The path is computed without looking for the file, so a name whose key does not exist yet also
  // gets an answer.
  int rc = CRY_KeyPath(name.c_str(), path, sizeof path);
  if (rc != CRY_OK) return fail(name, rc);
  printf("%s\n", path);
  return 0;
}

int printPair(const char *fingerprint, long long created, int active, void *context) {
  // The context is the counter in listPairs, which outlives the CRY_PairEach call. It selects the
  // heading and later tells whether anything was listed.
  int *shown = static_cast<int *>(context);
  // Printing the heading with the first pair keeps it out of the output when there are no pairs.
  if (*shown == 0) printf("%-22s  %-20s  %s\n", "FINGERPRINT", "CREATED", "ACTIVE");
  ++*shown;
  char when[kTimeTextSize] = "?";
  time_t t = static_cast<time_t>(created);
  struct tm tm;
  // gmtime_r gives UTC, as the Z in the format claims, and fills the local tm. If the time cannot
  // be converted, the "?" stays.
  if (gmtime_r(&t, &tm) != nullptr) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  printf("%-22s  %-20s  %s\n", fingerprint, when, active ? "yes" : "");
  return 0;
}

int listPairs() {
  int shown = 0;
  int rc = CRY_PairEach(printPair, &shown);
  if (rc != CRY_OK) return fail(kPairKeyName, rc);
  if (shown == 0) printf("no key pairs in %s\n", storeDir().c_str());
  // Listing can succeed although the pair marked active is gone, so that is asked separately and
  // turns the exit status into a failure. Other results are ignored here: an empty store still
  // ends with 0.
  rc = CRY_PairActive(nullptr, 0, nullptr, 0);
  if (rc == CRY_ERR_KEY_MISSING) return missing(kPairKeyName);
  return 0;
}

}  // namespace

static int run(int argc, char **argv) {
  CLI::App app{"Checks, lists and locates the keys that seal property values."};
  // Exactly one subcommand has to be given, which is why the last line of run can take "path" for
  // granted.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("qexkey ") + QEX_VERSION_TEXT + "\n" +
                                        QEX_COMMAND_BUILD_TEXT);

  // The options write into these strings during parsing, so they must live until it is done.
  // Without NAME on the command line, createName keeps the default.
  std::string createName = kDefaultKeyName;
  std::string lostName;
  CLI::App *create = app.add_subcommand(
      "create", "Check the key and give it its check line; a missing key is made only with "
                "--replace-lost-key");
  CLI::Option *named = create->add_option(
      "NAME", createName, "Key name ([A-Za-z0-9_-], default \"default\"; \"pair\": the key pairs)");
  // Tied to the positional NAME by excludes: "create foo --replace-lost-key foo" is a usage error,
  // so it is never unclear which key is meant.
  create
      ->add_option("--replace-lost-key", lostName,
                   "Make the lost key NAME anew (\"pair\": a new active key pair); texts made "
                   "with the lost one cannot be read then")
      ->excludes(named);

  std::string pathName = kDefaultKeyName;
  CLI::App *path = app.add_subcommand("path", "Print the path of the key file");
  path->add_option("NAME", pathName, "Key name ([A-Za-z0-9_-], default \"default\")");

  CLI::App *list = app.add_subcommand("list", "List the key pairs: fingerprint, creation, active");

  // On a usage error, --help or --version this macro prints the text and returns from run, so
  // nothing below it touches the key store.
  CLI11_PARSE(app, argc, argv);
  if (create->parsed()) {
    if (!lostName.empty()) return replaceKey(lostName);
    return checkKey(createName);
  }
  if (list->parsed()) return listPairs();
  return showPath(pathName);
}

int main(int argc, char **argv) {
  // Exceptions that leave run, such as a failed allocation, become one line on stderr and status 1
  // instead of ending the process abnormally.
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    fprintf(stderr, "qexkey: %s\n", e.what());
    return 1;
  }
}
