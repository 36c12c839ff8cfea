/*
** keys_test.cpp - secrets only the server opens: its key pair set, the
** deploy refusals of texts it must not or cannot open, REVEALCONFIG, and
** renewing and resealing without losing a secret.
*/
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cry.h"
#include "srvadmin.h"
#include "srvbackup.h"
#include "srvconfig.h"
#include "srvkeys.h"
#include "srvtestutil.h"

namespace {

using srvtest::envelope;
using srvtest::lit;
using Row = std::vector<std::string>;

constexpr const char *kSecret = "Hunter2-on-the-server";

// Deploys and reveals go through the request handler as a client's would, while keys, rights and
// the audit trail are handled through the administrative functions on the same state. The helpers
// that return values report with EXPECT, so a test carries on after a failure in one of them.
class KeysTest : public srvtest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Kept as the baseline: tests that renew the pair or change the store compare against this
    // fingerprint. The base SetUp has to come first, since it prepares the store and the server.
    ASSERT_TRUE(qexsrv::activeKey(&first_, &error_)) << error_;
  }

  /* Sealed by default: to the store's active pair. */
  static std::string seal(const std::string &plain) { return srvtest::encrypt(plain); }

  /* Sealed to a public key this server does not hold, as a client that
  ** logged in to another server would. */
  static std::string sealToStranger(const std::string &plain, std::string *strangerFingerprint) {
    unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
    // The secret half is dropped when this function returns, so nothing in the test can open the
    // sealed text.
    crypto_box_keypair(pk, sk);
    char text[CRY_PUBLIC_KEY_TEXT_SIZE];
    // The public key is passed on as URL-safe base64 without padding, the text form that both CRY
    // calls below take.
    sodium_bin2base64(text, sizeof text, pk, sizeof pk, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
    EXPECT_EQ(CRY_Fingerprint(text, fingerprint, sizeof fingerprint), CRY_OK);
    *strangerFingerprint = fingerprint;
    // The recipient is a setting of the library, not an argument of encrypt, so it stays in force
    // until changed. Setting it back to null restores sealing to the store's active pair; without
    // that, later calls of seal() would go to the stranger.
    EXPECT_EQ(CRY_SetRecipient(text), CRY_OK);
    std::string sealed = srvtest::encrypt(plain);
    EXPECT_EQ(CRY_SetRecipient(nullptr), CRY_OK);
    return sealed;
  }

  static std::string recipientOf(const std::string &text) {
    char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
    // The recipient is read from the sealed text itself, with no key given.
    EXPECT_EQ(CRY_TextRecipient(text.data(), static_cast<int>(text.size()), fingerprint,
                                sizeof fingerprint),
              CRY_OK)
        << text;
    return fingerprint;
  }

  static std::string commandSql(const char *command, const std::string &type,
                                const std::string &context = "") {
    // A command is written as a SELECT: the WHERE terms carry its inputs, and the single row
    // returned carries its outcome. CONTEXT is left out when empty, as for REVEALCONFIG and
    // GETCONFIG, which send no stream.
    std::string sql =
        "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = " + lit("node1") +
        " AND PRODUCT = " + lit(type) + " AND COMMAND = " + lit(command);
    if (!context.empty()) sql += " AND CONTEXT = " + lit(context);
    return sql;
  }

  /* One command row over a channel; *outcome what the caller's log says. */
  Row send(const std::string &sql, int channel, std::string *outcome = nullptr,
           int expectedRc = QSRV_OK) {
    char *response = nullptr;
    char user[64] = {0}, said[16] = {0};
    // On success the response text belongs to the caller; it is parsed into reply before QSRV_Free
    // releases it.
    const int rc = QSRV_HandleOver(server_, envelope(sql, token_.c_str()).c_str(), "192.0.2.9",
                                   channel, &response, user, sizeof user, said, sizeof said);
    EXPECT_EQ(rc, expectedRc);
    if (outcome != nullptr) *outcome = said;
    if (rc != QSRV_OK) return {"<no row>"};
    const srvtest::Reply reply = srvtest::readReply(response != nullptr ? response : "");
    QSRV_Free(response);
    if (outcome != nullptr) *outcome = said;
    if (reply.rows.size() != 1) return {"<no row>"};
    Row row;
    // An SQL NULL is made visible as "<null>", so it cannot pass for an empty message id or
    // parameter.
    for (const auto &v : reply.rows[0]) row.push_back(v.value_or("<null>"));
    return row;
  }

  // The stream holds a plain user beside the secret, so a deploy of a sealed password adds one
  // secret to the counts, not two.
  Row deploy(const std::string &type, const std::string &secret, std::string *outcome = nullptr) {
    return send(
        commandSql("DEPLOY", type,
                   srvtest::configStream({{"db", "user", "admin"}, {"db", "password", secret}})),
        QSRV_CHANNEL_PRIVATE, outcome);
  }

  /* The value of db.password in a stream. */
  static std::string passwordIn(const std::string &stream) {
    std::vector<qexsrv::ConfigEntry> entries;
    std::string why;
    EXPECT_TRUE(qexsrv::listConfigEntries(stream, &entries, &why)) << why << ": " << stream;
    for (const auto &e : entries) {
      if (e.section == "db" && e.key == "password") return e.value;
    }
    // A missing entry gives a marker instead of an empty string, so it cannot be taken for an
    // empty password.
    return "<none>";
  }

  std::string revealed(const std::string &type) {
    const Row r = send(commandSql("REVEALCONFIG", type), QSRV_CHANNEL_PRIVATE);
    EXPECT_EQ(r.size(), 3u);
    // The size is checked again because EXPECT does not stop, and r[2] below would read past a
    // short row. On success RETMSGPARM carries the whole opened stream.
    if (r.size() != 3) return "<none>";
    EXPECT_EQ(r[0], "0") << r[1] << " " << r[2];
    return passwordIn(r[2]);
  }

  /* ACTION, DETAIL, OUTCOME of each audit record of these actions. */
  std::vector<Row> audited(const std::vector<std::string> &actions) {
    qexsrv::TextTable t;
    EXPECT_TRUE(qexsrv::listAudit(server_->state, qexsrv::AuditFilter(), &t, &error_)) << error_;
    std::vector<Row> out;
    for (const auto &r : t.rows) {
      for (const std::string &a : actions) {
        // Columns 3, 8 and 9 of the audit listing are the action, the detail and the outcome.
        // Records keep the order of the listing, whatever the order of actions.
        if (r[3] == a) out.push_back({r[3], r[8], r[9]});
      }
    }
    return out;
  }

  /* The pair of that fingerprint; pairs made in one second have no order. */
  static qexsrv::KeyPairUse pairOf(const qexsrv::KeyUse &u, const std::string &fingerprint) {
    for (const qexsrv::KeyPairUse &p : u.pairs) {
      if (p.fingerprint == fingerprint) return p;
    }
    // ADD_FAILURE records the miss without ending the test; the default pair returned lets the
    // remaining checks run.
    ADD_FAILURE() << "no pair " << fingerprint;
    return qexsrv::KeyPairUse();
  }

  qexsrv::KeyUse use() {
    qexsrv::KeyUse u;
    EXPECT_TRUE(qexsrv::keyUse(server_->state, &u, &error_)) << error_;
    return u;
  }

  qexsrv::ActiveKey first_;
  std::string error_;
};

TEST_F(KeysTest, TheFirstPairIsMadeOnlyInAnEmptyStoreAndNamedByItsFingerprint) {
  // From here on the key functions work on this empty store, while first_ still holds the pair of
  // the store before it.
  setenv("QEX_KEYSTORE", (dir_ + "/empty-store").c_str(), 1);
  qexsrv::ActiveKey made, again;
  bool created = false;
  // Asking for the active key must not make one: it fails and names the command that would.
  EXPECT_FALSE(qexsrv::activeKey(&made, &error_));
  EXPECT_NE(error_.find("qexsrv key renew"), std::string::npos) << error_;
  ASSERT_TRUE(qexsrv::ensureKeyPair(&made, &created, &error_)) << error_;
  EXPECT_TRUE(created);
  // The second call starts with created still true from the first, so the false below shows that
  // the call itself clears it.
  ASSERT_TRUE(qexsrv::ensureKeyPair(&again, &created, &error_)) << error_;
  EXPECT_FALSE(created);
  EXPECT_EQ(again.fingerprint, made.fingerprint);
  EXPECT_NE(made.fingerprint, first_.fingerprint);
  EXPECT_EQ(made.fingerprint.size(), static_cast<size_t>(CRY_FINGERPRINT_CHARS));
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  // Worked out afresh from the public key, which shows that the name follows from the key and is
  // not a label kept beside it.
  ASSERT_EQ(CRY_Fingerprint(made.publicKey.c_str(), fingerprint, sizeof fingerprint), CRY_OK);
  EXPECT_EQ(fingerprint, made.fingerprint);
  EXPECT_EQ(recipientOf(seal(kSecret)), made.fingerprint);
}

TEST_F(KeysTest, RevealAnswersOnlyTheRightOverAPrivateChannelAndIsAudited) {
  const std::string me = srvtest::currentUser();
  const std::string sealed = seal(kSecret);
  ASSERT_EQ(deploy("ab", sealed), (Row{"0", "", ""}));
  bool moved = false;
  // The right is taken away first so that the first case runs without it, whatever the test user
  // was given at setup.
  ASSERT_TRUE(qexsrv::revokeUserRights(server_->state, me, qexsrv::kRightReveal, &moved, &error_))
      << error_;

  struct Case {
    const char *name;
    bool holdsReveal;
    int channel;
    Row answer; /* the password's value in place of the stream on success */
    const char *outcome;
    int rc = QSRV_OK;
  };
  // The order matters: the right is granted from the second case on and not taken back, so a case
  // without it has to come first. The first refusal rejects the request with an error code and no
  // row; the second is an answered request whose row carries RETVAL 1 and the reason.
  const Case cases[] = {
      /* Refused as a whole request, as every missing right is. */
      {"without the right", false, QSRV_CHANNEL_PRIVATE, {"<no row>"}, "refused", QSRV_ERR_RIGHT},
      {"with the right, in plain HTTP from another machine",
       true,
       QSRV_CHANNEL_OPEN,
       {"1", "DPL1099E", "secrets are revealed only over TLS or to a loopback address"},
       "refused"},
      {"with the right, privately", true, QSRV_CHANNEL_PRIVATE, {"0", "", kSecret}, "ok"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.holdsReveal) {
      // The third case grants a right already held, which has to succeed as well; moved is not
      // looked at.
      ASSERT_TRUE(qexsrv::grantUserRight(server_->state, me, qexsrv::kRightReveal, &moved, &error_))
          << error_;
    }
    std::string outcome;
    Row r = send(commandSql("REVEALCONFIG", "ab"), c.channel, &outcome, c.rc);
    if (c.rc != QSRV_OK) {
      EXPECT_EQ(r, c.answer);
      EXPECT_EQ(outcome, c.outcome);
      continue;
    }
    ASSERT_EQ(r.size(), 3u);
    // The stream is swapped for the password in it, so one comparison covers the code, the message
    // and the opened value.
    if (r[0] == "0") r[2] = passwordIn(r[2]);
    EXPECT_EQ(r, c.answer);
    EXPECT_EQ(outcome, c.outcome);
  }
  /* Reading alone never opens a secret. */
  const Row got = send(commandSql("GETCONFIG", "ab"), QSRV_CHANNEL_OPEN);
  ASSERT_EQ(got.size(), 3u);
  // The sealed text comes back exactly as deployed, even over the open channel.
  EXPECT_EQ(passwordIn(got[2]), sealed);
  // Both kinds of refusal are recorded with "-" as the detail. The success counts 1 secret, as the
  // user entry of the stream was plain.
  EXPECT_EQ(audited({"reveal"}), (std::vector<Row>{{"reveal", "-", "refused"},
                                                   {"reveal", "-", "refused"},
                                                   {"reveal", "secrets revealed: 1", "ok"}}));
}

TEST_F(KeysTest, DeploysRefuseTextsTheServerMustNotOrCannotOpenAndSayWhy) {
  const std::string toServer = seal(kSecret);
  std::string stranger;
  const std::string toStranger = sealToStranger(kSecret, &stranger);
  const std::string qxc1 = srvtest::secretKeyText();
  // Makes sure the two texts really have different forms; otherwise the cases below would test the
  // same path twice.
  ASSERT_EQ(qexsrv::secretFormOf(qxc1, nullptr), qexsrv::SecretForm::kSecretKey);
  ASSERT_EQ(qexsrv::secretFormOf(toServer, nullptr), qexsrv::SecretForm::kSealed);

  struct Case {
    const char *name;
    bool network;
    std::string type, secret;
    const char *retval, *msgid;
    std::vector<std::string> reasonNames; /* the answer's parameter names each */
    const char *outcome;
  };
  // The in-process cases come first because the switch to refusing secret-key texts is not undone
  // in this test. The same qxc1 text is accepted before it and refused after it, while a text
  // sealed to a stranger is refused both ways.
  const std::vector<Case> cases = {
      {"QXC1 in-process", false, "ab", qxc1, "0", "", {}, "ok"},
      {"sealed to a stranger in-process",
       false,
       "ud",
       toStranger,
       "98",
       "DPL1097E",
       {stranger, first_.fingerprint},
       "refused"},
      {"QXC1 to a network server",
       true,
       "rk",
       qxc1,
       "98",
       "DPL1097E",
       {"QXC1", "sealed form", "qexcli login"},
       "refused"},
      {"sealed to a stranger over the network",
       true,
       "rk",
       toStranger,
       "98",
       "DPL1097E",
       {stranger, first_.fingerprint},
       "refused"},
      {"sealed to this server over the network", true, "rk", toServer, "0", "", {}, "ok"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.network) QSRV_RefuseSecretKeyTexts(server_);
    std::string outcome;
    const Row r = deploy(c.type, c.secret, &outcome);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], c.retval) << r[2];
    EXPECT_EQ(r[1], c.msgid) << r[2];
    EXPECT_EQ(outcome, c.outcome);
    if (c.reasonNames.empty()) continue;
    // The parameter starts with the type and the node, and the reason follows. For "ud" the prefix
    // "ud,node1," is 2 + 7 = 9 characters long, so the search for another comma starts at index 9,
    // the first character of the reason.
    EXPECT_EQ(r[2].rfind(c.type + ",node1,", 0), 0u) << r[2];
    /* The library splits the parameters at commas: the reason must hold none. */
    EXPECT_EQ(r[2].find(',', c.type.size() + 7), std::string::npos) << r[2];
    for (const std::string &name : c.reasonNames) {
      EXPECT_NE(r[2].find(name), std::string::npos) << name << " in " << r[2];
    }
  }
  /* The refusals are on the record as refusals. */
  int refused = 0;
  for (const Row &r : audited({"deploy"})) refused += r[2] == "refused" ? 1 : 0;
  // Three of the five cases are refused: the stranger's text twice and the secret-key text once.
  EXPECT_EQ(refused, 3);
}

TEST_F(KeysTest, RenewalKeepsOldSecretsOpenAndResealLeavesNoneOnTheOldPair) {
  const std::string qxc1 = srvtest::secretKeyText();
  const std::string old = seal(kSecret);
  ASSERT_EQ(deploy("ab", old), (Row{"0", "", ""}));
  ASSERT_EQ(deploy("rk", qxc1), (Row{"0", "", ""}));

  qexsrv::ActiveKey renewed;
  // Renewal makes a new active pair and keeps the old one in the store, which is why the secret of
  // ab can still be revealed below.
  ASSERT_TRUE(qexsrv::renewKeyPair(server_->state, &renewed, &error_)) << error_;
  ASSERT_NE(renewed.fingerprint, first_.fingerprint);
  const std::string fresh = seal("a-newer-secret");
  EXPECT_EQ(recipientOf(fresh), renewed.fingerprint);
  ASSERT_EQ(deploy("ud", fresh), (Row{"0", "", ""}));
  EXPECT_EQ(revealed("ab"), kSecret) << "the old pair still opens what was sealed to it";

  qexsrv::KeyUse before = use();
  // At this point each kind holds one secret: ab on the first pair, ud on the renewed pair, and rk
  // in the secret-key form, which is counted apart from the pairs.
  ASSERT_EQ(before.pairs.size(), 2u);
  EXPECT_FALSE(pairOf(before, first_.fingerprint).active);
  EXPECT_EQ(pairOf(before, first_.fingerprint).secrets, 1);
  EXPECT_TRUE(pairOf(before, renewed.fingerprint).active);
  EXPECT_EQ(pairOf(before, renewed.fingerprint).secrets, 1);
  EXPECT_EQ(before.secretKeyTexts, 1);

  qexsrv::ResealCount count;
  ASSERT_TRUE(qexsrv::resealSecrets(server_->state, &count, &error_)) << error_;
  // Moved are ab from the old pair and rk from the secret-key form; ud is already on the active
  // pair and is not counted. That makes 2 secrets in 2 agents.
  EXPECT_EQ(count.secrets, 2);
  EXPECT_EQ(count.agents, 2);
  EXPECT_EQ(count.fingerprint, renewed.fingerprint);

  qexsrv::KeyUse after = use();
  // The old pair stays listed with no secrets left on it: resealing moves secrets and removes no
  // pair. The renewed pair now holds 1 + 2 = 3.
  ASSERT_EQ(after.pairs.size(), 2u);
  EXPECT_EQ(pairOf(after, first_.fingerprint).secrets, 0);
  EXPECT_EQ(pairOf(after, renewed.fingerprint).secrets, 3);
  EXPECT_EQ(after.secretKeyTexts, 0);
  // All three are opened again, since right counts would not show a value damaged while it was
  // resealed.
  EXPECT_EQ(revealed("ab"), kSecret);
  EXPECT_EQ(revealed("rk"), srvtest::kSecretKeyPlain);
  EXPECT_EQ(revealed("ud"), "a-newer-secret");

  /* Nothing left to move: a second reseal changes nothing. */
  ASSERT_TRUE(qexsrv::resealSecrets(server_->state, &count, &error_)) << error_;
  EXPECT_EQ(count.secrets, 0);
  const std::vector<Row> trail = audited({"key renew", "key reseal"});
  // One renewal and two reseals: the second reseal is recorded too, although it moved nothing. The
  // checks below rely on the oldest record coming first.
  ASSERT_EQ(trail.size(), 3u);
  EXPECT_EQ(trail[0], (Row{"key renew", "active key " + renewed.fingerprint, "ok"}));
  EXPECT_EQ(trail[1],
            (Row{"key reseal", "2 secrets of 2 agents sealed to " + renewed.fingerprint, "ok"}));
}

TEST_F(KeysTest, ABackupHoldsTheKeySetOwnerOnly) {
  // Sealed before the renewal, so opening it at the end needs the older pair and not just the
  // active one.
  const std::string sealed = seal(kSecret);
  qexsrv::ActiveKey renewed;
  ASSERT_TRUE(qexsrv::renewKeyPair(server_->state, &renewed, &error_)) << error_;
  std::string store;
  ASSERT_TRUE(qexsrv::keyStoreDir(&store, &error_)) << error_;
  const std::string dir = dir_ + "/backup";
  ASSERT_TRUE(qexsrv::backupState(server_->state, dir, store, &error_)) << error_;

  size_t files = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir + "/keys")) {
    struct stat sb;
    // lstat looks at the entry itself and does not follow a link. The mask 077 covers the group
    // and other bits, so files and directories alike must give those users nothing; just the
    // regular files are counted.
    ASSERT_EQ(lstat(e.path().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 077, 0u) << e.path();
    files += S_ISREG(sb.st_mode) ? 1 : 0;
  }
  EXPECT_GE(files, 2u) << "the secret key and the pairs";

  /* The backup's store alone opens what was sealed to the older pair. */
  std::filesystem::remove_all(store);
  // With the original store deleted, whatever the key functions find from here on can come only
  // from the backup.
  setenv("QEX_KEYSTORE", (dir + "/keys").c_str(), 1);
  qexsrv::ActiveKey restored;
  ASSERT_TRUE(qexsrv::activeKey(&restored, &error_)) << error_;
  EXPECT_EQ(restored.fingerprint, renewed.fingerprint);
  const qexsrv::KeyUse pairs = use();
  ASSERT_EQ(pairs.pairs.size(), 2u);
  EXPECT_FALSE(pairOf(pairs, first_.fingerprint).active);
  std::string clear;
  // No key is passed in: the older pair has to be found in the restored store, though it is no
  // longer the active one.
  EXPECT_TRUE(qexsrv::openSecret(sealed, &clear));
  EXPECT_EQ(clear, kSecret);
}

}  // namespace
