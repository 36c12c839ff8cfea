/*
** crypair.cpp - the key pair set of the store.
**
** A pair file's name is its fingerprint, so a pair whose secret half was
** altered is refused as damaged even when its file predates the check line.
*/
#include "crypair.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crystore.h"

namespace qexcry {
namespace {

constexpr char kPairSuffix[] = ".pair";
constexpr char kActiveFileName[] = "active";
constexpr size_t kPairFileNameSize = CRY_FINGERPRINT_CHARS + sizeof kPairSuffix;
/* More pairs than anyone renews into in a lifetime; the walk stops there. */
constexpr size_t kPairsMax = 10000;
/* Reading the mark again after losing the race to set it: once is enough,
** a mark is never taken away by these calls. */
constexpr int kSettleAttempts = 2;

bool pairFileName(const char *fingerprint, char out[kPairFileNameSize]) {
  if (fingerprint == nullptr ||
      !validFingerprint(fingerprint, strnlen(fingerprint, CRY_FINGERPRINT_SIZE))) {
    return false;
  }
  snprintf(out, kPairFileNameSize, "%s%s", fingerprint, kPairSuffix);
  return true;
}

/* The fingerprint a directory entry names, if it is a pair file. */
bool fingerprintOfFileName(const char *name, char out[CRY_FINGERPRINT_SIZE]) {
  size_t length = strlen(name);
  if (length != CRY_FINGERPRINT_CHARS + sizeof kPairSuffix - 1) return false;
  if (strcmp(name + CRY_FINGERPRINT_CHARS, kPairSuffix) != 0) return false;
  if (!validFingerprint(name, CRY_FINGERPRINT_CHARS)) return false;
  memcpy(out, name, CRY_FINGERPRINT_CHARS);
  out[CRY_FINGERPRINT_CHARS] = '\0';
  return true;
}

int loadAt(int dirFd, const char *fingerprint, Pair *pair, bool giveCheck) {
  char fileName[kPairFileNameSize];
  if (!pairFileName(fingerprint, fileName)) return CRY_ERR_ARGUMENT;
  StoreFile file;
  KeyFileText parsed;
  int rc = readStoreFile(dirFd, fileName, &file);
  if (rc == CRY_OK) rc = parseKeyFile(file.text, file.length, KeyKind::PAIR, &parsed);
  if (rc == CRY_OK) {
    memcpy(pair->publicKey, parsed.publicKey, sizeof pair->publicKey);
    fingerprintOfPublic(pair->publicKey, pair->fingerprint);
    /* The name is a check of its own. */
    if (strcmp(pair->fingerprint, fingerprint) != 0) rc = CRY_ERR_KEY_BAD;
  }
  if (rc == CRY_OK) {
    if (parsed.created == 0) parsed.created = static_cast<long long>(file.modified);
    memcpy(pair->secretKey, parsed.key, sizeof pair->secretKey);
    pair->created = parsed.created;
    if (giveCheck && !parsed.hasCheck) rc = rewriteKeyFile(dirFd, fileName, parsed, KeyKind::PAIR);
  }
  sodium_memzero(&file, sizeof file);
  sodium_memzero(&parsed, sizeof parsed);
  if (rc != CRY_OK) forgetPair(pair);
  return rc;
}

/* The fingerprint the active mark names; CRY_ERR_NO_KEY without a mark. */
int readActiveMark(int dirFd, char out[CRY_FINGERPRINT_SIZE]) {
  StoreFile file;
  int rc = readStoreFile(dirFd, kActiveFileName, &file);
  if (rc != CRY_OK) return rc;
  size_t length = file.length;
  while (length > 0 && (file.text[length - 1] == '\n' || file.text[length - 1] == '\r')) --length;
  if (!validFingerprint(file.text, length)) return CRY_ERR_KEY_BAD;
  memcpy(out, file.text, CRY_FINGERPRINT_CHARS);
  out[CRY_FINGERPRINT_CHARS] = '\0';
  return CRY_OK;
}

/* replace false: only where no mark is, which makes one first pair of many tries. */
int writeActiveMark(int dirFd, const char *fingerprint, bool replace, bool *existed) {
  char text[CRY_FINGERPRINT_SIZE + 1];
  int n = snprintf(text, sizeof text, "%s\n", fingerprint);
  if (n != CRY_FINGERPRINT_CHARS + 1) return CRY_ERR_ARGUMENT;
  return writeStoreFile(dirFd, kActiveFileName, text, static_cast<size_t>(n), replace, existed);
}

struct Listed {
  std::string fingerprint;
  long long created;
};

/* Every pair of the directory, each read whole, oldest first. */
int listPairs(int dirFd, std::vector<Listed> *pairs) {
  int walkFd = dup(dirFd);
  if (walkFd < 0) return CRY_ERR_INTERNAL;
  DIR *dir = fdopendir(walkFd);
  if (dir == nullptr) {
    close(walkFd);
    return CRY_ERR_INTERNAL;
  }
  int rc = CRY_OK;
  struct dirent *entry;
  while (rc == CRY_OK && (entry = readdir(dir)) != nullptr) {
    char fingerprint[CRY_FINGERPRINT_SIZE];
    if (!fingerprintOfFileName(entry->d_name, fingerprint)) continue;
    if (pairs->size() >= kPairsMax) {
      rc = CRY_ERR_INTERNAL;
      break;
    }
    Pair pair;
    rc = loadAt(dirFd, fingerprint, &pair, false);
    if (rc == CRY_OK) pairs->push_back({fingerprint, pair.created});
    forgetPair(&pair);
  }
  closedir(dir);
  std::sort(pairs->begin(), pairs->end(), [](const Listed &a, const Listed &b) {
    return a.created != b.created ? a.created < b.created : a.fingerprint < b.fingerprint;
  });
  return rc;
}

/* The fingerprint of the active pair, whether or not its file is there. */
int activeFingerprint(int dirFd, char out[CRY_FINGERPRINT_SIZE]) {
  int rc = readActiveMark(dirFd, out);
  if (rc != CRY_ERR_NO_KEY) return rc;
  std::vector<Listed> pairs;
  rc = listPairs(dirFd, &pairs);
  if (rc != CRY_OK) return rc;
  if (pairs.empty()) return CRY_ERR_NO_KEY;
  snprintf(out, CRY_FINGERPRINT_SIZE, "%s", pairs.back().fingerprint.c_str());
  return CRY_OK;
}

/* Writes a new pair and marks it active; *lost when first is set and
** another pair got the mark first. */
int makePair(int dirFd, bool first, char fingerprint[CRY_FINGERPRINT_SIZE], bool *lost) {
  *lost = false;
  KeyFileText fresh;
  unsigned char publicKey[kPublicKeyBytes];
  crypto_box_keypair(publicKey, fresh.key);
  fresh.hasCheck = false;
  fresh.created = static_cast<long long>(time(nullptr));
  char made[CRY_FINGERPRINT_SIZE];
  fingerprintOfPublic(publicKey, made);
  char fileName[kPairFileNameSize];
  char text[kStoreFileMax];
  size_t length = 0;
  int rc = pairFileName(made, fileName)
               ? formatKeyFile(fresh, KeyKind::PAIR, text, sizeof text, &length)
               : CRY_ERR_INTERNAL;
  if (rc == CRY_OK) rc = writeStoreFile(dirFd, fileName, text, length, false, nullptr);
  sodium_memzero(&fresh, sizeof fresh);
  sodium_memzero(text, sizeof text);
  if (rc != CRY_OK) return rc;
  rc = writeActiveMark(dirFd, made, !first, lost);
  /* A pair that lost the mark stays: until the mark was there, another
  ** call may have taken it as the newest and sealed to it. */
  if (rc != CRY_OK) return *lost ? CRY_OK : rc;
  memcpy(fingerprint, made, CRY_FINGERPRINT_SIZE);
  return CRY_OK;
}

/* The pair the mark names, which must be there. */
int markedPair(int dirFd, const char *fingerprint) {
  Pair pair;
  int rc = loadAt(dirFd, fingerprint, &pair, false);
  forgetPair(&pair);
  return rc == CRY_ERR_NO_KEY ? CRY_ERR_KEY_MISSING : rc;
}

/* Whoever sets the mark first decides: our new pair on an empty store, the
** newest pair on a store that lost its mark (or is being given its first
** pair by another call right now).  Every caller then reads the one mark. */
int settleFirstPair(int dirFd, char fingerprint[CRY_FINGERPRINT_SIZE], int *created) {
  for (int attempt = 0; attempt < kSettleAttempts; ++attempt) {
    int rc = readActiveMark(dirFd, fingerprint);
    if (rc == CRY_OK) return markedPair(dirFd, fingerprint);
    if (rc != CRY_ERR_NO_KEY) return rc;
    std::vector<Listed> pairs;
    rc = listPairs(dirFd, &pairs);
    if (rc != CRY_OK) return rc;
    bool lost = false;
    if (pairs.empty()) {
      rc = makePair(dirFd, true, fingerprint, &lost);
      if (rc == CRY_OK && !lost) *created = 1;
    } else {
      snprintf(fingerprint, CRY_FINGERPRINT_SIZE, "%s", pairs.back().fingerprint.c_str());
      rc = writeActiveMark(dirFd, fingerprint, false, &lost);
      if (lost) rc = CRY_OK;
    }
    if (rc != CRY_OK || !lost) return rc;
  }
  return CRY_ERR_INTERNAL;
}

}  // namespace

void forgetPair(Pair *pair) {
  if (pair != nullptr) sodium_memzero(pair, sizeof *pair);
}

int pairCreate(char fingerprint[CRY_FINGERPRINT_SIZE]) {
  if (fingerprint == nullptr) return CRY_ERR_ARGUMENT;
  fingerprint[0] = '\0';
  int dirFd = -1;
  int rc = openPairDir(true, &dirFd);
  if (rc != CRY_OK) return rc;
  bool lost = false;
  rc = makePair(dirFd, false, fingerprint, &lost);
  close(dirFd);
  return rc;
}

int pairCreateFirst(char fingerprint[CRY_FINGERPRINT_SIZE], int *created) {
  if (fingerprint == nullptr || created == nullptr) return CRY_ERR_ARGUMENT;
  fingerprint[0] = '\0';
  *created = 0;
  int dirFd = -1;
  int rc = openPairDir(true, &dirFd);
  if (rc != CRY_OK) return rc;
  /* One caller at a time settles it, so the one that makes the pair says so. */
  if (flock(dirFd, LOCK_EX) != 0) {
    close(dirFd);
    return CRY_ERR_IO;
  }
  rc = settleFirstPair(dirFd, fingerprint, created);
  close(dirFd); /* and with it the lock */
  return rc;
}

int pairLoad(const char *fingerprint, Pair *pair, bool giveCheck) {
  if (pair == nullptr) return CRY_ERR_ARGUMENT;
  forgetPair(pair);
  int dirFd = -1;
  int rc = openPairDir(false, &dirFd);
  if (rc != CRY_OK) return rc;
  rc = loadAt(dirFd, fingerprint, pair, giveCheck);
  close(dirFd);
  return rc;
}

int pairActive(Pair *pair, bool giveCheck) {
  if (pair == nullptr) return CRY_ERR_ARGUMENT;
  forgetPair(pair);
  int dirFd = -1;
  int rc = openPairDir(false, &dirFd);
  if (rc != CRY_OK) return rc;
  char fingerprint[CRY_FINGERPRINT_SIZE];
  rc = activeFingerprint(dirFd, fingerprint);
  if (rc == CRY_OK) {
    rc = loadAt(dirFd, fingerprint, pair, giveCheck);
    /* Marked active, so texts may be sealed to it: gone, not never made. */
    if (rc == CRY_ERR_NO_KEY) rc = CRY_ERR_KEY_MISSING;
  }
  close(dirFd);
  return rc;
}

int pairEach(CRY_PairVisitor visit, void *context) {
  if (visit == nullptr) return CRY_ERR_ARGUMENT;
  int dirFd = -1;
  int rc = openPairDir(false, &dirFd);
  if (rc == CRY_ERR_NO_KEY) return CRY_OK; /* no pair directory: no pairs */
  if (rc != CRY_OK) return rc;
  std::vector<Listed> pairs;
  rc = listPairs(dirFd, &pairs);
  char active[CRY_FINGERPRINT_SIZE] = {0};
  if (rc == CRY_OK && !pairs.empty()) rc = activeFingerprint(dirFd, active);
  close(dirFd);
  if (rc != CRY_OK) return rc;
  for (const Listed &p : pairs) {
    int stop = visit(p.fingerprint.c_str(), p.created, p.fingerprint == active ? 1 : 0, context);
    if (stop != 0) return stop;
  }
  return CRY_OK;
}

}  // namespace qexcry
