/*
** test_e2e_keys.cpp - the server's key pairs seen from outside: qexsrv
** key, the public key in every login answer, the deploys a network server
** refuses and says why, and a reveal whose clear answer reaches the table
** and no other channel.
*/
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cry.h"
#include "crypto_support.h"
#include "e2e_support.h"

namespace {

using e2e::Describe;
using e2e::Outcome;
using e2e::Sandbox;

// Login pastes this into a JSON text without escaping, so it must hold no quote, backslash or
// control character.
constexpr const char *kPassword = "keys-pass-word";
// Distinctive enough that finding it in a log, a trace or an output can only mean that the secret
// itself got there.
constexpr const char *kSecret = "Sealed-Only-To-The-Server-9x";

// Reads in binary, so nothing is translated. A file that cannot be opened gives an empty string,
// not an error.
std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

/* SQL string literal, as the library writes one. */
std::string Lit(const std::string &value) {
  std::string out = "'";
  for (char c : value) {
    out.push_back(c);
    // A quote inside the value is doubled: it's becomes 'it''s'.
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

// Escapes what element text needs; quotes matter only inside attributes and pass through. Each
// input character is looked at once, so the ampersands written here are not escaped again.
std::string XmlText(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out.push_back(c);
  }
  return out;
}

/* A configuration stream of one unnamed instance, section db, as the
** library writes it for db.user=admin and db.password=<secret text>. */
std::string Stream(const std::string &secretText) {
  std::string token;
  // Only the colon is encoded: a:b becomes a%3Ab. Other characters go in as they are, so the
  // secret text must not hold the semicolon that separates the stream's fields.
  for (char c : secretText) token += c == ':' ? std::string("%3A") : std::string(1, c);
  return "V=1;I=;S=db;E=user=admin;E=password=" + token;
}

/* A text sealed to publicKey by this process's facility, as a client does. */
std::string SealTo(const std::string &publicKey, const std::string &plain) {
  // The recipient is state of the whole process, so it is set just for this call and cleared
  // before returning; otherwise later encryptions in the test would go to this key too. The checks
  // are non-fatal because a fatal one cannot be used in a function that returns a value.
  EXPECT_EQ(CRY_SetRecipient(publicKey.c_str()), CRY_OK);
  char *out = nullptr;
  int len = 0;
  EXPECT_EQ(
      CRY_Encrypt(plain.data(), static_cast<int>(plain.size()), &out, &len, "default", "default"),
      CRY_OK);
  // Copied before the buffer is freed. After a failed call the pointer may still be null, which
  // std::string must not be given, so the result is then an empty text.
  std::string text(out != nullptr ? out : "", static_cast<size_t>(len > 0 ? len : 0));
  CRY_Free(out);
  EXPECT_EQ(CRY_SetRecipient(nullptr), CRY_OK);
  return text;
}

/* A public key no server of the test holds. */
std::string StrangerKey() {
  unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
  // The secret half is dropped when the function returns, so nothing can open what is sealed to
  // this key.
  crypto_box_keypair(pk, sk);
  char text[CRY_PUBLIC_KEY_TEXT_SIZE];
  // The 32 key bytes become 43 characters and a terminator in this variant without padding.
  // libsodium aborts the process if the buffer is too small for them.
  sodium_bin2base64(text, sizeof text, pk, sizeof pk, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

std::string FingerprintOf(const std::string &publicKey) {
  // Zeroed, so a failed call returns an empty string and not stray bytes.
  char fingerprint[CRY_FINGERPRINT_SIZE] = {0};
  EXPECT_EQ(CRY_Fingerprint(publicKey.c_str(), fingerprint, sizeof fingerprint), CRY_OK);
  return fingerprint;
}

// Gives each test a sandbox with a server user who may add and reveal. A test calls Start first,
// then Login for a token, then Soap with a statement built by Command.
class ServerKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The CRY_ calls the tests make run in this process, so it needs the store in its own
    // environment and not only in that of the programs it starts.
    setenv("QEX_KEYSTORE", box_.keyStore().c_str(), 1);
    // Curl is handed this certificate, so without it no request could succeed; the fatal check
    // stops the test before its body runs.
    ASSERT_FALSE(e2e::TestTls().caCert.empty()) << "openssl could not make certificates";
    const std::string file = box_.dir() + "/pw";
    // The stream closes with the statement, so the password is in the file before qexsrv reads it
    // as standard input.
    std::ofstream(file) << kPassword << "\n";
    Outcome o = e2e::Run(box_.dir(), QEX_TEST_QEXSRV,
                         {"--db", box_.db(), "user", "add", "alice", "--password-stdin"}, {}, file);
    ASSERT_EQ(o.exitCode, 0) << Describe(o);
    // The deploys need add and REVEALCONFIG needs reveal; the new user is granted both explicitly.
    for (const char *right : {"add", "reveal"}) {
      Outcome g = box_.Server({"user", "grant", "alice", right});
      ASSERT_EQ(g.exitCode, 0) << Describe(g);
    }
  }
  // Runs even when SetUp stopped early, so the variable does not reach tests outside this fixture.
  void TearDown() override { unsetenv("QEX_KEYSTORE"); }

  void Start(bool tls) {
    std::vector<std::string> extra;
    if (tls) extra = {"--tls-cert", e2e::TestTls().cert, "--tls-key", e2e::TestTls().key};
    std::string why;
    // A fatal failure returns from Start alone; the calling test goes on and fails at its first
    // request.
    ASSERT_TRUE(serve_.Start(box_.dir(), box_.db(), box_.keyStore(), extra, &why)) << why;
  }

  Outcome Curl(const std::string &path, const std::vector<std::string> &more) const {
    // Curl stays quiet except for errors and gives up after 60 seconds. As it is not told to fail
    // on HTTP error statuses, it ends with 0 for them too and the body of a refusal can be
    // checked.
    std::vector<std::string> words{"-sS",      "--max-time",          "60",
                                   "--cacert", e2e::TestTls().caCert, serve_.url() + path};
    words.insert(words.end(), more.begin(), more.end());
    return e2e::Run(box_.dir(), "/usr/bin/curl", words, {});
  }

  nlohmann::json Login() const {
    Outcome o = Curl("/qex/login",
                     {"-H", "Content-Type: application/json", "-d",
                      std::string("{\"user\":\"alice\",\"password\":\"") + kPassword + "\"}"});
    EXPECT_EQ(o.exitCode, 0) << Describe(o);
    // Parsing without exceptions turns a bad answer into a discarded value. Callers then get an
    // empty object, on which value() yields its default, where on a non-object it would throw.
    nlohmann::json answer = nlohmann::json::parse(o.out, nullptr, false);
    EXPECT_TRUE(answer.is_object()) << o.out;
    return answer.is_object() ? answer : nlohmann::json::object();
  }

  /* One statement in alice's session; the response body. */
  std::string Soap(const std::string &token, const std::string &sql) const {
    // The statement holds quotes and may hold any text, so it is escaped; the token goes in as the
    // login gave it.
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Header><qex:Session>" +
        token + "</qex:Session></soap:Header><soap:Body><qex:Query><qex:SQL>" + XmlText(sql) +
        "</qex:SQL></qex:Query></soap:Body></soap:Envelope>";
    Outcome o = Curl("/qex/soap", {"-H", "Content-Type: text/xml", "--data-binary", envelope});
    EXPECT_EQ(o.exitCode, 0) << Describe(o);
    return o.out;
  }

  static std::string Command(const char *command, const std::string &type,
                             const std::string &context = "") {
    // A command travels as a SELECT: the WHERE conditions carry its arguments and the returned row
    // carries its result. Both the type and the command are quoted through Lit, and the context
    // condition is left out when there is none.
    std::string sql =
        "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE TARGETMSN = '' "
        "AND NODEID = 'node1' AND PRODUCT = " +
        Lit(type) + " AND COMMAND = " + Lit(command);
    if (!context.empty()) sql += " AND CONTEXT = " + Lit(context);
    return sql;
  }

  Sandbox box_;
  // Declared after the sandbox, so it is destroyed first, while the directory the service was
  // started in still belongs to a live sandbox.
  e2e::ServeProcess serve_;
};

TEST_F(ServerKeys, TheFirstServeMakesThePairAndEachLoginCarriesTheActiveKey) {
  /* A store without a pair gets its first at the first serve. */
  const std::string freshKeys = box_.dir() + "/fresh-keys", freshDb = box_.dir() + "/fresh.db";
  const std::map<std::string, std::string> fresh = {{"QEX_KEYSTORE", freshKeys}};
  Outcome none =
      e2e::Run(box_.dir(), QEX_TEST_QEXSRV, {"--db", freshDb, "key", "fingerprint"}, fresh);
  // Asking for the fingerprint must not make a pair; it fails and names the command that would.
  EXPECT_EQ(none.exitCode, 1) << Describe(none);
  EXPECT_NE(none.err.find("qexsrv key renew"), std::string::npos) << Describe(none);
  e2e::ServeProcess firstServe;
  std::string why;
  ASSERT_TRUE(firstServe.Start(box_.dir(), freshDb, freshKeys, {}, &why)) << why;
  EXPECT_EQ(firstServe.Stop(), 0);
  Outcome made =
      e2e::Run(box_.dir(), QEX_TEST_QEXSRV, {"--db", freshDb, "key", "fingerprint"}, fresh);
  ASSERT_EQ(made.exitCode, 0) << Describe(made);
  // The fingerprint is the first line of the output, so everything from the line break on is cut
  // off.
  const std::string madeFingerprint = made.out.substr(0, made.out.find('\n'));
  EXPECT_NE(firstServe.Log().find("created the first key pair " + madeFingerprint),
            std::string::npos)
      << firstServe.Log();

  /* The sandbox's database came with its pair; serve keeps it. */
  Start(true);
  Outcome shown = box_.Server({"key", "fingerprint"});
  ASSERT_EQ(shown.exitCode, 0) << Describe(shown);
  const std::string first = shown.out.substr(0, shown.out.find('\n'));
  // The length check proves that the line holds the fingerprint alone, which the exact comparisons
  // below depend on.
  ASSERT_EQ(first.size(), static_cast<size_t>(CRY_FINGERPRINT_CHARS)) << shown.out;
  EXPECT_NE(first, madeFingerprint);
  EXPECT_NE(serve_.Log().find("active key pair " + first), std::string::npos) << serve_.Log();

  nlohmann::json login = Login();
  ASSERT_TRUE(login.contains("publicKey") && login["publicKey"].is_string()) << login.dump();
  EXPECT_EQ(login.value("keyFingerprint", ""), first) << login.dump();
  // Computed again from the key itself, so an answer that pairs one key with another's fingerprint
  // would fail here.
  EXPECT_EQ(FingerprintOf(login["publicKey"].get<std::string>()), first);

  /* Renewed while serving: the next login names the new pair. */
  Outcome renewed = box_.Server({"--output", "json", "key", "renew"});
  ASSERT_EQ(renewed.exitCode, 0) << Describe(renewed);
  nlohmann::json doc = nlohmann::json::parse(renewed.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << renewed.out;
  const std::string second = doc.value("fingerprint", "");
  ASSERT_FALSE(second.empty()) << renewed.out;
  EXPECT_NE(second, first);
  EXPECT_EQ(Login().value("keyFingerprint", ""), second);

  Outcome listed = box_.Server({"--output", "json", "key", "list"});
  ASSERT_EQ(listed.exitCode, 0) << Describe(listed);
  doc = nlohmann::json::parse(listed.out, nullptr, false);
  ASSERT_TRUE(doc.is_object() && doc["items"].is_array()) << listed.out;
  ASSERT_EQ(doc["items"].size(), 2u) << listed.out;
  /* Pairs made in one second have no order of their own. */
  std::map<std::string, std::string> active;
  for (const auto &item : doc["items"])
    active[item.value("fingerprint", "")] = item.value("active", "");
  // A fingerprint missing from the list yields an empty string here, which fails this check as
  // well as the next.
  EXPECT_EQ(active[first], "no") << listed.out;
  EXPECT_EQ(active[second], "yes") << listed.out;
  EXPECT_EQ(serve_.Stop(), 0);
}

// The order of the Soap calls matters: the service's log is later read by position, with two
// refusals first, then the deploy that is taken.
TEST_F(ServerKeys, ANetworkServerRefusesSecretsItMustNotOrCannotOpenAndSaysWhy) {
  Start(true);
  nlohmann::json login = Login();
  const std::string token = login.value("token", "");
  const std::string serverKey = login.value("publicKey", "");
  ASSERT_FALSE(token.empty() || serverKey.empty()) << login.dump();
  const std::string stranger = StrangerKey();

  const std::string refused =
      Soap(token, Command("DEPLOY", "ab", Stream(SealTo(stranger, kSecret))));
  EXPECT_NE(refused.find("DPL1097E"), std::string::npos) << refused;
  // The refusal has to name both sides: the key the text was sealed to and the key the server now
  // holds.
  EXPECT_NE(refused.find(FingerprintOf(stranger)), std::string::npos) << refused;
  EXPECT_NE(refused.find(login.value("keyFingerprint", "")), std::string::npos) << refused;

  /* The older form, though this server's store holds its key: no client may. */
  cryptotest::writeFile(box_.keyStore() + "/default.key",
                        std::string(cryptotest::kLegacyKeyHex) + "\n", 0600);
  const std::string secretKeyForm =
      Soap(token, Command("DEPLOY", "ab", Stream(cryptotest::kLegacyText)));
  EXPECT_NE(secretKeyForm.find("DPL1097E"), std::string::npos) << secretKeyForm;
  EXPECT_NE(secretKeyForm.find("QXC1"), std::string::npos) << secretKeyForm;
  EXPECT_NE(secretKeyForm.find("sealed form"), std::string::npos) << secretKeyForm;

  // The same secret in the same statement, sealed to the right key, is taken. That shows the first
  // refusal came from the recipient and not from the statement's form.
  const std::string taken =
      Soap(token, Command("DEPLOY", "ab", Stream(SealTo(serverKey, kSecret))));
  EXPECT_NE(taken.find("<RETVAL>0</RETVAL>"), std::string::npos) << taken;

  /* Over TLS the reveal answers in clear; the service's log never holds it. */
  const std::string revealed = Soap(token, Command("REVEALCONFIG", "ab"));
  EXPECT_NE(revealed.find(kSecret), std::string::npos) << revealed;
  const std::string shown = Soap(token, Command("GETCONFIG", "ab"));
  EXPECT_EQ(shown.find(kSecret), std::string::npos) << shown;

  // The service is stopped before its log is read, so that all of its statements are in it.
  EXPECT_EQ(serve_.Stop(), 0);
  const std::string log = serve_.Log();
  std::vector<std::string> statements;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("kind=statement") != std::string::npos) statements.push_back(line);
  }
  // One for each Soap call: two refused deploys, one taken, the reveal and the plain show. The
  // login is not logged as a statement. The check is fatal because the lines are indexed next.
  ASSERT_EQ(statements.size(), 5u) << log;
  EXPECT_NE(statements[0].find("outcome=refused"), std::string::npos) << statements[0];
  EXPECT_NE(statements[1].find("outcome=refused"), std::string::npos) << statements[1];
  EXPECT_NE(statements[2].find("outcome=ok"), std::string::npos) << statements[2];
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;

  Outcome audit = box_.Server({"audit"});
  ASSERT_EQ(audit.exitCode, 0) << Describe(audit);
  // Only REVEALCONFIG counts as a reveal; with GETCONFIG counted too this would be 2.
  EXPECT_NE(audit.out.find("secrets revealed: 1"), std::string::npos) << audit.out;
  EXPECT_NE(audit.out.find("DPL1097E"), std::string::npos) << audit.out;
}

/* qexcli as a client of the service: a session of its own, a key store of
** its own that holds no pair. */
class ClientOfServerKeys : public ServerKeys {
 protected:
  std::map<std::string, std::string> ClientEnv() const {
    // Every path lies in the client's own sandbox, so the two sides share nothing but the network.
    // The password comes from the environment, as no login command below carries it.
    return {{"XDG_CONFIG_HOME", client_.dir() + "/config"},
            {"HOME", client_.dir()},
            {"QEX_KEYSTORE", client_.dir() + "/keys"},
            {"QEX_SERVER_DB", client_.dir() + "/embedded.db"},
            {"QEX_MSG_DIR", QEX_TEST_MESSAGE_DIR},
            {"QEX_PASSWORD", kPassword}};
  }
  Outcome Cli(const std::vector<std::string> &words) const {
    return e2e::Run(client_.dir(), QEX_TEST_QEXCLI, words, ClientEnv());
  }
  /* The stored text of db.password of node1's agent of that type. */
  std::string StoredSecret(const std::string &agent = "node1:AB") const {
    // Reads the server's database, not the client's, so it shows what really arrived. The first
    // matching row wins, and no match gives an empty string.
    for (const e2e::ConfigRow &r : box_.Configs()) {
      if (r.agent == agent && r.key == "password") return r.value;
    }
    return "";
  }
  static std::string RecipientOf(const std::string &text) {
    char named[CRY_FINGERPRINT_SIZE] = {0};
    // Only asks which key the sealed text names, so it needs no secret key and works on what
    // another store holds.
    EXPECT_EQ(CRY_TextRecipient(text.data(), static_cast<int>(text.size()), named, sizeof named),
              CRY_OK)
        << text;
    return named;
  }
  Sandbox client_;
};

TEST_F(ClientOfServerKeys, SecretsSealedToTheServerRevealOverTlsAcrossARenewalAndAReseal) {
  Start(true);
  // The server's address, certificate and user are given only at login; the commands after it rely
  // on the saved session.
  Outcome in = Cli(
      {"--server", serve_.url(), "--ca-file", e2e::TestTls().caCert, "--user", "alice", "login"});
  ASSERT_EQ(in.exitCode, 0) << Describe(in);
  Outcome added =
      Cli({"addsystem", "-n", "node1", "-t", "ab", "-p", std::string("db.password=") + kSecret});
  ASSERT_EQ(added.exitCode, 0) << Describe(added);
  const std::string stored = StoredSecret();
  ASSERT_FALSE(stored.empty());
  Outcome fingerprint = box_.Server({"key", "fingerprint"});
  ASSERT_EQ(fingerprint.exitCode, 0) << Describe(fingerprint);
  const std::string first = fingerprint.out.substr(0, fingerprint.out.find('\n'));
  // The client sealed the value to the server's active pair, whose public key it can only have
  // from the login.
  EXPECT_EQ(RecipientOf(stored), first);
  {
    /* The client's own store opens nothing the server holds. */
    cryptotest::ScopedEnv clientStore("QEX_KEYSTORE", (client_.dir() + "/keys").c_str());
    char *out = nullptr;
    int len = 0;
    EXPECT_NE(CRY_Decrypt(stored.data(), static_cast<int>(stored.size()), &out, &len), CRY_OK);
    CRY_Free(out);
  }

  const std::string traceFile = client_.dir() + "/trace.log";
  // Showing the request and tracing everything are both switched on, so the secret has every
  // chance to turn up beside the table.
  Outcome shown = Cli({"--show-request", "--trace", "all", "--trace-file", traceFile, "showconfig",
                       "-n", "node1", "-t", "ab", "--reveal"});
  ASSERT_EQ(shown.exitCode, 0) << Describe(shown);
  // The match includes the column spacing, so the value has to stand in its row of the table; a
  // change of the column widths breaks this check.
  EXPECT_NE(shown.out.find(std::string("db       password  ") + kSecret), std::string::npos)
      << Describe(shown);
  EXPECT_NE(shown.err.find("answer obscured"), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.find(kSecret), std::string::npos) << shown.err;
  EXPECT_EQ(FileBytes(traceFile).find(kSecret), std::string::npos);

  /* Renewed: the old secret still reveals; once the client accepts the new
  ** key, a new secret seals to the new pair. */
  Outcome renewed = box_.Server({"--output", "json", "key", "renew"});
  ASSERT_EQ(renewed.exitCode, 0) << Describe(renewed);
  const std::string second = nlohmann::json::parse(renewed.out).value("fingerprint", "");
  // The stored text is still sealed to the first pair, so the server must keep that pair after the
  // renewal to open it.
  Outcome again = Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  ASSERT_EQ(again.exitCode, 0) << Describe(again);
  EXPECT_NE(again.out.find(kSecret), std::string::npos) << Describe(again);
  // The server's key is no longer the one the client met at its first login, so the new
  // fingerprint is accepted by name.
  Outcome relogin = Cli({"--server", serve_.url(), "--ca-file", e2e::TestTls().caCert, "--user",
                         "alice", "login", "--accept-key", second});
  ASSERT_EQ(relogin.exitCode, 0) << Describe(relogin);
  Outcome addedLater =
      Cli({"addsystem", "-n", "node1", "-t", "ud", "-p", "db.password=a-later-secret"});
  ASSERT_EQ(addedLater.exitCode, 0) << Describe(addedLater);
  // A second agent holds the new secret, so at this point one stored text names each pair.
  EXPECT_EQ(RecipientOf(StoredSecret("node1:UD")), second);

  Outcome resealed = box_.Server({"key", "reseal"});
  ASSERT_EQ(resealed.exitCode, 0) << Describe(resealed);
  // Resealing moves the older text to the active pair without the client sending it again.
  EXPECT_EQ(RecipientOf(StoredSecret()), second);
  Outcome listed = box_.Server({"--output", "json", "key", "list"});
  ASSERT_EQ(listed.exitCode, 0) << Describe(listed);
  const nlohmann::json doc = nlohmann::json::parse(listed.out, nullptr, false);
  ASSERT_TRUE(doc.is_object() && doc["items"].is_array()) << listed.out;
  std::map<std::string, std::string> secrets;
  for (const auto &item : doc["items"])
    secrets[item.value("fingerprint", "")] = item.value("secrets", "");
  // Both secrets, of node1:AB and node1:UD, now count for the second pair and none for the first.
  // Comparing the whole map also rules out a third pair.
  EXPECT_EQ(secrets, (std::map<std::string, std::string>{{first, "0"}, {second, "2"}}))
      << listed.out;
  // The value must survive the reseal unchanged, not merely name another key.
  Outcome afterReseal = Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  ASSERT_EQ(afterReseal.exitCode, 0) << Describe(afterReseal);
  EXPECT_NE(afterReseal.out.find(kSecret), std::string::npos) << Describe(afterReseal);

  EXPECT_EQ(serve_.Stop(), 0);
  EXPECT_EQ(serve_.Log().find(kSecret), std::string::npos);
}

/* The reveal through qexcli: the clear value reaches the table and no other
** channel of the run. */
TEST(RevealRun, TheClearAnswerReachesTheTableAndNoOtherChannel) {
  Sandbox box;
  Outcome added = box.Addsystem(
      {"-n", "node1", "-t", "ab", "-p", "db.user=admin", std::string("db.password=") + kSecret});
  ASSERT_EQ(added.exitCode, 0) << Describe(added);
  const std::string traceFile = box.dir() + "/trace.log";
  // Even the option that shows a request's secrets in clear must not extend to the answer, so it
  // is switched on with the full trace.
  Outcome shown =
      box.Cli({"--show-request", "--show-request-clear-secrets", "--trace", "all", "--trace-file",
               traceFile, "showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  ASSERT_EQ(shown.exitCode, 0) << Describe(shown);
  EXPECT_NE(shown.out.find(std::string("db       password  ") + kSecret), std::string::npos)
      << Describe(shown);
  /* The channels are live: the request and the plain value show in them. */
  const std::string trace = FileBytes(traceFile);
  EXPECT_NE(shown.err.find("REVEALCONFIG"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("answer obscured"), std::string::npos) << shown.err;
  EXPECT_NE(trace.find("GET_AGENT_MANAGED_SYSTEM_INFO QUERY = [SELECT"), std::string::npos)
      << "the trace carries the lookups";
  EXPECT_EQ(shown.err.find(kSecret), std::string::npos) << shown.err;
  EXPECT_EQ(trace.find(kSecret), std::string::npos) << "the clear value is in the trace";

  /* Without --reveal the same run shows the sealed value hidden. */
  Outcome hidden = box.Cli({"showconfig", "-n", "node1", "-t", "ab"});
  ASSERT_EQ(hidden.exitCode, 0) << Describe(hidden);
  EXPECT_NE(hidden.out.find("db       password  (encrypted)"), std::string::npos)
      << Describe(hidden);
  // Searches both output streams, as neither the table nor a message may carry the value when it
  // was not asked for.
  EXPECT_EQ(hidden.all().find(kSecret), std::string::npos);

  Outcome audit = box.Server({"audit"});
  ASSERT_EQ(audit.exitCode, 0) << Describe(audit);
  EXPECT_NE(audit.out.find("reveal"), std::string::npos) << audit.out;
  // The show without --reveal ran before this and must not have raised the count.
  EXPECT_NE(audit.out.find("secrets revealed: 1"), std::string::npos) << audit.out;
}

TEST(RevealRun, WithoutTheRevealRightOnlyThePlainShowWorks) {
  Sandbox box;
  Outcome added =
      box.Addsystem({"-n", "node1", "-t", "ab", "-p", std::string("db.password=") + kSecret});
  ASSERT_EQ(added.exitCode, 0) << Describe(added);
  // The right is taken away after the deploy, so the secret is stored and the refusal below can
  // only concern who asks.
  Outcome revoked = box.Server({"user", "revoke", e2e::CurrentUser(), "reveal"});
  ASSERT_EQ(revoked.exitCode, 0) << Describe(revoked);

  Outcome refused = box.Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  // A missing right ends with 2, and the message has to name the right that is lacking.
  EXPECT_EQ(refused.exitCode, 2) << Describe(refused);
  EXPECT_NE(refused.err.find("reveal"), std::string::npos) << Describe(refused);
  EXPECT_EQ(refused.all().find(kSecret), std::string::npos);
  // Losing reveal must not take the ordinary listing away: it still succeeds and marks the value
  // as encrypted.
  Outcome shown = box.Cli({"showconfig", "-n", "node1", "-t", "ab"});
  EXPECT_EQ(shown.exitCode, 0) << Describe(shown);
  EXPECT_NE(shown.out.find("(encrypted)"), std::string::npos) << Describe(shown);
}

}  // namespace
