/*
** test_e2e_keystore.cpp - whole runs against the key store: the embedded
** server's key pair is made only with its database, a lost or damaged one
** is refused and never made again unasked, older secret-key texts still
** open, and sealed secrets count against the context as they are.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_support.h"

using e2e::Describe;
using e2e::Outcome;
using e2e::Sandbox;

namespace {

namespace fs = std::filesystem;

constexpr const char *kMissingLine = "the key pair is missing from ";
constexpr const char *kHintLead = "run: qexkey ";
/* The secret-key form's writer made this text, with this key, before sealing. */
constexpr const char *kLegacyKeyHex =
    "8e68d9f967b5612d630b26a4cddbece4425af882e62d6eb5ecdf2a082a1766f8";
constexpr const char *kLegacyText =
    "QXC1:default:YF1vdz-IJJ1jgLGYUYJ4V5hPcP3N8wS_NmESZDfhywrOiM3_IGnhLIIwhIJdrLjOQAs";
constexpr const char *kLegacyPlain = "old secret";

std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Every file below the store, with its contents: what a run must not change. */
std::vector<std::string> StoreFiles(const std::string &store) {
  std::vector<std::string> files;
  std::error_code ignored;
  if (!fs::exists(store, ignored)) return files;
  for (const auto &e : fs::recursive_directory_iterator(store)) {
    if (e.is_regular_file())
      files.push_back(e.path().string() + "=" + ReadAll(e.path()));
    else
      files.push_back(e.path().string() + "/");
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string PairFile(const Sandbox &box) {
  for (const auto &e : fs::directory_iterator(box.keyStore() + "/pairs")) {
    if (e.path().extension() == ".pair") return e.path().string();
  }
  return "";
}

/* The qexkey command a message tells to run, its words as printed. */
std::vector<std::string> HintedWords(const std::string &message) {
  const size_t at = message.find(kHintLead);
  if (at == std::string::npos) return {};
  const size_t end = message.find(" (", at);
  std::vector<std::string> words;
  std::string rest = message.substr(at + strlen(kHintLead), end - at - strlen(kHintLead));
  for (size_t from = 0; from <= rest.size();) {
    size_t blank = rest.find(' ', from);
    if (blank == std::string::npos) blank = rest.size();
    words.push_back(rest.substr(from, blank - from));
    from = blank + 1;
  }
  return words;
}

class KeyStoreRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (box_.network()) GTEST_SKIP() << "a client of a network server keeps no key of its own";
  }

  /* A database made by a first run, with a secret sealed to its pair. */
  void DeployWithSecret() {
    Outcome first = box_.Addsystem({"-n", "node1", "-t", "ab", "-p", "db.password=s3cret"});
    ASSERT_EQ(first.exitCode, 0) << Describe(first);
    ASSERT_FALSE(PairFile(box_).empty());
  }

  Outcome Qexkey(const std::vector<std::string> &words) const {
    return e2e::Run(box_.dir(), QEX_TEST_QEXKEY, words, {{"QEX_KEYSTORE", box_.keyStore()}});
  }

  Sandbox box_;
};

/* However the pair was lost, every command, reading or writing, refuses
** with the store named, and neither the pair nor the database is made
** again; the hint, run as printed, is the one way back. */
TEST_F(KeyStoreRun, ALostPairIsRefusedAndNothingIsMadeInItsPlace) {
  DeployWithSecret();
  const std::string pair = PairFile(box_);
  const struct {
    const char *how;
    std::string removed;
  } losses[] = {
      {"the pair's file", pair},
      {"the pair folder", box_.keyStore() + "/pairs"},
      {"the whole store", box_.keyStore()},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"addsystem", "-n", "node2", "-t", "ab", "-p", "db.password=x"},
      {"showconfig", "-n", "node1", "-t", "ab", "--reveal"},
      {"listsystems", "-n", "node1"},
  };
  const std::string backup = box_.dir() + "/keys-backup";
  fs::copy(box_.keyStore(), backup, fs::copy_options::recursive);
  for (const auto &loss : losses) {
    SCOPED_TRACE(loss.how);
    fs::remove_all(loss.removed);
    const std::vector<std::string> before = StoreFiles(box_.keyStore());
    Outcome refused;
    for (const auto &words : commands) {
      SCOPED_TRACE(words[0]);
      refused = box_.Cli(words);
      EXPECT_EQ(refused.exitCode, 73) << Describe(refused);
      EXPECT_NE(refused.err.find(kMissingLine + box_.keyStore() + "; restore it from a backup"),
                std::string::npos)
          << Describe(refused);
      EXPECT_EQ(refused.err.find("created"), std::string::npos) << Describe(refused);
      EXPECT_EQ(StoreFiles(box_.keyStore()), before) << "nothing made in the store";
    }
    /* Restored from the backup, the old secret is there again. */
    fs::remove_all(box_.keyStore());
    fs::copy(backup, box_.keyStore(), fs::copy_options::recursive);
    Outcome restored = box_.Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
    EXPECT_EQ(restored.exitCode, 0) << Describe(restored);
    EXPECT_NE(restored.out.find("s3cret"), std::string::npos) << Describe(restored);
  }

  /* The way the message offers: a new pair, and the old secret is gone for good. */
  fs::remove_all(box_.keyStore() + "/pairs");
  Outcome refused = box_.Cli({"listsystems", "-n", "node1"});
  const std::vector<std::string> hint = HintedWords(refused.err);
  ASSERT_EQ(hint, (std::vector<std::string>{"create", "--replace-lost-key", "pair"}))
      << Describe(refused);
  Outcome replaced = Qexkey(hint);
  ASSERT_EQ(replaced.exitCode, 0) << Describe(replaced);
  Outcome listed = box_.Cli({"listsystems", "-n", "node1"});
  EXPECT_EQ(listed.exitCode, 0) << Describe(listed);
  Outcome unreadable = box_.Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  EXPECT_EQ(unreadable.exitCode, 8) << Describe(unreadable);
  EXPECT_EQ(unreadable.out.find("s3cret"), std::string::npos) << Describe(unreadable);
}

TEST_F(KeyStoreRun, APairWithOneDigitChangedIsRefusedAsDamaged) {
  DeployWithSecret();
  const std::string pair = PairFile(box_);
  std::string text = ReadAll(pair);
  text[5] = text[5] == '0' ? '1' : '0';
  { std::ofstream(pair, std::ios::trunc) << text; }
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{"addsystem", "-n", "node2", "-t", "ab"},
        std::vector<std::string>{"showconfig", "-n", "node1", "-t", "ab", "--reveal"}}) {
    SCOPED_TRACE(words[0]);
    Outcome o = box_.Cli(words);
    EXPECT_EQ(o.exitCode, 73) << Describe(o);
    EXPECT_NE(o.err.find("is damaged; restore it from a backup"), std::string::npos) << Describe(o);
    EXPECT_EQ(ReadAll(pair), text) << "left as found";
  }
}

/* A pair file others may read is refused, with the command that mends it. */
TEST_F(KeyStoreRun, APairOpenToOthersIsRefusedWithTheCommandThatMendsIt) {
  DeployWithSecret();
  ASSERT_EQ(chmod(PairFile(box_).c_str(), 0640), 0);
  Outcome refused = box_.Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  EXPECT_EQ(refused.exitCode, 73) << Describe(refused);
  const std::string lead = "run: ";
  const size_t at = refused.err.find(lead);
  ASSERT_NE(at, std::string::npos) << Describe(refused);
  const std::string hint =
      refused.err.substr(at + lead.size(), refused.err.find('\n', at) - at - lead.size());
  EXPECT_EQ(hint.rfind("chmod 600 ", 0), 0u) << hint;
  Outcome mended = e2e::Run(box_.dir(), "/bin/sh", {"-c", hint}, {});
  ASSERT_EQ(mended.exitCode, 0) << Describe(mended);
  Outcome shown = box_.Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  EXPECT_EQ(shown.exitCode, 0) << Describe(shown);
  EXPECT_NE(shown.out.find("s3cret"), std::string::npos) << Describe(shown);
}

/* A value of the secret-key form, kept from before sealing, still opens
** where the store holds its key; without the key the reveal fails. */
TEST_F(KeyStoreRun, ASecretOfTheOlderFormOpensWhereItsKeyIs) {
  DeployWithSecret();
  { std::ofstream(box_.keyStore() + "/default.key") << kLegacyKeyHex << "\n"; }
  ASSERT_EQ(chmod((box_.keyStore() + "/default.key").c_str(), 0600), 0);
  Outcome stored = box_.Addsystem({"-n", "node1", "-t", "ab", "-p", "db.password=s3cret",
                                   std::string("db.kept=") + kLegacyText});
  ASSERT_EQ(stored.exitCode, 0) << Describe(stored);
  Outcome hidden = box_.Cli({"showconfig", "-n", "node1", "-t", "ab"});
  ASSERT_EQ(hidden.exitCode, 0) << Describe(hidden);
  EXPECT_EQ(hidden.out.find("QXC1"), std::string::npos) << Describe(hidden);
  EXPECT_EQ(hidden.out.find("QXS1"), std::string::npos) << Describe(hidden);
  Outcome shown = box_.Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  ASSERT_EQ(shown.exitCode, 0) << Describe(shown);
  EXPECT_NE(shown.out.find(kLegacyPlain), std::string::npos) << Describe(shown);
  EXPECT_NE(shown.out.find("s3cret"), std::string::npos) << Describe(shown);

  ASSERT_EQ(unlink((box_.keyStore() + "/default.key").c_str()), 0);
  Outcome without = box_.Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  EXPECT_EQ(without.exitCode, 8) << Describe(without);
  EXPECT_EQ(without.out.find(kLegacyPlain), std::string::npos) << Describe(without);
}

/* Characters a secret of n bytes takes in the configuration stream, sealed
** and in the secret-key form (whose two colons the stream escapes). */
size_t SealedLength(size_t n) { return 28 + (4 * (n + 48) + 2) / 3; }
size_t SecretKeyFormLength(size_t n) { return 17 + (4 * (n + 40) + 2) / 3; }

/* The context holds 3072 characters.  A configuration that fitted while a
** 16-byte secret took its secret-key length is refused now it is sealed,
** with the library's own 021E, in both transports. */
TEST(SealedContext, AConfigurationThatFittedWithTheOlderFormIsRefusedWith021E) {
  Sandbox box;
  constexpr size_t kContext = 3072;
  const std::string secret(16, 's');
  /* "V=1;I=;S=db;E=password=" + value + ";S=pad;E=value=" + padding */
  constexpr size_t kFrame = 23 + 15;
  const size_t padding = kContext - kFrame - SecretKeyFormLength(secret.size());
  const std::string pad(padding, 'p');

  /* A clear value of the older form's length, under a name of the same
  ** length that holds no secret: exactly full. */
  const std::string standIn(SecretKeyFormLength(secret.size()), 'x');
  Outcome fitted = box.Addsystem(
      {"-n", "node1", "-t", "ab", "-p", "db.userword=" + standIn, "pad.value=" + pad});
  ASSERT_EQ(fitted.exitCode, 0) << Describe(fitted);

  Outcome refused =
      box.Addsystem({"-n", "node2", "-t", "ab", "-p", "db.password=" + secret, "pad.value=" + pad});
  EXPECT_EQ(refused.exitCode, 6) << Describe(refused);
  EXPECT_NE(refused.all().find("021E"), std::string::npos) << Describe(refused);
  EXPECT_NE(refused.all().find("CONTEXT"), std::string::npos) << Describe(refused);

  /* Shorter by the growth, it fits exactly: the growth is what the formula says. */
  const size_t growth = SealedLength(secret.size()) - SecretKeyFormLength(secret.size());
  EXPECT_EQ(growth, 22u);
  const std::string shorter(padding - growth, 'p');
  Outcome exact = box.Addsystem(
      {"-n", "node2", "-t", "ab", "-p", "db.password=" + secret, "pad.value=" + shorter});
  EXPECT_EQ(exact.exitCode, 0) << Describe(exact);
  Outcome over = box.Addsystem(
      {"-n", "node1", "-t", "ud", "-p", "db.password=" + secret, "pad.value=" + shorter + "p"});
  EXPECT_EQ(over.exitCode, 6) << Describe(over);
}

}  // namespace
