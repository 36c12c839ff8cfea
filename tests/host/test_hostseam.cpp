/*
** test_hostseam.cpp - the seam between the host's grammar and the command
** library: every command line of the table goes through the host's parse
** (host options anywhere on the line, then the command's grammar) and its
** canonical words through the library's own scanner; both must read the
** same node, type and items.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/hostcommand.h"
#include "hostexit.h"
#include "hostoptions.h"
#include "qexcliapi.h"

namespace {

/* What the host made of a line. */
struct HostRead {
  // Starts as success, so ReadLine has to set it only on the paths that refuse the line.
  int exitCode = qexcliapp::EXIT_DONE;
  std::string error; /* the command's usage message, when it refused */
  qexcliapp::HostOptions options;
  qexcliapp::ParsedCommand parsed;
};

// Takes the line by value because it adds the program name and hands out writable pointers into
// the words. The stages run in order: options before the command, the command's own grammar, then
// host options found among the command's words.
HostRead ReadLine(std::vector<std::string> line) {
  HostRead read;
  // Must come before the pointers are collected: inserting later could move the strings and leave
  // argv pointing at freed or shifted words.
  line.insert(line.begin(), "qexcli");
  std::vector<char *> argv;
  for (std::string &word : line) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(line.size());
  qexcliapp::ParseResult first = qexcliapp::ParseHostOptions(argc, argv.data(), &read.options);
  if (first.outcome != qexcliapp::ParseOutcome::RUN) {
    read.exitCode = first.exitCode;
    return read;
  }
  const qexcliapp::HostCommand *command = qexcliapp::FindCommand(read.options.command);
  // The host's parse can accept a command that has no entry here, as long as a library is named
  // for it, so a RUN outcome does not rule out null.
  if (command == nullptr) {
    read.exitCode = qexcliapp::EXIT_USAGE;
    return read;
  }
  // The result is kept instead of being acted on at once, because host options found on the line
  // are still to be read, and a refusal of one of those is returned first. The usage message stays
  // in read.error either way.
  const bool fits = command->Parse(read.options.commandWords, &read.parsed, &read.error);
  if (!read.parsed.hostWords.empty()) {
    // Writes into the same options the first parse filled, so host options on both sides of the
    // command add up. In the row with both, --output json comes from the first parse and
    // --show-request from this one.
    qexcliapp::ParseResult late = qexcliapp::ReadLateHostOptions(
        argc, argv.data(), read.parsed.hostWords, &read.options);
    if (late.outcome != qexcliapp::ParseOutcome::RUN) {
      read.exitCode = late.exitCode;
      return read;
    }
  }
  if (!fits) read.exitCode = qexcliapp::EXIT_USAGE;
  return read;
}

/* The library's scanner over the canonical words, as the entry gets them. */
std::vector<std::string> LibraryValues(const std::string &command,
                                       const std::vector<std::string> &words,
                                       const std::vector<std::string> &options) {
  // The program name and the command fill places 0 and 1, and the canonical words follow from
  // place 2.
  std::vector<const char *> argv{"qexcli", command.c_str()};
  for (const std::string &word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  std::vector<const char *> names;
  for (const std::string &option : options) names.push_back(option.c_str());
  // Null and zero make an empty range, so the copy and the free below are still valid if the call
  // leaves them as they are.
  const char **values = nullptr;
  int count = 0;
  // The closing null is in the vector but not in the count, hence the minus one.
  getCmdLineArgs(static_cast<int>(argv.size()) - 1, argv.data(), names.data(),
                 static_cast<int>(names.size()), &values, &count);
  // The values are copied into strings before the array is released. Only the array itself is
  // freed here, not the strings it points to.
  std::vector<std::string> collected(values, values + count);
  free(values);
  return collected;
}

/* The same through the scanner sibling commands use. */
std::vector<std::string> LibraryArrayValues(const std::string &command,
                                            const std::vector<std::string> &words,
                                            const std::vector<std::string> &options) {
  std::vector<const char *> argv{"qexcli", command.c_str()};
  for (const std::string &word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  QEX::Array<QEX::String> names, values;
  for (const std::string &option : options) names.append(QEX::String(option.c_str()));
  // Gets the same argv and option names as the other scanner, so any difference in the results
  // comes from the scanners themselves.
  getCmdLineArgsArray(static_cast<int>(argv.size()) - 1, argv.data(), &names, &values, false);
  std::vector<std::string> collected;
  for (unsigned i = 0; i < values.getSize(); i++) collected.push_back(values[i].data());
  return collected;
}

/* One value of an option as the library reads it: the first word after
** it; empty when the option is absent. */
std::string LibraryValue(const std::string &command, const std::vector<std::string> &words,
                         const std::vector<std::string> &options) {
  const std::vector<std::string> values = LibraryValues(command, words, options);
  // Every single-value lookup is also a check that both scanners agree. It has to be an EXPECT,
  // because googletest's ASSERT macros return without a value and would not compile in a function
  // that returns a string.
  EXPECT_EQ(values, LibraryArrayValues(command, words, options));
  return values.empty() ? std::string() : values.front();
}

// The two flags come last and default to false, so a row that expects neither can stop after its
// items. Node, type and items are compared only for accepted lines, which is why usage rows leave
// them empty.
struct Row {
  const char *name;
  std::vector<std::string> line;
  int exitCode;
  const char *error; /* part of the usage message; "" for none looked at */
  std::string node, type;
  std::vector<std::string> items;
  bool showRequests = false;
  bool json = false;
};

TEST(GrammarSeam, HostAndLibraryReadEveryLineAlike) {
  const int USAGE = qexcliapp::EXIT_USAGE;
  // An option that takes a value claims the next word even if it looks like a host option, so "-n
  // --show-request" fails over the node. Elsewhere a host option ends an open item list: in "-p
  // a.b=1 --show-request c.d=2" the last word is unexpected. The command's own options match in
  // any case, as -N and --TYPE=ab show, but --Show-Request is not taken as a host option.
  const std::vector<Row> rows = {
      {"plain", {"addsystem", "-n", "node1", "-t", "ab", "-p", "a.b=1"}, 0, "", "node1", "ab",
       {"a.b=1"}},
      {"host option first",
       {"--show-request", "addsystem", "-n", "node1", "-t", "ab"}, 0, "", "node1", "ab", {},
       true},
      {"host option between command options",
       {"addsystem", "-n", "node1", "--show-request", "-t", "ab"}, 0, "", "node1", "ab", {},
       true},
      {"host option with its value after the items",
       {"addsystem", "-p", "a.b=1", "c.d=2", "--output", "json", "-n", "node1", "-t", "ab"}, 0,
       "", "node1", "ab", {"a.b=1", "c.d=2"}, false, true},
      {"host option glued to its value, last",
       {"addsystem", "-n", "node1", "-t", "ab", "-p", "x.y=1", "--output=json"}, 0, "", "node1",
       "ab", {"x.y=1"}, false, true},
      {"host options on both sides",
       {"--output", "json", "addsystem", "-N", "node1", "--show-request", "--TYPE=ab", "-P",
        "x.y=1", "--max-round-trips", "3"},
       0, "", "node1", "ab", {"x.y=1"}, true, true},
      {"dry run after a host option",
       {"addsystem", "-n", "node1", "-t", "ab", "-p", "a.b=1", "--show-request", "--dry-run"}, 0,
       "", "node1", "ab", {"a.b=1"}, true},
      {"a host option ends the item list",
       {"addsystem", "-n", "node1", "-t", "ab", "-p", "a.b=1", "--show-request", "c.d=2"}, USAGE,
       "unexpected word \"c.d=2\"", "", "", {}},
      {"a glued host option ends the item list too",
       {"addsystem", "-p", "a.b=1", "--output=json", "c.d=2", "-n", "n", "-t", "ab"}, USAGE,
       "unexpected word \"c.d=2\"", "", "", {}},
      {"the word after -p is its item, even a host option's name",
       {"addsystem", "-n", "node1", "-t", "ab", "-p", "--server", "https://h:1"}, USAGE,
       "the item --server of -p/--property begins with '-'", "", "", {}},
      {"the word after -n is its value, even a host option's name",
       {"addsystem", "-n", "--show-request", "-t", "ab"}, USAGE,
       "the NODE given to -n/--node begins with '-'", "", "", {}},
      {"a file's name may be a host option's name",
       {"addsystem", "-n", "node1", "-t", "ab", "--property-file", "--show-request"}, 0, "",
       "node1", "ab", {}},
      {"after -- nothing is a host option",
       {"addsystem", "-n", "node1", "-t", "ab", "--", "--show-request"}, USAGE,
       "unexpected word \"--show-request\"", "", "", {}},
      {"a host option missing its value", {"addsystem", "-n", "node1", "-t", "ab", "--db"},
       USAGE, "the host option --db needs a value", "", "", {}},
      {"a bad host option value", {"addsystem", "-n", "node1", "--output", "xml", "-t", "ab"},
       USAGE, "", "", "", {}},
      {"a host option of another case is the command's, and unknown",
       {"addsystem", "-n", "node1", "-t", "ab", "--Show-Request"}, USAGE,
       "unknown option --Show-Request", "", "", {}},
      {"a sibling command", {"removesystem", "-n", "node1", "--yes", "--show-request", "-t", "ab"},
       0, "", "node1", "ab", {}, true},
      {"a sibling command's value",
       {"showconfig", "-t", "ab", "-n", "node1", "--output", "json", "--reveal"}, 0, "", "node1",
       "ab", {}, false, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const HostRead read = ReadLine(row.line);
    // A wrong exit code ends the whole test, not just this row, and prints the usage message to
    // show why.
    ASSERT_EQ(read.exitCode, row.exitCode) << read.error;
    // Searching for an empty string succeeds at position 0, so rows with "" pass whatever the
    // message says.
    EXPECT_NE(read.error.find(row.error), std::string::npos) << read.error;
    // A refused line has no reading to compare, so the library's scanners are not run on it.
    if (row.exitCode != 0) continue;
    EXPECT_EQ(read.options.showRequests, row.showRequests);
    EXPECT_EQ(read.options.output == qexcliapp::OutputFormat::JSON, row.json);
    EXPECT_EQ(qexcliapp::FieldOf(read.parsed, "node"), row.node);
    EXPECT_EQ(qexcliapp::FieldOf(read.parsed, "type"), row.type);
    EXPECT_EQ(read.parsed.items, row.items);
    /* The library reads the canonical words alike, and no host option is among them. */
    const std::string &command = read.options.command;
    const std::vector<std::string> &words = read.parsed.words;
    // The library is asked for the lower-case short and long names only, so the canonical words
    // must let it find a node typed as -N or a type typed as --TYPE=ab.
    EXPECT_EQ(LibraryValue(command, words, {"-n", "--node"}), row.node);
    EXPECT_EQ(LibraryValue(command, words, {"-t", "--type"}), row.type);
    // Items are compared as whole lists, in order, through both scanners. For "-p a.b=1 c.d=2"
    // each must return both items, although only the first follows -p directly.
    EXPECT_EQ(LibraryValues(command, words, {"-p", "--property"}), row.items);
    EXPECT_EQ(LibraryArrayValues(command, words, {"-p", "--property"}), row.items);
    for (const std::string &word : words) {
      // Searching backwards from position 0 can match only at the start of the word, which makes
      // this a test for a prefix. It holds for the --property-file row too, so a file named
      // --show-request must not appear as a word of its own.
      EXPECT_TRUE(word.rfind("--show", 0) != 0 && word.rfind("--output", 0) != 0 &&
                  word.rfind("--max", 0) != 0)
          << word;
    }
  }
}

}  // namespace
