/*
** trace_secret_test.cpp - the one rule for what is never shown in clear:
** texts that look secret, and the entries commands encrypt.
*/
#include <gtest/gtest.h>

#include "trc1.h"

namespace {

TEST(SecretRule, TextsThatLookSecret) {
  const struct {
    const char *text;
    int secret;
  } cases[] = {
      {"db.password=x", 1},  {"DB.PassWord=x", 1},         {"x=my password", 1},
      {"snmp.SNMP_Community=c", 1}, {"password", 1},       {"db.user=admin", 0},
      {"pass.word=x", 0},    {"snmp.community=c", 0},      {"", 0},
      {nullptr, 0},
      /* a partial word, then the whole word straight after it */
      {"x=passpassword", 1}, {"PPASSWORD", 1},
      /* the text ends inside the word */
      {"db.passwor", 0},     {"snmp_communit", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(TRC1_LooksSecret(c.text), c.secret);
  }
}

TEST(SecretRule, EntriesThatAreEncrypted) {
  const struct {
    const char *entry, *type;
    int encrypted;
  } cases[] = {
      {"password", "ab", 1},        {"Admin_Password", "ud", 1}, {"snmp_community", "rk", 1},
      {"SNMP_Community", "RK", 1},  {"snmp_community", "ab", 0}, {"snmp_community_x", "rk", 0},
      {"user", "rk", 0},            {"user", nullptr, 0},        {nullptr, "rk", 0},
      /* the community and its type match whole, not as a beginning */
      {"snmp_communit", "rk", 0},   {"snmp_community", "rkx", 0}, {"snmp_community", "r", 0},
      {"snmp_community", "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.entry != nullptr ? c.entry : "(null)") + " of " +
                 (c.type != nullptr ? c.type : "(null)"));
    EXPECT_EQ(TRC1_IsEncryptedEntry(c.entry, c.type), c.encrypted);
  }
}

}  // namespace
