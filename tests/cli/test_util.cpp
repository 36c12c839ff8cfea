/*
** test_util.cpp - the command library's utilities: scanners, the node
** product helpers, message display, encryption, registration and build
** information.
*/
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cry.h"
#include "qexcliapi.h"
#include "qexcliint.h"
#include "testhost.h"
#include "zabc.h"

namespace {

// Calls the command library's helpers directly, with the test host standing in for the services
// around them. A test sets host state, calls a helper, then compares the returned text, the
// request buffer, or the calls and trace lines the host recorded. The fixture resets the host
// before each test, because that state is global and would otherwise carry over. Several tests
// walk a table of cases, so one body covers ordinary input along with empty, malformed or repeated
// input. Tests that point the library's current record at a local one set the pointer back to null
// before the record goes out of scope.
class Util : public ::testing::Test {
 protected:
  void SetUp() override { testhost::reset(); }
};

// The result points into the strings of words, so that vector must outlive it and stay unchanged.
// No null pointer ends the array; callers pass the count separately.
std::vector<const char *> argvOf(const std::vector<std::string> &words) {
  std::vector<const char *> argv;
  for (const std::string &word : words) argv.push_back(word.c_str());
  return argv;
}

// One command line and what the scanners should gather from it. An option with nothing after it to
// collect has found true and no values; found false means the output pointer must not be written
// at all.
struct ScanCase {
  std::vector<std::string> words; /* word 0 first */
  bool found;
  std::vector<std::string> values;
};

class Scanners : public Util, public ::testing::WithParamInterface<ScanCase> {};

// Runs each case through both scanners: the one that yields argv's own pointers and the one that
// appends copies to an array of strings.
TEST_P(Scanners, CollectWordsAfterTheFirstPropertyOption) {
  const ScanCase &c = GetParam();
  std::vector<const char *> argv = argvOf(c.words);
  const char *options[] = {"-p", "--property"};
  // An address no allocation returns, so an output pointer left alone can be told from one set to
  // null or to an empty array.
  const char **sentinel = reinterpret_cast<const char **>(0x1);
  const char **values = sentinel;
  int count = -1;
  getCmdLineArgs(static_cast<int>(argv.size()), argv.data(), options, 2, &values, &count);
  EXPECT_EQ(count, static_cast<int>(c.values.size()));
  if (!c.found) {
    EXPECT_EQ(values, sentinel);
  } else {
    // Fatal, because going on with the sentinel would read through address 1 and then free it.
    ASSERT_NE(values, sentinel);
    for (int i = 0; i < count; ++i) {
      // Compares addresses, not text. The search starts at word 2, past the program and command
      // words, and takes the first equal word: a.b=1 in the first case gives index 3. A value in
      // the table must therefore not equal an earlier word from index 2 on.
      EXPECT_EQ(values[i], argv[static_cast<size_t>(std::find(c.words.begin() + 2, c.words.end(),
                                                              c.values[i]) - c.words.begin())])
          << "points into argv";
      EXPECT_STREQ(values[i], c.values[i].c_str());
    }
    // The caller owns the array but not its elements, which belong to argv.
    free(values);
  }

  QEX::Array<QEX::String> optionArray;
  optionArray.append(QEX::String("-p"));
  optionArray.append(QEX::String("--property"));
  QEX::Array<QEX::String> collected;
  // An entry already present shows that the scanner appends and does not replace.
  collected.append(QEX::String("before"));
  // With true as the last argument the copies are expected in upper case, so a.b=1 arrives as
  // A.B=1.
  getCmdLineArgsArray(static_cast<int>(argv.size()), argv.data(), &optionArray, &collected, true);
  ASSERT_EQ(collected.getSize(), 1 + c.values.size());
  EXPECT_STREQ(collected[0].data(), "before");
  for (size_t i = 0; i < c.values.size(); ++i) {
    std::string upper = c.values[i];
    // toupper is defined only for EOF and unsigned char values, so a char that may be negative is
    // converted first.
    for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_STREQ(collected[static_cast<unsigned>(i + 1)].data(), upper.c_str());
  }
}

// The cases fix these rules: collecting ends at the next word starting with a dash, and a second
// -p does not resume it. Option names match in either letter case, and an empty word is a value.
// An option that is the last word counts as not found, while one followed directly by another
// option is found with no values. Words 0 and 1 are not searched, so -p -p a=1 finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Scanners,
    ::testing::Values(
        ScanCase{{"prog", "cmd", "-p", "a.b=1", "c.d=2", "-n", "node1", "-t", "type1"}, true,
                 {"a.b=1", "c.d=2"}},
        ScanCase{{"prog", "cmd", "-p", "-n", "node1"}, true, {}},
        ScanCase{{"prog", "cmd", "-n", "node1", "-p"}, false, {}},
        ScanCase{{"prog", "cmd", "--PROPERTY", "ws"}, true, {"ws"}},
        ScanCase{{"prog", "cmd", "-P", "x=1"}, true, {"x=1"}},
        ScanCase{{"prog", "cmd", "-p", "a.b=1", "-p", "c.d=2"}, true, {"a.b=1"}},
        ScanCase{{"prog", "cmd", "-p", "a.b=1", "-x.y=2"}, true, {"a.b=1"}},
        ScanCase{{"prog", "cmd", "-p", "", "k=v"}, true, {"", "k=v"}},
        ScanCase{{"prog", "cmd", "-n", "-p", "x.y=1"}, true, {"x.y=1"}},
        ScanCase{{"-p", "-p", "a=1"}, false, {}}));

/* The option compare answers as strcasecmp does in the C locale, also where
** its shortcuts decide without the call: bytes one case bit apart that are
** not letters, texts that end early, bytes outside ASCII. */
TEST_F(Util, OptionCompareIgnoresTheCaseOfLettersOnly) {
  // In ASCII, @ is 0x40 and the backquote 0x60, which differ by 0x20 just as A (0x41) and a (0x61)
  // do. A compare that merely masked that bit would call them equal, hence the pairs with @ and
  // with brackets.
  const struct {
    const char *a;
    const char *b;
    bool equal;
  } cases[] = {
      {"-p", "-p", true},
      {"-P", "-p", true},
      {"--PROPERTY", "--property", true},
      {"--proPerty", "--property", true},
      {"-n", "-p", false},
      {"-p", "--property", false},
      {"-p", "-pa", false},
      {"-pa", "-p", false},
      {"", "", true},
      {"", "-p", false},
      {"-p", "", false},
      {"@", "`", false},   /* one case bit apart, no letters */
      {"-[", "-{", false}, /* the same, in the second byte */
      {"--a@b", "--a`b", false},
      {"z", "Z", true},
      {"a", "A\x01", false},
      {"\xc3\xa9", "\xc3\xa9", true},
      {"\xc3", "", false}, /* a byte outside ASCII against a text's end */
      {"-\xc3", "-", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(qexcli::equalsIgnoringCase(c.a, c.b), c.equal);
    // Both orders are tried, so the answer cannot depend on which text ends first.
    EXPECT_EQ(qexcli::equalsIgnoringCase(c.b, c.a), c.equal);
  }
  EXPECT_FALSE(qexcli::equalsIgnoringCase(nullptr, "-p"));
  EXPECT_FALSE(qexcli::equalsIgnoringCase("-p", nullptr));
}

// An empty option list must match no word, although -p a=1 stands where an option would be
// searched for.
TEST_F(Util, ArrayScannerWithNoOptionsMatchesNothing) {
  std::vector<std::string> words = {"prog", "cmd", "-p", "a=1"};
  std::vector<const char *> argv = argvOf(words);
  QEX::Array<QEX::String> none, collected;
  getCmdLineArgsArray(4, argv.data(), &none, &collected, false);
  EXPECT_EQ(collected.getSize(), 0u);
}

TEST_F(Util, InitialisedRecordIsEmpty) {
  AgentInfo info;
  // Filled with x beforehand, so the checks below pass only if the call really wrote those fields.
  memset(&info, 'x', sizeof info);
  m_currentAgentInfo = &info;
  initAgentInfoStruct();
  m_currentAgentInfo = nullptr;
  for (const char *field : {info.msn, info.node, info.hostname, info.context, info.version,
                            info.managedSystemList, info.type}) {
    EXPECT_STREQ(field, "");
  }
  EXPECT_EQ(info.online, 'N');
}

// The items become one OR chain, in parentheses because AND binds tighter than OR in SQL. Empty
// items are dropped, so ,,WS,,YP,GN, gives the same as WS,YP,GN, and a list without items adds
// nothing at all. A quote inside an item is doubled to stay within its SQL literal.
TEST_F(Util, ProductRestrictionIsAppended) {
  struct Case {
    const char *list;
    const char *appended;
  } cases[] = {
      {"WS,YP,GN", " AND (PRODUCT = 'WS' OR PRODUCT = 'YP' OR PRODUCT = 'GN')"},
      {",,WS,,YP,GN,", " AND (PRODUCT = 'WS' OR PRODUCT = 'YP' OR PRODUCT = 'GN')"},
      {"ZA", " AND (PRODUCT = 'ZA')"},
      {"O'K", " AND (PRODUCT = 'O''K')"},
      {"", ""},
      {",,,", ""},
  };
  for (const Case &c : cases) {
    testhost::RequestBuffer request;
    strcpy(request.text, "SELECT X");
    appendProductTypesQuery(c.list, request.pointer());
    EXPECT_EQ(request.str(), std::string("SELECT X") + c.appended) << c.list;
  }
}

/* The restriction of a list is kept between calls: a list rewritten in the
** same memory, or one named again after another, must still get its own. */
TEST_F(Util, ProductRestrictionFollowsTheListsTextFromCallToCall) {
  // One buffer holds the list of each step in turn, so its address stays the same while the text
  // changes. A restriction kept by address alone would fail at the ZA step.
  char list[16];
  struct Step {
    const char *list;
    const char *appended;
  } steps[] = {
      {"WS,YP", " AND (PRODUCT = 'WS' OR PRODUCT = 'YP')"},
      {"ZA", " AND (PRODUCT = 'ZA')"},
      {"WS,YP", " AND (PRODUCT = 'WS' OR PRODUCT = 'YP')"},
      {"", ""},
      {"WS,YP", " AND (PRODUCT = 'WS' OR PRODUCT = 'YP')"},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.list);
    strcpy(list, step.list);
    testhost::RequestBuffer request;
    strcpy(request.text, "SELECT X");
    appendProductTypesQuery(list, request.pointer());
    EXPECT_EQ(request.str(), std::string("SELECT X") + step.appended);
  }
  testhost::RequestBuffer request;
  strcpy(request.text, "SELECT X");
  // The loop ended with WS,YP; a null list now must add nothing, not the restriction kept from
  // that call.
  appendProductTypesQuery(nullptr, request.pointer());
  EXPECT_EQ(request.str(), "SELECT X");
}

TEST_F(Util, ProductRestrictionNeverOverrunsTheBuffer) {
  testhost::RequestBuffer request;
  // Leaves room for 9 characters before the terminator, too few for the restriction. The length
  // must stay as it was: the clause goes in whole or not at all.
  memset(request.text, 'x', QEX_CLI_REQUEST_SIZE - 10);
  request.text[QEX_CLI_REQUEST_SIZE - 10] = '\0';
  appendProductTypesQuery("WS,YP,GN", request.pointer());
  EXPECT_EQ(request.str().size(), static_cast<size_t>(QEX_CLI_REQUEST_SIZE - 10));
}

TEST_F(Util, EntityExistenceAndProductCase) {
  EXPECT_EQ(doesEntityExist(testhost::nodeProducts({"WS", "GN"}).c_str()), 1);
  EXPECT_EQ(doesEntityExist(testhost::nodeProducts({}).c_str()), 0);
  // An answer that is not well-formed counts as no entity.
  EXPECT_EQ(doesEntityExist("<broken"), 0);

  // WS alone turns the type to upper case; YP followed by WS, or a lower-case ws, turns it to
  // lower case. An answer without rows or one that is malformed leaves Ab as it is.
  struct Case {
    std::string answer;
    const char *before, *after;
  } cases[] = {
      {testhost::nodeProducts({"WS"}), "ab", "AB"},
      {testhost::nodeProducts({"YP", "WS"}), "AB", "ab"},
      {testhost::nodeProducts({"ws"}), "Ab", "ab"},
      {testhost::nodeProducts({}), "Ab", "Ab"},
      {"<broken", "Ab", "Ab"},
  };
  for (const Case &c : cases) {
    AgentInfo info;
    m_currentAgentInfo = &info;
    // Has to come before the type is set, since it empties that field.
    initAgentInfoStruct();
    strcpy(info.type, c.before);
    setProductTypeCase(c.answer.c_str());
    EXPECT_STREQ(info.type, c.after) << c.answer;
    m_currentAgentInfo = nullptr;
  }
}

TEST_F(Util, DeleteValuesArrayReleasesWhatIsThere) {
  EXPECT_EQ(deleteValuesArray(nullptr, 3), 0);
  char **empty = static_cast<char **>(malloc(sizeof(char *)));
  EXPECT_EQ(deleteValuesArray(empty, 0), 0);
  // The function frees the array and its strings, so they come from malloc and strdup. The null in
  // the middle must be passed over without ending the walk, or the third string would leak.
  char **values = static_cast<char **>(malloc(3 * sizeof(char *)));
  values[0] = strdup("a");
  values[1] = nullptr;
  values[2] = strdup("c");
  EXPECT_EQ(deleteValuesArray(values, 3), 0); /* the sanitizers see any leak or double free */
}

TEST_F(Util, DisplayHelpersHandTheHostCopies) {
  char p1[] = "one";
  displayOneParamMessage(p1, "010I", "tovaddsystemErr.xml", true);
  displayTwoParamMessage("a", "b", "K2", "f2.xml", false);
  displayThreeParamMessage("a", "b", "c", "K3", "f3.xml", true);
  displayUnindentedMessage("plain text", 42);
  // Fatal, because the checks below index the recorded calls. Each helper makes one host call, in
  // the order used above.
  ASSERT_EQ(testhost::calls.size(), 4u);
  const auto &one = testhost::calls[0];
  EXPECT_EQ(one.key, "010I");
  EXPECT_EQ(one.params, std::vector<std::string>{"one"});
  EXPECT_EQ(one.source, 1);
  EXPECT_EQ(one.count, 1);
  EXPECT_EQ(one.flag, 1);
  EXPECT_EQ(testhost::calls[1].params, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(testhost::calls[1].flag, 0);
  EXPECT_EQ(testhost::calls[2].count, 3);
  // This helper goes to another host service, whose recorder stores the first text as key and the
  // first entry of the second array as second.
  const auto &plain = testhost::calls[3];
  EXPECT_EQ(plain.function, "vOutputResourceData");
  EXPECT_EQ(plain.key, "plain text");
  EXPECT_EQ(plain.second, " ");
  EXPECT_EQ(plain.flag, 42);
  EXPECT_EQ(plain.a, 1);
  EXPECT_EQ(plain.b, 1);
  EXPECT_EQ(plain.c, 0);
}

// At most five parameters are passed on, so the sixth item, f, is dropped. Empty items are
// skipped: a,,b gives two parameters. If none remain, the host gets a null array and a count of 0.
TEST_F(Util, DeploymentErrorMessageSplitsAtCommas) {
  struct Case {
    const char *list;
    std::vector<std::string> params;
  } cases[] = {
      {"a,b,c,d,e,f", {"a", "b", "c", "d", "e"}},
      {"a,,b", {"a", "b"}},
      {",a,", {"a"}},
      {"", {}},
      {",,,", {}},
  };
  for (const Case &c : cases) {
    testhost::calls.clear();
    // The helper writes into its list, so each literal is copied to writable memory, terminator
    // included.
    std::vector<char> list(c.list, c.list + strlen(c.list) + 1);
    displayDeploymentErrorMessage("DPL1001E", list.data());
    ASSERT_EQ(testhost::calls.size(), 1u);
    EXPECT_EQ(testhost::calls[0].file, "qex_ctrl_msg.xml");
    EXPECT_EQ(testhost::calls[0].params, c.params) << c.list;
    EXPECT_EQ(testhost::calls[0].count, static_cast<int>(c.params.size()));
    EXPECT_EQ(testhost::calls[0].paramsNull, c.params.empty());
  }
  char list[] = "a,b";
  displayDeploymentErrorMessage("X", list);
  // memcmp looks at all 4 bytes; a string compare would stop at the NUL that replaced the comma.
  EXPECT_EQ(memcmp(list, "a\0b", 4), 0) << "the separators become NULs";
}

TEST_F(Util, EncryptionRoundTripsAndFailsCleanly) {
  std::string binaryish;
  // Byte 0 is left out because it would end the C string that the input is made from.
  for (int c = 1; c < 256; ++c) binaryish += static_cast<char>(c);
  for (const std::string &plain : {std::string(""), std::string("p@ss'w\"rd"), std::string(5000, 'z'),
                                   std::string("gr\xC3\xBC\xC3\x9F"), binaryish}) {
    testhost::RequestBuffer request;
    strcpy(request.text, "untouched");
    QEX::String encrypted, decrypted;
    ASSERT_EQ(encryptString(QEX::String(plain.c_str()), encrypted, request.pointer()), 0);
    // The encrypted text must not contain the plain text. An empty text is found in every string,
    // so the byte 0x01 is looked for in that case.
    EXPECT_EQ(std::string(encrypted.data()).find(plain.empty() ? "\x01" : plain), std::string::npos);
    ASSERT_EQ(decryptString(encrypted, decrypted, request.pointer()), 0);
    EXPECT_EQ(std::string(decrypted.data()), plain);
    EXPECT_EQ(request.str(), "untouched");
  }

  testhost::RequestBuffer request;
  strcpy(request.text, "SELECT something long");
  QEX::String out("kept");
  // A failure returns 8 and replaces the whole request with the error text, while the output
  // string keeps its former value.
  EXPECT_EQ(decryptString(QEX::String("QXC1:default:tampered"), out, request.pointer()), 8);
  EXPECT_EQ(request.str(), "099E@S");
  EXPECT_STREQ(out.data(), "kept");

  // The helper must report 8 here too, not pass on the facility's own code 2.
  testhost::failEncryptWith = 2;
  strcpy(request.text, "SELECT something long");
  EXPECT_EQ(encryptString(QEX::String("x"), out, request.pointer()), 8);
  EXPECT_EQ(request.str(), "099E@S");
  EXPECT_STREQ(out.data(), "kept");
}

/* Where the facility holds no private key for the text, or no key to seal
** to, the conversions fail as any facility failure does: 8 and 099E@S. */
TEST_F(Util, SealedSecretsOpenOnlyWhereTheirPairIs) {
  const char *ownStore = getenv("QEX_KEYSTORE");
  ASSERT_NE(ownStore, nullptr);
  const std::string home = ownStore;
  const std::string elsewhere = home + "-server";
  char publicKey[CRY_PUBLIC_KEY_TEXT_SIZE];
  char fingerprint[CRY_FINGERPRINT_SIZE];
  setenv("QEX_KEYSTORE", elsewhere.c_str(), 1);
  ASSERT_EQ(CRY_PairCreateFirst(fingerprint, sizeof fingerprint, nullptr), CRY_OK);
  ASSERT_EQ(CRY_PairActive(publicKey, sizeof publicKey, nullptr, 0), CRY_OK);
  setenv("QEX_KEYSTORE", home.c_str(), 1);

  ASSERT_EQ(CRY_SetRecipient(publicKey), CRY_OK);
  testhost::RequestBuffer request;
  strcpy(request.text, "untouched");
  QEX::String sealed, out("kept");
  ASSERT_EQ(encryptString(QEX::String("for the server only"), sealed, request.pointer()), 0);
  EXPECT_EQ(std::string(sealed.data()).rfind(std::string("QXS1.") + fingerprint + ".", 0), 0u);
  EXPECT_EQ(decryptString(sealed, out, request.pointer()), 8);
  EXPECT_EQ(request.str(), "099E@S");
  EXPECT_STREQ(out.data(), "kept");

  setenv("QEX_KEYSTORE", elsewhere.c_str(), 1);
  strcpy(request.text, "untouched");
  ASSERT_EQ(decryptString(sealed, out, request.pointer()), 0);
  EXPECT_STREQ(out.data(), "for the server only");

  /* No recipient named and no pair in the store: nothing to seal to. */
  ASSERT_EQ(CRY_SetRecipient(nullptr), CRY_OK);
  setenv("QEX_KEYSTORE", (home + "-empty").c_str(), 1);
  strcpy(request.text, "SELECT something long");
  QEX::String none("kept");
  EXPECT_EQ(encryptString(QEX::String("x"), none, request.pointer()), 8);
  EXPECT_EQ(request.str(), "099E@S");
  EXPECT_STREQ(none.data(), "kept");
  setenv("QEX_KEYSTORE", home.c_str(), 1); /* the other stores go with the test's folder */
}

/* A success without the result's text is a failure, never an empty result. */
TEST_F(Util, MissingCryptoResultIsAFailure) {
  testhost::RequestBuffer request;
  QEX::String encrypted;
  // Made while the facility still works, so the decrypt case below has genuine input and can fail
  // only for the missing result.
  ASSERT_EQ(encryptString(QEX::String("x"), encrypted, request.pointer()), 0);
  testhost::cryptoResultMissing = true;
  const struct {
    const char *name;
    int (*convert)(const QEX::String &, QEX::String &, char **);
    QEX::String input;
  } cases[] = {{"encryptString", encryptString, QEX::String("secret")},
               {"decryptString", decryptString, encrypted}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    strcpy(request.text, "SELECT something long");
    QEX::String out("kept");
    EXPECT_EQ(c.convert(c.input, out, request.pointer()), 8);
    EXPECT_EQ(request.str(), "099E@S");
    EXPECT_STREQ(out.data(), "kept");
  }
}

TEST_F(Util, RegistrationMakesTheEntryFindable) {
  cnt1entd();
  CNT1_Function entry = nullptr;
  ASSERT_EQ(ZABC_FindEntry("addsystem", "addsystem", &entry), ZABC_OK);
  // Cast to void * on both sides so that pointers to functions of different types can be compared.
  EXPECT_EQ(reinterpret_cast<void *>(entry), reinterpret_cast<void *>(&addsystem));
}

TEST_F(Util, BuildInformationHasItsLayout) {
  // Mirrors the data behind the untyped pointer: two 32-bit counts, then two pointers to arrays of
  // strings. Field order and widths must agree with what bqbld00 hands out.
  struct ValuesList {
    int32_t infoCount, commentCount;
    const char *const *info;
    const char *const *comments;
  };
  void *out = nullptr;
  bqbld00(&out);
  ASSERT_NE(out, nullptr);
  const ValuesList *list = static_cast<const ValuesList *>(out);
  ASSERT_EQ(list->infoCount, 18);
  ASSERT_EQ(list->commentCount, 7);
  for (int i = 0; i < 18; ++i) EXPECT_NE(list->info[i], nullptr) << i;
  // Each array has a null after its last entry, so a reader may go by the count or by the null.
  EXPECT_EQ(list->info[18], nullptr);
  EXPECT_EQ(list->comments[7], nullptr);
  EXPECT_EQ(strlen(list->info[0]), 11u) << "a date like \"Nov  6 2007\"";
  EXPECT_EQ(strlen(list->info[1]), 8u) << "a time like \"18:14:10\"";
  EXPECT_STREQ(list->info[15], "qex");
  EXPECT_EQ(strlen(list->info[14]), 2u);
  EXPECT_EQ(strlen(list->info[16]), 7u);
  // strspn gives the length of the leading run of digits; 7 out of 7 means that nothing else
  // occurs.
  EXPECT_EQ(strspn(list->info[16], "0123456789"), 7u);
  EXPECT_EQ(strlen(list->info[17]), 6u);
  EXPECT_EQ(strspn(list->info[17], "0123456789abcdef"), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->comments[i][0], '_') << list->comments[i];
}

TEST_F(Util, TraceLevelIsCachedUntilTheCounterMoves) {
  // Also moves the synchronisation words seen in earlier tests, so a level cached there is stale
  // and the first call below has to fetch it again.
  testhost::setTraceLevel(0x40);
  initAgentInfoStruct(); /* no record: nothing to do but trace */
  initAgentInfoStruct();
  EXPECT_EQ(testhost::syncCalls, 1) << "the second call used the cached level";
  ASSERT_GE(testhost::traces.size(), 4u);
  EXPECT_EQ(testhost::traces[0].kind, 0);
  EXPECT_EQ(testhost::traces[1].kind, 2);
}

}  // namespace
