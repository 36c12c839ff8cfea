/*
** test_hostgrammar.cpp - the checks every value passes before a command
** library sees it, and the grammar building blocks, in-process.
*/
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "commands/hostcommand.h"
#include "commands/hostgrammar.h"

using qexcliapp::Grammar;
using qexcliapp::TextProblem;

namespace {

TEST(TextProblem, AcceptsUtf8AndRefusesWhatXmlCannotCarry) {
  const struct {
    const char *name;
    // Some rows decode by plain arithmetic to something forbidden: c0 af to a slash, ed a0 80 to
    // U+D800, f4 90 80 80 to U+110000, one past the highest code point. The pair c2 85 is
    // well-formed and gives U+0085, so it is refused as a control character and not as bad UTF-8.
    std::string value;
    // Positions count bytes from 1: in "a\tb" the tab is at 2, and for the cut sequence the answer
    // names its lead byte e6 at 3, not the end of the text.
    const char *problem; /* part of the answer; empty: accepted */
  } cases[] = {
      {"ascii", "node-1.a_b", ""},
      {"two-byte", "caf\xc3\xa9", ""},
      {"three-byte", "\xe6\x97\xa5", ""},
      {"four-byte, highest", "\xf4\x8f\xbf\xbf", ""},
      {"empty", "", ""},
      {"tab", "a\tb", "control character (0x09 at position 2)"},
      {"escape", "\x1b[2J", "control character (0x1b at position 1)"},
      {"delete", "a\x7f", "control character (0x7f"},
      {"C1 control", "a\xc2\x85", "control character (U+0085"},
      {"lone continuation", "a\x80", "not valid UTF-8 (byte 0x80 at position 2)"},
      {"overlong slash", "\xc0\xaf", "not valid UTF-8"},
      {"overlong three-byte", "\xe0\x80\xaf", "not valid UTF-8"},
      {"surrogate", "\xed\xa0\x80", "not valid UTF-8"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "not valid UTF-8"},
      {"cut sequence", "ab\xe6\x97", "not valid UTF-8 (byte 0xe6 at position 3)"},
      {"invalid lead", "\xff", "not valid UTF-8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = TextProblem(c.value);
    // An accepted value is compared exactly, since a search for an empty part succeeds in any text
    // and would prove nothing.
    if (c.problem[0] == '\0') {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_NE(answer.find(c.problem), std::string::npos) << answer;
    }
  }
}

// Holds everything one reading leaves behind, so that two spellings of a line can be compared
// field by field.
struct Parsed {
  bool ok = false;
  bool help = false;
  std::string error, node;
  bool flag = false;
  std::vector<std::string> items;
};

// Builds a new grammar for each line, because one that has read a line refuses the next. The
// options are declared with pointers into p, so Parse itself fills node, flag and items.
Parsed ParseWords(const std::vector<std::string> &words) {
  Parsed p;
  Grammar grammar("demo");
  grammar.Single("-n,--node", "NODE", &p.node);
  grammar.Flag("--flag", &p.flag);
  grammar.Items("-p,--property", "ITEM", &p.items);
  p.ok = grammar.Parse(words, &p.help, &p.error);
  return p;
}

TEST(Grammar, MergesItemsInOrderAndReadsNamesInAnyCase) {
  // -p takes words up to the next option, so a=1 and b go in together, and the later -P appends
  // c=3 to the same list; a second -n would be refused as a repeat.
  Parsed p = ParseWords({"-p", "a=1", "b", "--NODE", "x", "-P", "c=3", "--Flag"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.node, "x");
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.items, (std::vector<std::string>{"a=1", "b", "c=3"}));

  // A closing -- with nothing behind it is accepted; the refusal rows further down show that a
  // word after it is not.
  Parsed ended = ParseWords({"-n", "x", "--"});
  EXPECT_TRUE(ended.ok) << ended.error;
  EXPECT_EQ(ended.node, "x");

  // Asking for help is a successful reading, so a caller has to look at help as well as at the
  // result.
  Parsed help = ParseWords({"-n", "x", "--HELP"});
  EXPECT_TRUE(help.ok);
  EXPECT_TRUE(help.help);
}

/* The option names as a user may type them in capitals: the letter of a
** short one, the name of a long one up to its '='. */
std::vector<std::string> Capitalised(const std::vector<std::string> &words) {
  std::vector<std::string> out;
  for (std::string word : words) {
    // Words without a leading dash, a lone dash and -- pass through unchanged, since a change of
    // case in a value would change what is read.
    if (word.size() > 1 && word[0] == '-' && word != "--") {
      // find gives npos when there is no '=', and min cuts that to the word's length. So --node=x
      // becomes --NODE=x, while -pa=1 becomes -Pa=1, as the a already belongs to the value.
      const size_t end = word[1] == '-' ? std::min(word.find('='), word.size()) : 2;
      for (size_t i = 1; i < end; i++) word[i] = static_cast<char>(std::toupper(word[i]));
    }
    out.push_back(word);
  }
  return out;
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

/* Lines whose option names are all in lower case are read without the
** case-blind match; spelt in capitals they must be read alike. */
TEST(Grammar, CapitalsInOptionNamesChangeNothing) {
  // Refused lines stand beside accepted ones because both ways of matching must agree on errors
  // too: -n x --node y is a repeat in either spelling.
  const std::vector<std::vector<std::string>> lines = {
      {"-n", "x", "-p", "a=1", "b", "--flag"},
      {"--node=x", "--property", "a=1", "-p", "b=2"},
      {"-nx", "-pa=1"},
      {"-n", "x", "--node", "y"},
      {"-n"},
      {"-n", "--flag", "y"},
      {"--flag=1"},
      {"-p", "a=1", "-n", "x", "stray"},
      {"-n", "x", "--help"},
      {"-n", "-N", "--flag"},
      {"-n", "x", "--", "y"},
  };
  for (const auto &line : lines) {
    std::string shown;
    for (const auto &w : line) shown += "[" + w + "]";
    SCOPED_TRACE(shown);
    const Parsed lower = ParseWords(line);
    const Parsed upper = ParseWords(Capitalised(line));
    EXPECT_EQ(lower.ok, upper.ok);
    EXPECT_EQ(lower.help, upper.help);
    /* A refusal may repeat a name as it was typed. */
    EXPECT_EQ(Lowered(lower.error), Lowered(upper.error));
    EXPECT_EQ(lower.error.empty(), upper.error.empty());
    EXPECT_EQ(lower.node, upper.node);
    EXPECT_EQ(lower.flag, upper.flag);
    EXPECT_EQ(lower.items, upper.items);
  }
}

TEST(Grammar, ANameDeclaredWithACapitalIsStillMatchedInAnyCase) {
  // Here the capital is in the declaration, so lowering the typed word alone would not do: -x has
  // to find -X, and --extra has to find --Extra.
  for (const char *typed : {"-X", "-x", "--EXTRA", "--extra"}) {
    SCOPED_TRACE(typed);
    std::string value, error;
    bool help = false;
    Grammar grammar("demo");
    grammar.Single("-X,--Extra", "VALUE", &value);
    ASSERT_TRUE(grammar.Parse({typed, "v"}, &help, &error)) << error;
    EXPECT_EQ(value, "v");
  }
}

TEST(Grammar, ReadsOneLineOnly) {
  std::string node, error;
  bool help = false;
  Grammar grammar("demo");
  grammar.Single("-n,--node", "NODE", &node);
  ASSERT_TRUE(grammar.Parse({"-n", "x"}, &help, &error)) << error;
  // The second reading is refused before it stores anything, which is why node still holds x and
  // not y.
  EXPECT_FALSE(grammar.Parse({"-n", "y"}, &help, &error));
  EXPECT_NE(error.find("read twice"), std::string::npos) << error;
  EXPECT_EQ(node, "x");
}

/* Given answers for every name an option was declared with, however the
** line spelt it; a name the grammar does not have was never given. */
TEST(Grammar, GivenKnowsEachDeclaredNameInAnyCaseTyped) {
  const struct {
    // The value may be a word of its own, attached as in -Nx or behind an equals sign as in
    // --NODE=x; all three count as giving the node.
    std::vector<std::string> words;
    bool node, flag, items;
  } cases[] = {
      {{}, false, false, false},
      {{"-n", "x"}, true, false, false},
      {{"--NODE=x", "--FLAG"}, true, true, false},
      {{"-Nx", "-P", "a=1"}, true, false, true},
      {{"--flag", "--property", "a=1", "b=2"}, false, true, true},
  };
  for (const auto &c : cases) {
    std::string line;
    for (const auto &w : c.words) line += "[" + w + "]";
    SCOPED_TRACE(line);
    std::string node;
    bool flag = false, help = false;
    std::vector<std::string> items;
    std::string error;
    Grammar grammar("demo");
    grammar.Single("-n,--node", "NODE", &node);
    grammar.Flag("--flag", &flag);
    grammar.Items("-p,--property", "ITEM", &items);
    ASSERT_TRUE(grammar.Parse(c.words, &help, &error)) << error;
    // Both names must answer alike whichever was typed: after --NODE=x, -n is given as well.
    EXPECT_EQ(grammar.Given("-n"), c.node);
    EXPECT_EQ(grammar.Given("--node"), c.node);
    EXPECT_EQ(grammar.Given("--flag"), c.flag);
    EXPECT_EQ(grammar.Given("-p"), c.items);
    EXPECT_EQ(grammar.Given("--property"), c.items);
    EXPECT_FALSE(grammar.Given("--nope"));
  }
}

TEST(Grammar, RefusalsNameTheirWordAndPointAtHelp) {
  const struct {
    const char *name;
    std::vector<std::string> words;
    // The refusal of a repeat shows both values, "x" and "y", whereas a word that looks like a
    // secret is cut behind its '=' and ends in three dots.
    const char *named;
  } cases[] = {
      {"stray word", {"-n", "x", "y"}, "unexpected word \"y\""},
      {"unknown option", {"--nod", "x"}, "unknown option --nod"},
      {"twice", {"-n", "x", "--node=y"}, "-n/--node given more than once (\"x\", \"y\")"},
      {"dash value", {"--node=-p"}, "begins with '-'"},
      {"dash item", {"-p", "-a=1"}, "the item -a=1 of -p/--property begins with '-'"},
      {"flag with value", {"--flag=1"}, "flag"},
      {"no value", {"-n"}, "--node"},
      {"option in place of a value", {"-n", "--flag", "y"}, "given to -n/--node begins with '-'"},
      {"option word after --", {"-n", "x", "--", "-p"}, "unexpected word \"-p\""},
      {"secret-looking stray word", {"-n", "x", "db.password=S1"}, "word \"db.password=...\""},
      {"secret-looking dash item", {"-p", "-db.password=S2"}, "item -db.password=... of"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = ParseWords(c.words);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find(c.named), std::string::npos) << p.error;
    EXPECT_EQ(p.error.rfind("demo: ", 0), 0u) << p.error;
    EXPECT_NE(p.error.find("; see qexcli demo --help"), std::string::npos) << p.error;
    // The two secret rows have values that begin with a capital S, and no other row has =S in its
    // words, so finding it would mean that a secret had got into the message.
    EXPECT_EQ(p.error.find("=S"), std::string::npos) << p.error;
  }
}

/* Standard input that cannot be read must not pass for an empty file: an
** empty item list would replace the stored configuration with nothing. */
TEST(ItemFile, UnreadableStandardInputIsRefused) {
  // Kept so that the real standard input can be put back, as the other tests in this process share
  // it.
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  // A directory can be opened for reading, but read(2) on it fails, which gives a descriptor that
  // is valid and yet unreadable.
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(dup2(directory, STDIN_FILENO), STDIN_FILENO);
  close(directory);
  std::vector<std::string> items;
  std::string error;
  const bool read = qexcliapp::ReadItemFile("-", &items, &error);
  // Put back before the result is looked at, so that standard input is right again whatever the
  // checks find.
  ASSERT_EQ(dup2(saved, STDIN_FILENO), STDIN_FILENO);
  close(saved);
  // A failed read can leave its error state in the C stream or in cin, and swapping the descriptor
  // does not reset it; a later reader would then fail at once.
  std::clearerr(stdin);
  std::cin.clear();
  EXPECT_FALSE(read);
  EXPECT_TRUE(items.empty());
  EXPECT_NE(error.find("standard input"), std::string::npos) << error;
}

TEST(ItemFile, ByteOrderMarkIsNoPartOfTheFirstItem) {
  // mkstemp writes the chosen name over the six X, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/itemfileXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The literal is split behind the mark because d and b are hex digits and would be drawn into
  // the \xBF escape. The carriage return and the whole # line must not reach the items either.
  const std::string content = "\xEF\xBB\xBF" "db.user=admin\r\n# note\nsect.key=\xEF\xBB\xBFv\n";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  std::vector<std::string> items;
  std::string error;
  const bool read = qexcliapp::ReadItemFile(path, &items, &error);
  // Removed before the ASSERT, which could leave the test and with it the file behind.
  unlink(path);
  ASSERT_TRUE(read) << error;
  /* Only the mark that opens the file is dropped. */
  EXPECT_EQ(items, (std::vector<std::string>{"db.user=admin", "sect.key=\xEF\xBB\xBFv"}));
}

TEST(CommandList, EveryCommandIsFoundByItsNameAndListed) {
  const std::string list = qexcliapp::CommandListHelp();
  // With an empty list the loop would check nothing and the test would still pass.
  ASSERT_FALSE(qexcliapp::Commands().empty());
  for (const qexcliapp::HostCommand *command : qexcliapp::Commands()) {
    SCOPED_TRACE(command->Name());
    // Compares pointers, so of two commands sharing a name one would fail here.
    EXPECT_EQ(qexcliapp::FindCommand(command->Name()), command);
    // The spaces around the name keep it from being found inside a longer one.
    EXPECT_NE(list.find(std::string("  ") + command->Name() + " "), std::string::npos) << list;
    EXPECT_NE(command->Help().find(std::string("qexcli [host options] ") + command->Name()),
              std::string::npos);
  }
  EXPECT_EQ(qexcliapp::FindCommand("frobsystem"), nullptr);
}

/* A type holding '@' would garble every message code that names it, so
** each command with -t refuses it before anything is sent; a node is the
** server's name and is taken as it is. */
TEST(CommandList, ATypeHoldingTheMessageCodeSeparatorIsRefused) {
  const struct {
    const char *command;
    std::vector<std::string> words;
    // The position counts from 1 and is that of the first '@', so a@@b gives 2.
    const char *refusal; /* null: the words fit */
  } cases[] = {
      {"addsystem", {"-n", "node1", "-t", "a@b"}, "contains '@' (at position 2)"},
      {"addsystem", {"-n", "node1", "--type=@"}, "contains '@' (at position 1)"},
      {"showconfig", {"-n", "node1", "-t", "ab@"}, "contains '@' (at position 3)"},
      {"removesystem", {"-n", "node1", "-t", "a@@b", "-y"}, "contains '@' (at position 2)"},
      {"addsystem", {"-n", "no@de", "-t", "ab"}, nullptr},
      {"showconfig", {"-n", "node1", "-t", "ab"}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.words.back());
    const qexcliapp::HostCommand *command = qexcliapp::FindCommand(c.command);
    ASSERT_NE(command, nullptr);
    qexcliapp::ParsedCommand parsed;
    std::string error;
    const bool fits = command->Parse(c.words, &parsed, &error);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(fits) << error;
      continue;
    }
    EXPECT_FALSE(fits);
    EXPECT_NE(error.find(std::string("the TYPE given to -t/--type ") + c.refusal),
              std::string::npos)
        << error;
    EXPECT_NE(error.find(std::string("see qexcli ") + c.command + " --help"), std::string::npos)
        << error;
  }
}

/* A fingerprint's alphabet holds '-' and '_', so one may begin with '-'. */
TEST(CommandList, LoginTakesAFingerprintBeginningWithADash) {
  const qexcliapp::HostCommand *login = qexcliapp::FindCommand("login");
  ASSERT_NE(login, nullptr);
  for (const std::string fingerprint : {"-Wc9oZ1uTq3m8yP2vB7kXA", "_Wc9oZ1uTq3m8yP2vB7kXA",
                                        "Wc9oZ1uTq3m8yP2vB7kX-A"}) {
    SCOPED_TRACE(fingerprint);
    qexcliapp::ParsedCommand parsed;
    std::string error;
    // The grammar rows above refuse a value that begins with '-', so --accept-key needs its own
    // way of taking the next word, even with a dash in front.
    ASSERT_TRUE(login->Parse({"--accept-key", fingerprint}, &parsed, &error)) << error;
    // The fingerprint's capitals must survive, although option names are read in any case.
    EXPECT_EQ(parsed.words, (std::vector<std::string>{"--accept-key", fingerprint}));
  }
}

TEST(CommandList, AddsystemHandsTheLibraryCanonicalWords) {
  const qexcliapp::HostCommand *addsystem = qexcliapp::FindCommand("addsystem");
  ASSERT_NE(addsystem, nullptr);
  qexcliapp::ParsedCommand parsed;
  std::string error;
  // Order, case, long names and the attached value in -nnode1 all differ from the canonical form
  // on purpose.
  ASSERT_TRUE(addsystem->Parse({"-p", "a.b=1", "--TYPE=ab", "-nnode1", "--property", "c.d=2", "e.f"},
                               &parsed, &error))
      << error;
  // Node first, then type, then a single -p with the items of both options in the order typed.
  EXPECT_EQ(parsed.words, (std::vector<std::string>{"-n", "node1", "-t", "ab", "-p", "a.b=1",
                                                    "c.d=2", "e.f"}));
  EXPECT_EQ(parsed.items, (std::vector<std::string>{"a.b=1", "c.d=2", "e.f"}));

  /* The secret check splits items with the library's own rule. */
  void *self = dlopen(nullptr, RTLD_NOW);
  // A null name gives a handle for the running program, so the library's functions are looked for
  // in the test binary itself.
  ASSERT_NE(self, nullptr);
  const qexcliapp::LibraryFunctions library = qexcliapp::FindLibraryFunctions(self);
  ASSERT_NE(library.itemRule, nullptr);
  EXPECT_FALSE(addsystem->CarriesClearSecret(parsed, library));
  qexcliapp::ParsedCommand secret;
  // The word password counts by its place in the key: before the dot, as here, the value is
  // reported as clear, while the value of db.Password below is one that gets encrypted.
  ASSERT_TRUE(addsystem->Parse({"-n", "x", "-t", "ab", "-p", "password.user=s"}, &secret, &error));
  EXPECT_TRUE(addsystem->CarriesClearSecret(secret, library));
  qexcliapp::ParsedCommand encrypted;
  // An item such as ==db..password==s shows why the library's rule is needed: a plain cut at the
  // first '=' would find an empty key in it.
  ASSERT_TRUE(addsystem->Parse({"-n", "x", "-t", "ab", "-p", "db.Password=s", "db.password",
                                "==db..password==s"},
                               &encrypted, &error));
  EXPECT_FALSE(addsystem->CarriesClearSecret(encrypted, library))
      << "encrypted values and bare keys are no secret";
  /* Without the rule the host cannot tell what the library encrypts. */
  EXPECT_TRUE(addsystem->CarriesClearSecret(encrypted, qexcliapp::LibraryFunctions()));
  qexcliapp::ParsedCommand community;
  // This item is tried under two types, and the answer changes: it is no clear secret for rk but
  // is one for ab, so the type has to be part of the decision.
  ASSERT_TRUE(addsystem->Parse({"-n", "x", "-t", "rk", "-p", "snmp.snmp_community=c"}, &community,
                               &error));
  EXPECT_FALSE(addsystem->CarriesClearSecret(community, library));
  qexcliapp::ParsedCommand otherType;
  ASSERT_TRUE(addsystem->Parse({"-n", "x", "-t", "ab", "-p", "snmp.snmp_community=c"}, &otherType,
                               &error));
  EXPECT_TRUE(addsystem->CarriesClearSecret(otherType, library));
}

}  // namespace
