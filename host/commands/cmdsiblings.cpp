/*
** cmdsiblings.cpp - the host's side of the sibling commands listsystems,
** showconfig and removesystem: their grammars and help, the canonical words
** their libraries read, and the names of their outcomes.
*/
#include "commands/cmdsiblings.h"

#include <algorithm>

#include <string>
#include <vector>

#include "hostexit.h"
#include "commands/hostgrammar.h"

namespace qexcliapp {
namespace {

// Describes three commands to the host as stateless objects, one per command, whose lines all go
// through the shared ParseSibling. It checks the user's words against a grammar and rewrites them
// in a fixed canonical form in ParsedCommand. Where the right needed, clear answers or a question
// to the user depend on the line, the methods look for flags in those canonical words, so Parse
// must have filled them first. The removal alone rewrites its words again, to turn a dry run into
// a confirmed run. Once a run ends, its exit code becomes an action word.
constexpr const char *CATALOG = "tovsiblingErr.xml";


/* The library words of the flags the host passes on. */
constexpr const char *WORD_REVEAL = "--reveal";
// Does double duty: the user's own consent, and the consent a dry run is given so that the library
// does not stop to ask.
constexpr const char *WORD_YES = "--yes";
constexpr const char *WORD_DRY_RUN = "--dry-run";
/* What the library says once it removed a system. */
constexpr const char *REMOVED_MESSAGE = "QEXS026I";

// Carries on the list of exit codes that each command's own help text leaves at 2, so it has to
// follow that text directly.
constexpr const char *EXIT_CODES_HELP =
    "  7   the server refused the request (its messages are shown)\n"
    "  8   a host, response or decryption failure\n"
    "  9   the node, the type, the system or the server's answer was refused\n";

// Continues the entry for code 9, so it must come straight after EXIT_CODES_HELP; only the help of
// removesystem has it.
constexpr const char *NOT_CONFIRMED_HELP =
    "      (also: the removal was not confirmed, answered n or input ended)\n";

constexpr const char *USAGE_EXIT_HELP =
    " 64   usage error: the command line does not fit this grammar\n"
    " (the host's own codes are in qexcli --help)\n";

constexpr const char *LIST_HELP =
    "Usage: qexcli [host options] listsystems -n NODE\n"
    "\n"
    "Lists the managed systems of NODE: its operating-system agent first, then\n"
    "every system managed through it, each with its product type, whether it is\n"
    "online, its version, its host and the operating-system agent of that host.\n"
    "With the host option --output json the list is the items of the run's JSON\n"
    "document (name, type, online, version, host, osAgent).\n"
    "\n"
    "Options (names in any case):\n"
    "  -n, --node NODE           the node (once)\n"
    "  -h, --help                this text\n"
    "\n"
    "Exit codes:\n"
    "  0   listed\n"
    "  1   the node is missing or too long\n"
    "  2   the user does not hold the right read\n";

constexpr const char *SHOW_HELP =
    "Usage: qexcli [host options] showconfig -n NODE -t TYPE [--reveal]\n"
    "\n"
    "Shows the stored configuration of the managed system of product type TYPE\n"
    "on NODE: one row per entry, with its instance and section.  A Zarn agent\n"
    "(za, zm) shows its three settings ZA CONFIG, SCRIPT and RESTART.  Values\n"
    "stored encrypted are shown as (encrypted).\n"
    "\n"
    "Options (names in any case):\n"
    "  -n, --node NODE           the node (once)\n"
    "  -t, --type TYPE           the product type, such as ab (once)\n"
    "  --reveal                  show encrypted values in clear: the server opens\n"
    "                            them for a user with the right reveal, over TLS or\n"
    "                            on loopback only; one it cannot open stays hidden\n"
    "                            and the command ends with exit code 8\n"
    "  -h, --help                this text\n"
    "\n"
    "Exit codes:\n"
    "  0   shown\n"
    "  1   the node or the type is missing, or a value is too long\n"
    "  2   the user does not hold the right read (with --reveal: reveal)\n";

constexpr const char *REMOVE_HELP =
    "Usage: qexcli [host options] removesystem -n NODE -t TYPE [-y|--yes] [--dry-run]\n"
    "\n"
    "Removes the managed system of product type TYPE from NODE: the server\n"
    "uninstalls its agent and drops its stored configuration.  The command says\n"
    "which system it found and whether it is online, and asks before removing\n"
    "it; it asks only on a terminal.  Operating-system agents (WS, YP, GN)\n"
    "cannot be removed this way.\n"
    "\n"
    "Options (names in any case):\n"
    "  -n, --node NODE           the node (once)\n"
    "  -t, --type TYPE           the product type, such as ab (once)\n"
    "  -y, --yes                 remove without asking\n"
    "  --dry-run                 the removal as a plan: the server answers as it\n"
    "                            would, keeps nothing, and the system it would\n"
    "                            remove is shown with its number of stored entries\n"
    "  -h, --help                this text\n"
    "\n"
    "Exit codes:\n"
    "  0   removed (or, with --dry-run, the removal would be done)\n"
    "  1   the node or the type is missing or too long, or no terminal to ask\n"
    "      on and no --yes\n"
    "  2   the user does not hold the right add (also for --dry-run)\n";

std::string ActionOf(int exitCode, const char *done) {
  return exitCode == EXIT_DONE ? done : FailureAction(exitCode);
}

/* The grammar every sibling command shares: -n, and -t unless told not to;
** flags add to it.  The canonical words are -n, -t and the flags given. */
struct Flag {
  // Spellings in the grammar's form, separated by commas; word is the single one passed on, so -y
  // and --yes both end as --yes.
  const char *names;
  const char *word;
  bool given = false;
};

// Parses first, then builds the words afresh from what was found, so the spelling and order typed
// do not matter: showconfig --reveal --type ab -n node1 gives -n node1 -t ab --reveal. A missing
// node or type is not refused here; its option is just left out of the words. On false, *error
// holds the refusal.
bool ParseSibling(const char *command, bool withType, std::vector<Flag> *flags,
                  const std::vector<std::string> &words, ParsedCommand *out, std::string *error) {
  Grammar grammar(command);
  std::string node, type;
  grammar.Single("-n,--node", "NODE", &node);
  if (withType) grammar.Single("-t,--type", "TYPE", &type);
  // By reference, since the grammar keeps the address of given and writes to it in Parse; a copy
  // would lose the answer, and the vector must not grow before then.
  for (Flag &flag : *flags) grammar.Flag(flag.names, &flag.given);
  const bool fits = grammar.Parse(words, &out->helpAsked, error);
  // Taken before the result is looked at, so the caller gets the host options found even when the
  // line is refused or asks for help.
  out->hostWords = grammar.HostWords();
  if (!fits) return false;
  if (out->helpAsked) return true;
  // Without -t the type is empty and passes, so listsystems needs no case of its own.
  const std::string typeProblem = ProductTypeProblem(type);
  if (!typeProblem.empty()) {
    *error = grammar.Refusal(typeProblem);
    return false;
  }
  // Given is asked, not node.empty(), so that an option left out stays distinct from one given an
  // empty value. It goes by declared name, and --node also covers a typed -n.
  if (grammar.Given("--node")) out->words.insert(out->words.end(), {"-n", node});
  if (withType && grammar.Given("--type")) out->words.insert(out->words.end(), {"-t", type});
  for (const Flag &flag : *flags) {
    if (flag.given) out->words.push_back(flag.word);
  }
  // Unlike the words, the fields name the node even when it was not given, with an empty value.
  out->fields = {{"node", node}};
  if (withType) out->fields.push_back({"type", type});
  return true;
}

/* Whether the canonical words hold this flag. */
bool HasWord(const ParsedCommand &parsed, const char *word) {
  // Compares values as well as flags, but the grammar refuses a node or type that begins with '-',
  // so a match can only be a flag.
  for (const std::string &w : parsed.words) {
    if (w == word) return true;
  }
  return false;
}

class Sibling : public HostCommand {
 public:
  const char *Catalog() const override { return CATALOG; }
};

class Listsystems : public Sibling {
 public:
  const char *Name() const override { return "listsystems"; }
  const char *LibraryFile() const override { return "liblistsystems.so"; }
  const char *Summary() const override { return "list the managed systems of a node"; }
  std::string Help() const override {
    return std::string(LIST_HELP) + EXIT_CODES_HELP + USAGE_EXIT_HELP;
  }
  Right NeededRight(const ParsedCommand &) const override { return RIGHT_READ; }
  /* Two questions per system of the node: as many as the host allows. */
  int RoundTrips() const override { return ROUND_TRIPS_MAX; }
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    std::vector<Flag> none;
    return ParseSibling(Name(), false, &none, words, out, error);
  }
  std::string Action(const ParsedCommand &, const RunFacts &facts) const override {
    return ActionOf(facts.exitCode, "listed");
  }
};

class Showconfig : public Sibling {
 public:
  const char *Name() const override { return "showconfig"; }
  const char *LibraryFile() const override { return "libshowconfig.so"; }
  const char *Summary() const override {
    return "show the stored configuration of a managed system";
  }
  std::string Help() const override {
    return std::string(SHOW_HELP) + EXIT_CODES_HELP + USAGE_EXIT_HELP;
  }
  Right NeededRight(const ParsedCommand &parsed) const override {
    // Reveal asks for its own right in place of read, also when typed as --REVEAL, since the words
    // hold the canonical spelling.
    return HasWord(parsed, WORD_REVEAL) ? RIGHT_REVEAL : RIGHT_READ;
  }
  bool AnswersInClear(const ParsedCommand &parsed) const override {
    return HasWord(parsed, WORD_REVEAL);
  }
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    std::vector<Flag> flags = {{"--reveal", WORD_REVEAL}};
    return ParseSibling(Name(), true, &flags, words, out, error);
  }
  std::string Action(const ParsedCommand &, const RunFacts &facts) const override {
    return ActionOf(facts.exitCode, "shown");
  }
};

class Removesystem : public Sibling {
 public:
  const char *Name() const override { return "removesystem"; }
  const char *LibraryFile() const override { return "libremovesystem.so"; }
  const char *Summary() const override { return "remove a managed system from a node"; }
  std::string Help() const override {
    return std::string(REMOVE_HELP) + EXIT_CODES_HELP + NOT_CONFIRMED_HELP + USAGE_EXIT_HELP;
  }
  /* A dry run too: it says what would be removed, which needs the right. */
  Right NeededRight(const ParsedCommand &) const override { return RIGHT_ADD; }
  /* A dry run is the library's real run, confirmed, with every request
  ** sent as a plan: the library never sees the word. */
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    // The order counts: the lines below read --yes as flags[0] and --dry-run as flags[1].
    std::vector<Flag> flags = {{"-y,--yes", WORD_YES}, {"--dry-run", WORD_DRY_RUN}};
    if (!ParseSibling(Name(), true, &flags, words, out, error)) return false;
    out->dryRun = flags[1].given;
    if (out->dryRun) {
      out->words.erase(std::remove(out->words.begin(), out->words.end(), WORD_DRY_RUN),
                       out->words.end());
      // The words -n node1 -t ab --dry-run have become -n node1 -t ab and now gain --yes; with -y
      // typed too, the word is already there and is not doubled.
      if (!flags[0].given) out->words.push_back(WORD_YES);
    }
    return true;
  }
  bool HasDryRun() const override { return true; }
  std::vector<std::string> PlanHides() const override { return {REMOVED_MESSAGE}; }
  // False for a dry run as well, because Parse put --yes among its words.
  bool MayAsk(const ParsedCommand &parsed) const override { return !HasWord(parsed, WORD_YES); }
  std::string Action(const ParsedCommand &parsed, const RunFacts &facts) const override {
    (void)parsed;
    // Only a dry run that succeeded gets this word; one that failed is named refused or failed
    // like a real run.
    if (facts.dryRun && facts.exitCode == EXIT_DONE) return ACTION_DRY_RUN;
    return ActionOf(facts.exitCode, "removed");
  }
};

}  // namespace

// Built on the first call and kept until the program ends, so its address can be stored, as
// Commands does.
const HostCommand &ListsystemsCommand() {
  static const Listsystems command;
  return command;
}

const HostCommand &ShowconfigCommand() {
  static const Showconfig command;
  return command;
}

const HostCommand &RemovesystemCommand() {
  static const Removesystem command;
  return command;
}

}  // namespace qexcliapp
