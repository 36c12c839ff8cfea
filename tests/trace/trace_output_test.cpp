/*
** trace_output_test.cpp - the shape of trace lines and where they go.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdint.h>
#include <time.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "trace_support.h"
#include "trc1.h"

namespace {

using tracetest::makeRecords;
using tracetest::readFile;
using tracetest::splitLines;

// Holds seven capture groups, year to milliseconds. secondsFromNow reads groups 1 to 6, and the
// concurrency test counts on its own groups starting at 8, so adding or removing a group here
// shifts both.
const char kStamp[] = R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}))";

/* Seconds between a line's time stamp and now; large when it cannot be read. */
double secondsFromNow(const std::string &line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(std::string("^") + kStamp))) return 1e9;
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0, so a stamp starting 2024-03 becomes 124
  // and 2.
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  // A negative value lets mktime work out whether daylight saving applies. Left at 0, a summer
  // stamp could come out an hour off and miss the caller's 120 second limit.
  t.tm_isdst = -1;
  return difftime(time(nullptr), mktime(&t));
}

class TraceOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes googletest skip the test body, so no case runs with a path built
    // on an empty directory name.
    ASSERT_TRUE(dir_.ok());
    path_ = dir_.file("out.trc");
  }
  // The trace settings outlive a single test, so they are switched off here, before dir_ is
  // destroyed and removes the directory holding the trace file.
  void TearDown() override { TRC1_Configure("off", "-"); }
  tracetest::TempDir dir_;
  std::string path_;
};

TEST_F(TraceOutput, EventsAndTextHaveTheLineShape) {
  tracetest::Records &r = makeRecords("/src/qex/cli/qexcliaddsystem.cpp", "addsystemNOTPART", 212);
  r.entry.nameLength = 9; /* the name is counted, not NUL-terminated */
  ASSERT_EQ(TRC1_Configure("all", path_.c_str()), 0);

  TRC1_Event(&r.entry, 212, TRC1_EVENT_ENTRY);
  TRC1_Printf(&r.entry, 230, "cmd line parms: %s %d", "-n", 3);
  TRC1_Event(&r.entry, 240, TRC1_EVENT_EXIT_RESULT, -8);
  TRC1_Event(&r.entry, 250, TRC1_EVENT_EXIT);
  TRC1_Event(&r.entry, 260, 99); /* unknown kind: nothing */

  std::vector<std::string> lines = splitLines(readFile(path_));
  // These are regex fragments in call order, hence the escaped parentheses. The number comes from
  // each call's line argument, not from the record's 212. Five calls against four texts show that
  // kind 99 leaves no line.
  const char *texts[] = {"addsystem\\(212\\): Entry", "addsystem\\(230\\): cmd line parms: -n 3",
                         "addsystem\\(240\\): Exit rc=-8", "addsystem\\(250\\): Exit"};
  ASSERT_EQ(lines.size(), sizeof texts / sizeof texts[0]);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::regex shape(std::string("^") + kStamp + " qexcliaddsystem\\.cpp " + texts[i] + "$");
    EXPECT_TRUE(std::regex_match(lines[i], shape));
    EXPECT_LT(std::abs(secondsFromNow(lines[i])), 120.0) << "time stamp is not the local time";
  }
}

/* Marks a case that uses the text's own length. */
constexpr int kOwnLength = INT32_MIN;

// A length is handed to the record unchanged unless it is kOwnLength, which lets 0 and -5 be real
// test values. A null text needs an explicit length, because kOwnLength would run strlen on it.
struct FieldCase {
  const char *file;
  int fileLength;
  const char *name;
  int nameLength;
  const char *expect; /* "<file> <name>(" */
};

// A file is cut to what follows its last slash and to its counted length, and a field with nothing
// usable left prints as "?". For example, "function" with length 4 gives "func".
TEST_F(TraceOutput, SuspectRecordFieldsAreSanitised) {
  const FieldCase cases[] = {
      {"plain.cpp", kOwnLength, "fn", kOwnLength, " plain.cpp fn("},
      {"a/b/c/deep.cpp", kOwnLength, "fn", kOwnLength, " deep.cpp fn("},
      {"counted.cpp\0junk", 16, "fn", kOwnLength, " counted.cpp fn("}, /* length past a NUL */
      {"dir/", kOwnLength, "fn", kOwnLength, " ? fn("},
      {"x.cpp", 0, "fn", kOwnLength, " ? fn("},
      {"x.cpp", -5, "fn", kOwnLength, " ? fn("},
      {nullptr, 7, "fn", kOwnLength, " ? fn("},
      {"x.cpp", kOwnLength, nullptr, 4, " x.cpp ?("},
      {"x.cpp", kOwnLength, "fn", 0, " x.cpp ?("},
      {"x.cpp", kOwnLength, "function", 4, " x.cpp func("},
  };
  ASSERT_EQ(TRC1_Configure("all", path_.c_str()), 0);
  for (const FieldCase &c : cases) {
    tracetest::Records &r = makeRecords("", "", 1);
    r.unit.file = c.file;
    r.unit.fileLength = c.fileLength != kOwnLength ? c.fileLength : static_cast<int32_t>(strlen(c.file));
    r.entry.name = c.name;
    r.entry.nameLength = c.nameLength != kOwnLength ? c.nameLength : static_cast<int32_t>(strlen(c.name));
    TRC1_Printf(&r.entry, 5, "x");
  }
  std::vector<std::string> lines = splitLines(readFile(path_));
  // Each case writes one line, and the loop below pairs lines with cases by index, so a missing or
  // extra line has to stop the test here.
  ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The leading space in expect pins the start of the file name: " deep.cpp fn(5): x" would not
    // be found if the directories were still printed.
    EXPECT_NE(lines[i].find(std::string(cases[i].expect) + "5): x"), std::string::npos)
        << "case " << i << ": " << lines[i];
  }
}

// The exact limit is left open: the cut line only has to be longer than 1000 characters and
// shorter than the 20000 passed in. The second call shows the cut line still ends in a newline,
// since otherwise both would read back as one.
TEST_F(TraceOutput, LongTextIsCutToOneBoundedLine) {
  tracetest::Records &r = makeRecords("long.cpp", "long", 1);
  ASSERT_EQ(TRC1_Configure("detail", path_.c_str()), 0);
  std::string text(20000, 'a');
  TRC1_Printf(&r.entry, 2, "%s", text.c_str());
  TRC1_Printf(&r.entry, 3, "after");
  std::string out = readFile(path_);
  std::vector<std::string> lines = splitLines(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LT(lines[0].size(), text.size());
  EXPECT_GT(lines[0].size(), 1000u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string("^") + kStamp + " long\\.cpp long\\(2\\): a+$")));
  EXPECT_NE(lines[1].find("long(3): after"), std::string::npos);
}

TEST_F(TraceOutput, OffWritesNothingEvenWhenCalled) {
  tracetest::Records &r = makeRecords("off.cpp", "off", 1);
  ASSERT_EQ(TRC1_Configure("off", path_.c_str()), 0);
  EXPECT_EQ(TRC1_Sync(&r.entry), 0);
  TRC1_Event(&r.entry, 1, TRC1_EVENT_ENTRY);
  TRC1_Printf(&r.entry, 2, "hidden %d", 1);
  // readFile also returns an empty string for a file that does not exist, so this holds whether or
  // not configuring "off" creates the file.
  EXPECT_EQ(readFile(path_), "");
}

TEST_F(TraceOutput, UnopenableFileIsRefusedAndKeepsTheSettings) {
  tracetest::Records &r = makeRecords("keep.cpp", "keep", 1);
  ASSERT_EQ(TRC1_Configure("flow", path_.c_str()), 0);
  // The parent directory is never created, so opening the file fails whatever the user's
  // permissions are.
  const std::string unopenable = dir_.file("no-such-dir/x.trc");
  EXPECT_EQ(TRC1_Configure("all", unopenable.c_str()), -2);
  TRC1_Printf(&r.entry, 2, "still here");
  std::vector<std::string> lines = splitLines(readFile(path_));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("still here"), std::string::npos);
}

TEST_F(TraceOutput, FileIsPrivateAndAppendedTo) {
  {
    // The inner block closes the stream, so the line is on disk before tracing opens the same
    // file.
    std::ofstream pre(path_);
    pre << "earlier line\n";
  }
  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  std::string fresh = dir_.file("fresh.trc");
  // Under this mask a file requested with mode 0666 would end up 0644, so finding 0600 shows the
  // mode was asked for explicitly. The mask belongs to the whole process and is restored before
  // the assertion that could leave the test.
  mode_t old = umask(022);
  int rc = TRC1_Configure("flow", fresh.c_str());
  umask(old);
  ASSERT_EQ(rc, 0);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  tracetest::Records &r = makeRecords("append.cpp", "append", 1);
  // Moves the output from fresh.trc to the file that already has a line. That line still being
  // first afterwards shows the file was not truncated.
  ASSERT_EQ(TRC1_Configure("flow", path_.c_str()), 0);
  TRC1_Event(&r.entry, 4, TRC1_EVENT_EXIT);
  std::vector<std::string> lines = splitLines(readFile(path_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_NE(lines[1].find("append(4): Exit"), std::string::npos);
}

TEST_F(TraceOutput, StandardErrorWhenNoFileIsNamed) {
  tracetest::Records &r = makeRecords("err.cpp", "err", 1);
  const char *targets[] = {"-", ""};
  for (const char *target : targets) {
    SCOPED_TRACE(target);
    // Configured before the capture begins, so the line is caught only if it goes to whatever
    // standard error refers to at the time of the call.
    ASSERT_EQ(TRC1_Configure("error", target), 0);
    ::testing::internal::CaptureStderr();
    TRC1_Printf(&r.entry, 7, "to stderr");
    std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(captured, std::regex(std::string("^") + kStamp +
                                                      " err\\.cpp err\\(7\\): to stderr\n$")))
        << captured;
  }
}

TEST_F(TraceOutput, ConcurrentWritersNeverMixLines) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  tracetest::Records &r = makeRecords("mt.cpp", "mt", 1);
  ASSERT_EQ(TRC1_Configure("detail", path_.c_str()), 0);
  std::string padding(300, 'p'); /* long lines make torn writes likelier */
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while threads run. r and padding can be shared by
    // reference, as both outlive the joins below.
    threads.emplace_back([&r, &padding, t] {
      for (int i = 0; i < kLinesEach; ++i) TRC1_Printf(&r.entry, 1, "t%d i%d %s", t, i, padding.c_str());
    });
  }
  for (std::thread &th : threads) th.join();

  std::vector<std::string> lines = splitLines(readFile(path_));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
  // The fixed count of 300 and the anchors reject a line that was cut short or has another
  // thread's text inside it.
  std::regex shape(std::string("^") + kStamp + " mt\\.cpp mt\\(1\\): t(\\d+) i(\\d+) p{300}$");
  std::set<std::pair<int, int>> seen;
  for (const std::string &line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    seen.insert({std::stoi(m[8]), std::stoi(m[9])});
  }
  // The line count alone would miss one lost line offset by one written twice; 1600 distinct
  // thread and index pairs rule that out.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
}

}  // namespace
