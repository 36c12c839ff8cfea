/*
** cmdaddsystem.cpp - the host's side of "addsystem": its grammar and help,
** the canonical words its library reads, and the names of its outcomes.
*/
#include "commands/cmdaddsystem.h"

#include <string>
#include <vector>

#include "hostexit.h"
#include "commands/hostgrammar.h"
#include "run/hostworkers.h"
#include "trc1.h"

namespace qexcliapp {
namespace {

constexpr const char *NAME = "addsystem";
constexpr const char *LIBRARY_FILE = "libaddsystem.so.1";

constexpr const char *ACTION_DEPLOYED = "deployed";
constexpr const char *ACTION_RECONFIGURED = "reconfigured";
constexpr const char *ACTION_UNCHANGED = "unchanged";

/* The server's answer to a configuration equal to the stored one. */
constexpr const char *UNCHANGED_ANSWER_ID = "DPL1040I";

constexpr const char *HELP_TEXT =
    "Usage: qexcli [host options] addsystem -n NODE -t TYPE [-p ITEM...]...\n"
    "                                     [--property-file FILE] [--dry-run]\n"
    "       qexcli [host options] addsystem --nodes-from FILE -t TYPE [...]\n"
    "\n"
    "Adds a managed system of product type TYPE to NODE: deploys its agent and\n"
    "configures it.  When the agent is already on the node, the command\n"
    "reconfigures it instead: the stored configuration is replaced by the one\n"
    "given (entries not given again are gone).  When the configuration given\n"
    "equals the stored one, nothing is written and the run says the agent was\n"
    "unchanged.\n"
    "\n"
    "Options (names in any case):\n"
    "  -n, --node NODE           the node to add the system to (once)\n"
    "  -t, --type TYPE           the product type of the agent, such as ab (once)\n"
    "  -p, --property ITEM...    configuration items; repeatable, each takes one or\n"
    "                            more items, all kept in the order typed\n"
    "  --property-file FILE      items one a line, after those of -p; blank lines\n"
    "                            and lines starting with # are skipped; - reads\n"
    "                            standard input.  Secrets given this way never\n"
    "                            appear in the process list.\n"
    "  --dry-run                 the whole run as a plan: the server answers every\n"
    "                            request as it would, keeps nothing, and the plan\n"
    "                            is shown per node (deploy with its entries,\n"
    "                            reconfigure with + added, ~ changed, - dropped\n"
    "                            entries, unchanged, or refused with the exit code\n"
    "                            the run would give); secrets never in clear\n"
    "  --nodes-from FILE         in place of -n: run the command for each node of\n"
    "                            FILE, one a line (blank lines and lines starting\n"
    "                            with # skipped; - reads standard input), one after\n"
    "                            the other in this one process, going on after a\n"
    "                            node fails.  One result line per node (node,\n"
    "                            outcome, message id, message, separated by tabs),\n"
    "                            or one JSON document per node with --output json;\n"
    "                            then a summary.  On a terminal, a progress line\n"
    "                            on standard error.\n"
    "  --parallel N              with --nodes-from: up to N nodes at once (1 to 64),\n"
    "                            each in a worker process of its own that shares\n"
    "                            the one session (never logging in itself); the\n"
    "                            results, the summary and the exit code are those\n"
    "                            of the same list run one after the other.  Only\n"
    "                            with a network server: the embedded server takes\n"
    "                            one writer at a time.  1 (the default) runs the\n"
    "                            nodes one after the other in this process.\n"
    "  -h, --help                this text\n"
    "\n"
    "Items:\n"
    "  INSTANCE=NAME             the instance name of the configuration\n"
    "  SECTION.NAME=VALUE        an entry of a section of the configuration\n"
    "  For the Zarn agent types za and zm, only these three:\n"
    "  ZA.CONFIG=TEXT            the agent's configuration (required)\n"
    "  ZA.SCRIPT=TEXT            its start script\n"
    "  ZA.RESTART=Y|N            whether the agent restarts after configuration\n"
    "  An item splits at its first '=' after the key: the value is everything\n"
    "  after that one '=' (db.password==Pw=1 stores =Pw=1).  An item must not\n"
    "  begin with '-', and must have a key without white space; a line of\n"
    "  --property-file must hold '='.  Node, type and items must be UTF-8\n"
    "  text without control characters.\n"
    "\n"
    "Encrypted before they leave the program: the value of every entry whose\n"
    "NAME contains \"password\" (any case), and of snmp_community for type rk.\n"
    "The server stores them only in that form.  Other values that look secret\n"
    "are obscured in traces and in --show-request.\n"
    "\n"
    "Exit codes:\n"
    "  0   done (or, with --dry-run, no node would be refused)\n"
    "  1   the node or the type is missing, or a value is too long\n"
    "  2   the user does not hold the right add\n"
    "  6   the items were refused\n"
    "  7   the server refused the deploy (its messages are shown)\n"
    "  8   a host, response or encryption failure\n"
    "  9   the node, the type or the server's answer was refused\n"
    " 64   usage error: the command line does not fit this grammar, or an item\n"
    "      cannot be read (named by its place, never repeated)\n"
    " 66   the list of --nodes-from cannot be opened or read\n"
    " (the host's own codes are in qexcli --help)\n"
    "With --nodes-from: 0 when every node succeeded, else the code of the first\n"
    "node that failed (64 for a line that cannot be a node, 70 when the command\n"
    "could not run again, and the nodes after it are skipped).  With --parallel,\n"
    "the nodes after a session the server ended are skipped too, a node whose\n"
    "worker process died fails with 70, and one cut off by Ctrl-C with 130.\n"
    "\n"
    "Examples:\n"
    "  qexcli addsystem -n node1 -t ab -p INSTANCE=inst1 db.port=7757 db.user=admin\n"
    "  printf 'db.password=%s\\n' \"$PW\" | qexcli addsystem -n node1 -t ab \\\n"
    "      -p db.user=admin --property-file -\n"
    "  qexcli addsystem --nodes-from nodes.txt -t ab -p db.port=7757\n"
    "  qexcli addsystem --nodes-from nodes.txt --parallel 16 -t ab -p db.port=7757\n";

/* True when one item puts a value in the statement in clear that the
** trace hides: it looks secret and the library does not encrypt it.  The
** item is split by the library's own item rule, so that both judge the
** same entry; a library without one cannot say, and every item that looks
** secret counts. */
bool ItemCarriesClearSecret(const LibraryFunctions &library, const std::string &item,
                            const std::string &type) {
  ItemParts parts;
  if (!SplitItem(library, item, &parts)) return TRC1_LooksSecret(item.c_str()) != 0;
  if (!parts.hasValue) return false;
  if (TRC1_LooksSecret(parts.key.c_str()) == 0 && TRC1_LooksSecret(parts.value.c_str()) == 0) {
    return false;
  }
  const bool encrypted =
      parts.hasEntry && TRC1_IsEncryptedEntry(parts.entry.c_str(), type.c_str()) != 0;
  return !encrypted;
}

constexpr const char *ITEM_OPTION = "-p/--property";
constexpr const char *PARALLEL_OPTION = "--parallel";

/* The number of --parallel; false when it is none in range. */
bool ReadParallel(const std::string &text, int *count) {
  if (text.empty() || text.size() > 2 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int value = std::stoi(text);
  if (value < PARALLEL_MIN || value > PARALLEL_MAX) return false;
  *count = value;
  return true;
}

/* What makes an item one the library would misread; empty when none.  A
** file's line must hold the '=' that a -p item may leave out. */
std::string ItemProblem(const ItemParts &parts, bool fromFile) {
  if (!parts.hasKey) return "has no key";
  if (parts.key.find_first_of(" \t") != std::string::npos) return "has white space in its key";
  if (fromFile && !parts.hasSeparator) return "has no '=' between key and value";
  return std::string();
}

class Addsystem : public HostCommand {
 public:
  const char *Name() const override { return NAME; }
  const char *LibraryFile() const override { return LIBRARY_FILE; }
  const char *Summary() const override {
    return "add a managed system (an agent of a product type) to a node, or reconfigure it";
  }
  std::string Help() const override { return HELP_TEXT; }
  Right NeededRight(const ParsedCommand &) const override { return RIGHT_ADD; }
  bool HasDryRun() const override { return true; }
  /* "Deploying ..." and "... added to the node and configured". */
  std::vector<std::string> PlanHides() const override { return {"QEXA010I", "QEXA006I"}; }

  bool CarriesClearSecret(const ParsedCommand &parsed,
                          const LibraryFunctions &library) const override {
    const std::string type = FieldOf(parsed, "type");
    for (const auto &item : parsed.items) {
      if (ItemCarriesClearSecret(library, item, type)) return true;
    }
    return false;
  }

  /* The message names the item's place, never the item: it may be a secret. */
  int CheckItems(const ParsedCommand &parsed, const LibraryFunctions &library,
                 std::string *error) const override {
    for (size_t i = 0; i < parsed.items.size(); i++) {
      const ItemPlace place = i < parsed.itemPlaces.size()
                                  ? parsed.itemPlaces[i]
                                  : ItemPlace{"item " + std::to_string(i + 1), false};
      ItemParts parts;
      if (!SplitItem(library, parsed.items[i], &parts)) {
        *error = Grammar(NAME).Refusal(place.text +
                                       " cannot be judged: the command library "
                                       "gives no item rule (" +
                                       QEX_ITEM_RULE_FUNCTION + ")");
        return EXIT_USAGE;
      }
      const std::string problem = ItemProblem(parts, place.fromFile);
      if (!problem.empty()) {
        *error = Grammar(NAME).Refusal(place.text + " " + problem + ": nothing was sent");
        return EXIT_USAGE;
      }
    }
    return EXIT_DONE;
  }

  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    /* Present in the JSON object even when the words are refused. */
    out->fields = {{FIELD_NODE, ""}, {"type", ""}};
    Grammar grammar(NAME);
    std::string node, type, propertyFile, parallel;
    std::vector<std::string> items;
    grammar.Single("-n,--node", "NODE", &node);
    grammar.Single("-t,--type", "TYPE", &type);
    grammar.Items("-p,--property", "ITEM", &items);
    grammar.Path("--property-file", "FILE", &propertyFile);
    grammar.Path("--nodes-from", "FILE", &out->nodeList);
    grammar.Single(PARALLEL_OPTION, "N", &parallel);
    grammar.Flag("--dry-run", &out->dryRun);
    const bool fits = grammar.Parse(words, &out->helpAsked, error);
    out->hostWords = grammar.HostWords();
    if (!fits) return false;
    if (out->helpAsked) return true;
    const std::string typeProblem = ProductTypeProblem(type);
    if (!typeProblem.empty()) {
      *error = grammar.Refusal(typeProblem);
      return false;
    }
    out->nodeListGiven = grammar.Given("--nodes-from");
    if (out->nodeListGiven && grammar.Given("--node")) {
      *error = grammar.Refusal("-n/--node and --nodes-from exclude each other: give one node, "
                               "or a file of nodes");
      return false;
    }
    if (out->nodeListGiven && out->nodeList == STANDARD_INPUT &&
        grammar.Given("--property-file") && propertyFile == STANDARD_INPUT) {
      *error = grammar.Refusal("--nodes-from and --property-file cannot both read standard input");
      return false;
    }
    if (grammar.Given(PARALLEL_OPTION)) {
      if (!out->nodeListGiven) {
        *error = grammar.Refusal(
            "--parallel needs --nodes-from: it runs the nodes of a list at "
            "once");
        return false;
      }
      if (!ReadParallel(parallel, &out->parallel)) {
        *error = grammar.Refusal("--parallel takes a number of nodes at once from " +
                                 std::to_string(PARALLEL_MIN) + " to " +
                                 std::to_string(PARALLEL_MAX) + ", not \"" + parallel + "\"");
        return false;
      }
    }
    /* Read in ReadInput, once the host has taken what it reads first. */
    out->inputFileGiven = grammar.Given("--property-file");
    out->inputFile = propertyFile;

    if (grammar.Given("--node")) out->words.insert(out->words.end(), {"-n", node});
    if (grammar.Given("--type")) out->words.insert(out->words.end(), {"-t", type});
    std::vector<ItemPlace> places;
    for (size_t i = 0; i < items.size(); i++) {
      places.push_back(ItemPlace{"item " + std::to_string(i + 1) + " of " + ITEM_OPTION, false});
    }
    AddItems(items, places, out);
    out->fields = {{FIELD_NODE, node}, {"type", type}};
    return true;
  }

  bool ReadInput(ParsedCommand *parsed, std::string *error) const override {
    if (!parsed->inputFileGiven) return true;
    std::vector<std::string> items, lines;
    std::string fileError;
    if (!ReadItemFile(parsed->inputFile, &items, &fileError, &lines)) {
      *error = Grammar(NAME).Refusal(fileError);
      return false;
    }
    parsed->inputFileGiven = false;
    std::vector<ItemPlace> places;
    for (const std::string &line : lines) places.push_back(ItemPlace{line, true});
    AddItems(items, places, parsed);
    return true;
  }

  bool ForNode(const ParsedCommand &list, const std::string &node, ParsedCommand *one,
               std::string *error) const override {
    /* The node is checked as if it were given to -n. */
    Grammar grammar(NAME);
    std::string checked;
    bool helpAsked = false;
    grammar.Single("-n,--node", "NODE", &checked);
    if (!grammar.Parse({"--node=" + node}, &helpAsked, error)) return false;
    *one = list;
    one->nodeListGiven = false;
    one->parallel = 1;
    one->nodeList.clear();
    one->words.insert(one->words.begin(), {"-n", checked});
    for (auto &field : one->fields) {
      if (field.first == FIELD_NODE) field.second = checked;
    }
    return true;
  }

  std::string Action(const ParsedCommand &parsed, const RunFacts &facts) const override {
    (void)parsed;
    if (facts.exitCode == EXIT_DONE) {
      if (facts.dryRun) return ACTION_DRY_RUN;
      if (Unchanged(facts)) return ACTION_UNCHANGED;
      return Reconfigured(facts) ? ACTION_RECONFIGURED : ACTION_DEPLOYED;
    }
    return FailureAction(facts.exitCode);
  }

  /* The library's success text would say the system was added. */
  bool ShowsFinalMessage(const ParsedCommand &, const RunFacts &facts) const override {
    return !Unchanged(facts);
  }

  std::string Epilogue(const ParsedCommand &parsed, const RunFacts &facts) const override {
    if (facts.exitCode != EXIT_DONE || facts.dryRun) return std::string();
    if (Unchanged(facts)) {
      return "The agent of product type " + FieldOf(parsed, "type") + " on node " +
             FieldOf(parsed, FIELD_NODE) +
             " was unchanged: the stored configuration equals the one given; nothing was "
             "written.";
    }
    if (!Reconfigured(facts)) return std::string();
    return "The agent of product type " + FieldOf(parsed, "type") + " was already on node " +
           FieldOf(parsed, FIELD_NODE) +
           ": it was reconfigured, and its stored configuration was replaced by the one given.";
  }

 private:
  static bool Reconfigured(const RunFacts &facts) {
    return facts.lastRequest == RequestKind::RECONFIGURE;
  }
  /* A deploy (Zarn agents) or a reconfiguration the server found equal. */
  static bool Unchanged(const RunFacts &facts) {
    return !facts.dryRun && facts.deployAnswerId == UNCHANGED_ANSWER_ID &&
           (facts.lastRequest == RequestKind::DEPLOY ||
            facts.lastRequest == RequestKind::RECONFIGURE);
  }

  /* The items close the canonical words: after those of -p, the file's. */
  static void AddItems(const std::vector<std::string> &items, const std::vector<ItemPlace> &places,
                       ParsedCommand *out) {
    if (items.empty()) return;
    if (out->items.empty()) out->words.push_back("-p");
    out->words.insert(out->words.end(), items.begin(), items.end());
    out->items.insert(out->items.end(), items.begin(), items.end());
    out->itemPlaces.insert(out->itemPlaces.end(), places.begin(), places.end());
  }
};

}  // namespace

const HostCommand &AddsystemCommand() {
  static const Addsystem command;
  return command;
}

}  // namespace qexcliapp
