/*
** trace_level_test.cpp - reading level settings and the per-entry level cache.
*/
#include <gtest/gtest.h>

#include <vector>

#include "trace_support.h"
#include "trc1.h"

namespace {

using tracetest::levelOf;
using tracetest::makeRecords;

// Checks how TRC1_Configure reads a level text and how TRC1_Sync passes the level on to trace
// entries. An entry caches its level with a copy of a counter that several entries may share. A
// successful configure changes the counters, so the copies no longer match and the next sync
// fetches the level again; a refused one returns -1 and leaves counters and level alone. The level
// holds for the whole process, so tests set the one they need before they sync.
constexpr int kAll = TRC1_LEVEL_DETAIL | TRC1_LEVEL_FLOW | TRC1_LEVEL_ERROR;

struct LevelCase {
  const char *levelText;
  int level;
};

TEST(TraceLevel, ReadsEveryAcceptedForm) {
  tracetest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string out = dir.file("levels.trc");
  tracetest::Records &r = makeRecords("levels.cpp", "levels", 1);
  // Names ignore case and surrounding blanks and combine with commas. Levels are bits, so a
  // repeated name changes nothing, and 65 and 0x41 mean the same.
  const LevelCase cases[] = {
      {"off", 0},
      {"OFF", 0},
      {"", 0},
      {"all", kAll},
      {" All ", kAll},
      {"flow", TRC1_LEVEL_FLOW},
      {"detail", TRC1_LEVEL_DETAIL},
      {"error", TRC1_LEVEL_ERROR},
      {"flow,error", TRC1_LEVEL_FLOW | TRC1_LEVEL_ERROR},
      {"Detail, FLOW", TRC1_LEVEL_DETAIL | TRC1_LEVEL_FLOW},
      {"error,error", TRC1_LEVEL_ERROR},
      {"65", 65},
      {"0", 0},
      {"0x41", 0x41},
      {"0XC1", 0xC1},
      {"010", 10}, /* decimal, not octal */
      {"2147483647", 0x7fffffff},
  };
  for (const LevelCase &c : cases) {
    SCOPED_TRACE(c.levelText);
    ASSERT_EQ(TRC1_Configure(c.levelText, out.c_str()), 0);
    EXPECT_EQ(TRC1_Sync(&r.entry), c.level);
    EXPECT_EQ(r.entry.cachedLevel, c.level);
  }
}

TEST(TraceLevel, RefusesUnreadableSettingsAndKeepsTheOldOne) {
  tracetest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string out = dir.file("refused.trc");
  tracetest::Records &r = makeRecords("refused.cpp", "refused", 1);
  // Among these are empty list items, a prefix without digits, signs, and trailing text.
  // 2147483648 is one above the largest number accepted in the test before.
  const char *bad[] = {"bogus", "flow,bogus", "flow,,error", "flow,", ",", "0x", "0xg1", "12abc",
                       "-1", "+5", "2147483648", "99999999999999999999", "1 2", "on"};
  for (const char *levelText : bad) {
    SCOPED_TRACE(levelText);
    // Each case starts again from a known level, so the checks after the refusal do not depend on
    // the case before.
    ASSERT_EQ(TRC1_Configure("detail", out.c_str()), 0);
    ASSERT_EQ(TRC1_Sync(&r.entry), TRC1_LEVEL_DETAIL);
    int32_t before = r.counter;
    EXPECT_EQ(TRC1_Configure(levelText, out.c_str()), -1);
    EXPECT_EQ(r.counter, before) << "a refused setting must not invalidate caches";
    EXPECT_EQ(TRC1_Sync(&r.entry), TRC1_LEVEL_DETAIL);
  }
}

TEST(TraceLevel, OverlongSettingIsRefused) {
  // Blanks around a name are accepted in a short text, so here the length alone is the reason for
  // the refusal.
  std::string longSpec(4096, ' ');
  longSpec += "flow";
  EXPECT_EQ(TRC1_Configure(longSpec.c_str(), "-"), -1);
}

TEST(TraceLevel, CacheHeldUntilConfigureBumpsTheWord) {
  tracetest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string out = dir.file("cache.trc");
  tracetest::Records &a = makeRecords("cache.cpp", "first", 1);
  tracetest::Records &b = makeRecords("cache.cpp", "second", 2);
  // From here b follows a's counter, so one change of it must make both caches stale.
  b.entry.syncCounter = &a.counter; /* two functions of one source file */
  tracetest::Records &other = makeRecords("other.cpp", "third", 3);

  ASSERT_EQ(TRC1_Configure("flow", out.c_str()), 0);
  std::vector<tracetest::Records *> all = {&a, &b, &other};
  for (tracetest::Records *r : all) {
    EXPECT_EQ(levelOf(r->entry), TRC1_LEVEL_FLOW);
    EXPECT_EQ(r->entry.cachedCounter, *r->entry.syncCounter) << "cache must now be current";
  }

  int32_t sharedBefore = a.counter;
  int32_t otherBefore = other.counter;
  ASSERT_EQ(TRC1_Configure("error", out.c_str()), 0);
  EXPECT_NE(a.counter, sharedBefore);
  EXPECT_NE(other.counter, otherBefore);
  for (tracetest::Records *r : all) {
    // Has to be checked before levelOf(), which brings the cache up to date again.
    EXPECT_NE(r->entry.cachedCounter, *r->entry.syncCounter) << "cache must be stale";
    EXPECT_EQ(levelOf(r->entry), TRC1_LEVEL_ERROR);
    EXPECT_EQ(r->entry.cachedCounter, *r->entry.syncCounter);
  }
}

TEST(TraceLevel, ConfigureWithoutArgumentsRereadsTheEnvironment) {
  tracetest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string out = dir.file("env.trc");
  tracetest::Records &r = makeRecords("env.cpp", "env", 9);
  ASSERT_EQ(setenv("QEX_TRACE", "detail", 1), 0);
  ASSERT_EQ(setenv("QEX_TRACE_FILE", out.c_str(), 1), 0);
  // Two null arguments make it read QEX_TRACE and QEX_TRACE_FILE.
  ASSERT_EQ(TRC1_Configure(nullptr, nullptr), 0);
  EXPECT_EQ(TRC1_Sync(&r.entry), TRC1_LEVEL_DETAIL);
  TRC1_Printf(&r.entry, 10, "from %s", "env");
  std::string text = tracetest::readFile(out);
  EXPECT_NE(text.find(" env.cpp env(10): from env\n"), std::string::npos) << text;

  ASSERT_EQ(setenv("QEX_TRACE", "nonsense", 1), 0);
  EXPECT_EQ(TRC1_Configure(nullptr, nullptr), -1);
  // The unreadable variable was refused, so the earlier level is still in force.
  EXPECT_EQ(TRC1_Sync(&r.entry), TRC1_LEVEL_DETAIL);
  unsetenv("QEX_TRACE");
  unsetenv("QEX_TRACE_FILE");
  ASSERT_EQ(TRC1_Configure(nullptr, nullptr), 0);
  EXPECT_EQ(TRC1_Sync(&r.entry), 0) << "no QEX_TRACE means off";
}

TEST(TraceLevel, SyncRefusesIncompleteRecords) {
  ASSERT_EQ(TRC1_Configure("all", "-"), 0);
  EXPECT_EQ(TRC1_Sync(nullptr), 0);
  tracetest::Records &r = makeRecords("x.cpp", "x", 1);
  // An entry without its unit gets level 0 although everything is switched on.
  r.entry.unit = nullptr;
  EXPECT_EQ(TRC1_Sync(&r.entry), 0);
  EXPECT_EQ(r.entry.cachedCounter, 0) << "an invalid entry must not be touched";

  tracetest::Records &noWord = makeRecords("y.cpp", "y", 1);
  // A missing counter is no reason to refuse: the entry still gets the current level.
  noWord.entry.syncCounter = nullptr;
  EXPECT_EQ(TRC1_Sync(&noWord.entry), kAll);
  // Turns tracing off again, as the level would otherwise stay on for later tests in this process.
  ASSERT_EQ(TRC1_Configure("off", "-"), 0);
}

}  // namespace
