/*
** trcsecret.cpp - the one rule for what must never be shown in clear:
** values that look secret, and the entries commands encrypt.
*/
#include <string>

#pragma GCC visibility push(default)
#include "trc1.h"
#pragma GCC visibility pop

namespace {

constexpr const char *kPasswordWord = "password";
constexpr const char *kCommunityWord = "snmp_community";
/* The one product type whose SNMP community is a password. */
constexpr const char *kCommunityType = "rk";

std::string lowerCopy(const char *text) {
  std::string lower = text != nullptr ? text : "";
  for (char &c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

/* Overwrites a copy that may hold a secret before it is released. */
void wipe(std::string &text) {
  volatile char *p = &text[0];
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

extern "C" int TRC1_LooksSecret(const char *text) {
  std::string lower = lowerCopy(text);
  const bool secret = lower.find(kPasswordWord) != std::string::npos ||
                      lower.find(kCommunityWord) != std::string::npos;
  wipe(lower);
  return secret ? 1 : 0;
}

extern "C" int TRC1_IsEncryptedEntry(const char *entryName, const char *productType) {
  const std::string entry = lowerCopy(entryName);
  const std::string type = lowerCopy(productType);
  const bool encrypted = entry.find(kPasswordWord) != std::string::npos ||
                         (type == kCommunityType && entry == kCommunityWord);
  return encrypted ? 1 : 0;
}
