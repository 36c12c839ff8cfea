/*
** trcsecret.cpp - the one rule for what must never be shown in clear:
** values that look secret, and the entries commands encrypt.
*/
#include <string.h>

#include <cstddef>
#include <string>

#pragma GCC visibility push(default)
#include "trc1.h"
#pragma GCC visibility pop

namespace {

constexpr const char *kPasswordWord = "password";
constexpr const char *kCommunityWord = "snmp_community";
/* The one product type whose SNMP community is a password. */
constexpr const char *kCommunityType = "rk";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/* Whether text begins with word (lower case) in any mix of cases. */
bool startsWithIgnoringCase(const char *text, const char *word) {
  for (; *word != '\0'; ++text, ++word) {
    if (lowerAscii(*text) != *word) return false;
  }
  return true;
}

/* Shortest word looked for: a shorter text holds neither. */
constexpr std::size_t kShortestWord = std::char_traits<char>::length(kPasswordWord);
static_assert(std::char_traits<char>::length(kCommunityWord) >= kShortestWord,
              "the length test must stay below both words");

/* Whether text contains word (lower case) in any mix of cases.  Compared
** in place, so that a secret is never copied to be examined. */
bool containsIgnoringCase(const char *text, const char *word) {
  if (text == nullptr) return false;
  for (; *text != '\0'; ++text) {
    if (lowerAscii(*text) == word[0] && startsWithIgnoringCase(text, word)) return true;
  }
  return false;
}

/* Both words at once, looked for only where the shorter one still fits. */
bool holdsSecretWord(const char *text) {
  if (text == nullptr) return false;
  const std::size_t length = strlen(text);
  if (length < kShortestWord) return false;
  const char *const last = text + (length - kShortestWord);
  for (const char *at = text; at <= last; ++at) {
    const char c = lowerAscii(*at);
    if (c == kPasswordWord[0] && startsWithIgnoringCase(at, kPasswordWord)) return true;
    if (c == kCommunityWord[0] && startsWithIgnoringCase(at, kCommunityWord)) return true;
  }
  return false;
}

bool equalsIgnoringCase(const char *text, const char *word) {
  if (text == nullptr) return *word == '\0';
  return startsWithIgnoringCase(text, word) && text[strlen(word)] == '\0';
}

}  // namespace

extern "C" int TRC1_LooksSecret(const char *text) {
  return holdsSecretWord(text) ? 1 : 0;
}

extern "C" int TRC1_IsEncryptedEntry(const char *entryName, const char *productType) {
  const bool encrypted =
      containsIgnoringCase(entryName, kPasswordWord) ||
      (equalsIgnoringCase(productType, kCommunityType) && equalsIgnoringCase(entryName, kCommunityWord));
  return encrypted ? 1 : 0;
}
