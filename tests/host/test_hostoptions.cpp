/*
** test_hostoptions.cpp - the host's own options stop at the command name;
** everything after it belongs to the command, word for word.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/hostcommand.h"
#include "run/hostcycle.h"
#include "hostexit.h"
#include "commands/cmdoutside.h"
#include "hostoptions.h"

using qexcliapp::HostOptions;
using qexcliapp::ParseHostOptions;
using qexcliapp::ParseOutcome;

namespace {

/* Owns a writable argv built from words. */
struct Argv {
  // Each pointer aims into the buffer of a string held in words, so words must not be changed once
  // this constructor has run. An empty word still has a valid &word[0], its terminator, so ""
  // reaches the parser as an empty argument. A copied Argv would keep pointers into the object it
  // was copied from.
  explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
    for (auto &word : words) pointers.push_back(&word[0]);
    // The null closes the array as C's argv convention asks. argc() counts words, not pointers, so
    // the null stays outside the count.
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char **argv() { return pointers.data(); }
  std::vector<std::string> words;
  std::vector<char *> pointers;
};

// Runs the parser over a temporary argv and throws away whatever it prints, so usage text from the
// refused lines stays out of the test log. The argv is gone on return, so what a test reads from
// options afterwards must not depend on its buffers.
qexcliapp::ParseResult Parse(const std::vector<std::string> &words, HostOptions *options) {
  Argv a(words);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  qexcliapp::ParseResult r = ParseHostOptions(a.argc(), a.argv(), options);
  // Fetching the text is also what ends each capture. Without these two calls the next
  // CaptureStdout or CaptureStderr in the process would abort, since googletest allows one
  // capturer per stream.
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return r;
}

TEST(HostOptions, CommandWordsPassUntouched) {
  HostOptions o;
  // The words count from 0 at qexcli, so the two host options with values and the one flag take
  // places 1 to 5 and addsystem stands at 6. The second --db comes after it and must not replace
  // /tmp/s.db.
  auto r = Parse({"qexcli", "--db", "/tmp/s.db", "--show-request", "--max-round-trips", "5",
                  "addsystem", "-n", "a b", "--db", "other", "-p", "x.y=--z", "--", "--help"},
                 &o);
  ASSERT_EQ(r.outcome, ParseOutcome::RUN);
  EXPECT_EQ(o.db, "/tmp/s.db");
  EXPECT_TRUE(o.showRequests);
  EXPECT_EQ(o.maxRoundTrips, 5);
  EXPECT_EQ(o.command, "addsystem");
  EXPECT_EQ(o.commandIndex, 6);
  // All eight words after the command come back in order, "--" and --help among them. A --help
  // here must not end the parse with the host's own help, and "a b" must stay one word.
  EXPECT_EQ(o.commandWords, (std::vector<std::string>{"-n", "a b", "--db", "other", "-p",
                                                      "x.y=--z", "--", "--help"}));
}

TEST(HostOptions, DefaultsWhenNoHostOption) {
  // The library may also be named by this environment variable, so a value exported by the caller
  // would break the two library checks below.
  unsetenv(qexcliapp::ENV_LIBRARY);
  HostOptions o;
  ASSERT_EQ(Parse({"qexcli", "addsystem"}, &o).outcome, ParseOutcome::RUN);
  EXPECT_EQ(o.commandIndex, 1);
  EXPECT_TRUE(o.commandWords.empty());
  EXPECT_TRUE(o.db.empty());
  EXPECT_FALSE(o.showRequests);
  EXPECT_FALSE(o.traceGiven);
  EXPECT_FALSE(o.traceFileGiven);
  EXPECT_EQ(o.maxRoundTrips, qexcliapp::ROUND_TRIPS_DEFAULT);
  EXPECT_TRUE(o.library.empty());
  // With no library named, the path is made from the file name asked for. Only its end is
  // compared, so the test does not depend on the directory in front of it.
  const std::string path = qexcliapp::LibraryPathFor(o, "libaddsystem.so.1");
  const std::string tail = "/../lib/libaddsystem.so.1";
  // Guards the subtraction below, which is unsigned and would wrap if the path were shorter than
  // the tail. Strictly greater also demands that something stands before "/../lib".
  ASSERT_GT(path.size(), tail.size());
  EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
}

/* A line that begins with the command is read without the grammar of the
** host options; it must come out as the same line behind a host option that
** changes nothing, and be refused the same way. */
TEST(HostOptions, ALineBeginningWithTheCommandReadsAsWithDefaultOptions) {
  // Both variables are cleared so that neither reading depends on the environment of whoever runs
  // the tests.
  unsetenv(qexcliapp::ENV_LIBRARY);
  unsetenv("QEX_SERVER");
  // No expected result is written beside a line, because the test asks just that both readings
  // agree. Accepted and refused lines are mixed: frobsystem with no library named, for one, is a
  // usage error.
  const std::vector<std::vector<std::string>> lines = {
      {"addsystem", "-n", "node1", "-t", "ab", "-p", "a.b=c"},
      {"addsystem", "--db", "x.db", "--version", "--help", "--user", "u", "--", "-x"},
      {"help", "addsystem"},
      {"login"},
      {"frobsystem", "-n", "x"},
      {""},
      {"Addsystem"},
  };
  for (const auto &line : lines) {
    SCOPED_TRACE(line.front());
    std::vector<std::string> bare{"qexcli"};
    bare.insert(bare.end(), line.begin(), line.end());
    // The two extra words move the command from index 1 to index 3, which is the one difference
    // expected between the accepted readings.
    std::vector<std::string> behind{"qexcli", "--output", "text"};
    behind.insert(behind.end(), line.begin(), line.end());
    HostOptions a, b;
    const auto ra = Parse(bare, &a);
    const auto rb = Parse(behind, &b);
    EXPECT_EQ(ra.outcome, rb.outcome);
    EXPECT_EQ(ra.exitCode, rb.exitCode);
    // After a refusal only the outcome and exit code are compared. The fields below are compared
    // for lines that would run.
    if (ra.outcome != ParseOutcome::RUN) continue;
    EXPECT_EQ(a.commandIndex, 1);
    EXPECT_EQ(b.commandIndex, 3);
    EXPECT_EQ(a.command, b.command);
    EXPECT_EQ(a.commandWords, b.commandWords);
    EXPECT_EQ(a.db, b.db);
    EXPECT_EQ(a.library, b.library);
    EXPECT_EQ(a.messages, b.messages);
    EXPECT_EQ(a.traceGiven, b.traceGiven);
    EXPECT_EQ(a.traceFileGiven, b.traceFileGiven);
    EXPECT_EQ(a.showRequests, b.showRequests);
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.maxRoundTrips, b.maxRoundTrips);
    EXPECT_EQ(a.maxRoundTripsGiven, b.maxRoundTripsGiven);
    EXPECT_EQ(a.network.server, b.network.server);
    EXPECT_EQ(a.network.user, b.network.user);
    EXPECT_EQ(a.network.passwordStdin, b.network.passwordStdin);
    EXPECT_EQ(a.network.connectTimeoutSeconds, b.network.connectTimeoutSeconds);
    EXPECT_EQ(a.network.timeoutSeconds, b.network.timeoutSeconds);
  }
}

TEST(HostOptions, EachCommandHasItsLibraryCatalogueAndBound) {
  struct Case {
    const char *command;
    const char *library;
    const char *catalog;
    int roundTrips;
  };
  // listsystems is the row with a bound of ROUND_TRIPS_MAX; the other three use the default. A
  // changed library or catalogue name has to be changed here too.
  const Case cases[] = {
      {"addsystem", "libaddsystem.so.1", "tovaddsystemErr.xml", qexcliapp::ROUND_TRIPS_DEFAULT},
      {"listsystems", "liblistsystems.so", "tovsiblingErr.xml", qexcliapp::ROUND_TRIPS_MAX},
      {"showconfig", "libshowconfig.so", "tovsiblingErr.xml", qexcliapp::ROUND_TRIPS_DEFAULT},
      {"removesystem", "libremovesystem.so", "tovsiblingErr.xml", qexcliapp::ROUND_TRIPS_DEFAULT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    const qexcliapp::HostCommand *command = qexcliapp::FindCommand(c.command);
    // An assertion rather than an expectation, because the pointer is followed in the next lines.
    ASSERT_NE(command, nullptr);
    EXPECT_STREQ(command->LibraryFile(), c.library);
    EXPECT_STREQ(command->Catalog(), c.catalog);
    EXPECT_EQ(command->RoundTrips(), c.roundTrips);
  }
  // The flag tells a bound that was typed from one that was merely filled in, which the number
  // alone could not show if someone typed the default. The same options object serves both parses,
  // first without the option and then with it.
  HostOptions o;
  ASSERT_EQ(Parse({"qexcli", "listsystems"}, &o).outcome, ParseOutcome::RUN);
  EXPECT_FALSE(o.maxRoundTripsGiven);
  ASSERT_EQ(Parse({"qexcli", "--max-round-trips", "3", "listsystems"}, &o).outcome,
            ParseOutcome::RUN);
  EXPECT_TRUE(o.maxRoundTripsGiven);
  EXPECT_EQ(o.maxRoundTrips, 3);
}

TEST(HostOptions, LibraryFromOptionThenEnvironment) {
  HostOptions o;
  setenv(qexcliapp::ENV_LIBRARY, "/env/lib.so", 1);
  ASSERT_EQ(Parse({"qexcli", "addsystem"}, &o).outcome, ParseOutcome::RUN);
  EXPECT_EQ(o.library, "/env/lib.so");
  // A named library is returned whole: the file name passed in leaves no trace in the result.
  EXPECT_EQ(qexcliapp::LibraryPathFor(o, "libaddsystem.so"), "/env/lib.so");
  // The environment variable is still set during this parse, so /opt/l.so coming out shows that
  // the option wins over it.
  ASSERT_EQ(Parse({"qexcli", "--library", "/opt/l.so", "addsystem"}, &o).outcome,
            ParseOutcome::RUN);
  EXPECT_EQ(o.library, "/opt/l.so");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv(qexcliapp::ENV_LIBRARY);
}

TEST(HostOptions, OtherCommandsNeedTheirLibraryAndAPlainName) {
  // With the variable set, the "no library named" row would have a library after all and its
  // expected error would not hold.
  unsetenv(qexcliapp::ENV_LIBRARY);
  // A command the host does not know runs only with a library named and a name of lower-case
  // letters and digits that starts with a letter. The last two rows fix the length limit:
  // OUTSIDE_NAME_MAX letters pass and one more is refused.
  const struct {
    const char *what;
    std::vector<std::string> words;
    ParseOutcome outcome;
  } cases[] = {
      {"named library", {"qexcli", "--library", "/x/l.so", "nodesystems", "-n", "a"},
       ParseOutcome::RUN},
      {"letters and digits", {"qexcli", "--library", "/x/l.so", "ls2"}, ParseOutcome::RUN},
      {"no library named", {"qexcli", "nodesystems"}, ParseOutcome::ERROR},
      {"upper case", {"qexcli", "--library", "/x/l.so", "Nodes"}, ParseOutcome::ERROR},
      {"a path", {"qexcli", "--library", "/x/l.so", "../nodes"}, ParseOutcome::ERROR},
      {"starts with a digit", {"qexcli", "--library", "/x/l.so", "2ls"}, ParseOutcome::ERROR},
      {"longest name",
       {"qexcli", "--library", "/x/l.so", std::string(qexcliapp::OUTSIDE_NAME_MAX, 'a')},
       ParseOutcome::RUN},
      {"one too long",
       {"qexcli", "--library", "/x/l.so", std::string(qexcliapp::OUTSIDE_NAME_MAX + 1, 'a')},
       ParseOutcome::ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    HostOptions o;
    EXPECT_EQ(Parse(c.words, &o).outcome, c.outcome);
    if (c.outcome == ParseOutcome::RUN) {
      // Index 3 is right because each row expected to run has the form qexcli, --library, path,
      // name. The two-word row expects an error and does not get here.
      EXPECT_EQ(o.command, c.words[3]);
    }
  }
}

TEST(HostOptions, TraceOptions) {
  HostOptions o;
  ASSERT_EQ(Parse({"qexcli", "--trace", "flow,detail", "--trace-file", "-", "addsystem"}, &o)
                .outcome,
            ParseOutcome::RUN);
  EXPECT_TRUE(o.traceGiven);
  EXPECT_EQ(o.trace, "flow,detail");
  EXPECT_TRUE(o.traceFileGiven);
  // A lone "-" is taken as the value of --trace-file and kept as typed, although it begins like an
  // option.
  EXPECT_EQ(o.traceFile, "-");
}

TEST(HostOptions, UsageErrors) {
  unsetenv("QEX_SERVER");
  // The first three rows join --db with --server, --user or --password-stdin, which is refused.
  // Later rows cover a missing command, an unknown option or command, empty values, a value that
  // is absent, and round-trip bounds of 0, 1025 and "many".
  const std::vector<std::vector<std::string>> cases = {
      {"qexcli", "--server", "https://srv:1", "--db", "x.db", "addsystem"},
      {"qexcli", "--db", "x.db", "--user", "alice", "addsystem"},
      {"qexcli", "--db", "x.db", "--password-stdin", "login"},
      {"qexcli"},
      {"qexcli", "--show-request"},
      {"qexcli", "--bogus", "addsystem"},
      {"qexcli", "frobsystem", "-n", "x"},
      {"qexcli", "--max-round-trips", "0", "addsystem"},
      {"qexcli", "--max-round-trips", "1025", "addsystem"},
      {"qexcli", "--max-round-trips", "many", "addsystem"},
      {"qexcli", "--db", "", "addsystem"},
      {"qexcli", "--trace", "", "addsystem"},
      {"qexcli", "--db"},
  };
  for (const auto &words : cases) {
    std::string line;
    // Brackets keep an empty word visible in a failure message: the empty --db row reads
    // [qexcli][--db][][addsystem].
    for (const auto &w : words) line += "[" + w + "]";
    SCOPED_TRACE(line);
    HostOptions o;
    auto r = Parse(words, &o);
    EXPECT_EQ(r.outcome, ParseOutcome::ERROR);
    EXPECT_EQ(r.exitCode, qexcliapp::EXIT_USAGE);
  }
}

TEST(HostOptions, HelpListsEveryExitCode) {
  // Calls the parser directly, since Parse would discard the very output this test reads.
  Argv a({"qexcli", "--help"});
  HostOptions o;
  testing::internal::CaptureStdout();
  auto r = ParseHostOptions(a.argc(), a.argv(), &o);
  std::string help = testing::internal::GetCapturedStdout();
  // Help is an outcome of its own, with exit code 0, so a caller can tell it from both a run and a
  // usage error.
  EXPECT_EQ(r.outcome, ParseOutcome::EXIT);
  EXPECT_EQ(r.exitCode, 0);
  for (const char *option : {"--db", "--library", "--messages", "--trace", "--trace-file",
                             "--show-request", "--max-round-trips"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  using namespace qexcliapp;
  // A new exit code has to be added to this list by hand to be checked against the help text.
  for (int code : {EXIT_DONE, EXIT_OPTION_MISSING, EXIT_NOT_AUTHORISED, EXIT_ITEMS_REFUSED,
                   EXIT_DEPLOY_REFUSED, EXIT_COMMAND_FAILURE, EXIT_NAMED_REFUSAL, EXIT_USAGE,
                   EXIT_NODE_LIST, EXIT_LIBRARY, EXIT_PROTOCOL, EXIT_SERVER, EXIT_SESSION,
                   EXIT_KEY_STORE, EXIT_NO_TARGET}) {
    // Sixteen bytes hold the longest int of 32 bits: a newline, 11 characters, three spaces and
    // the terminator.
    char line[16];
    // The pattern ties the number to the start of a help line. Code 7 becomes a newline, two
    // spaces, 7 and three spaces, so a 7 inside 17 or in running text does not match. The help
    // must keep this column layout.
    std::snprintf(line, sizeof(line), "\n%3d   ", code);
    EXPECT_NE(help.find(line), std::string::npos) << "exit code " << code << " in\n" << help;
  }
}

}  // namespace
