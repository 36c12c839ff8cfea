/*
** trace_startup_test.cpp - settings read from the environment on first use.
**
** Each case needs a process in which the facility has not run yet, so it
** runs as a re-executed child; the child reports what went wrong on stderr.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "trace_support.h"
#include "trc1.h"

namespace {

using tracetest::makeRecords;
using tracetest::readFile;

/* Runs check in a fresh process; an empty result means it passed. */
template <typename Check>
void inFreshProcess(Check check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string problem = check();
        if (!problem.empty()) fprintf(stderr, "%s\n", problem.c_str());
        fflush(stderr);
        _exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST(TraceStartup, OffByDefault) {
  inFreshProcess([] {
    tracetest::TempDir dir;
    std::string out = dir.file("default.trc");
    unsetenv("QEX_TRACE");
    setenv("QEX_TRACE_FILE", out.c_str(), 1);
    tracetest::Records &r = makeRecords("d.cpp", "d", 1);
    int level = TRC1_Sync(&r.entry);
    TRC1_Event(&r.entry, 1, TRC1_EVENT_ENTRY);
    TRC1_Printf(&r.entry, 2, "should not appear");
    if (level != 0) return std::string("level ") + std::to_string(level);
    if (!readFile(out).empty()) return std::string("trace written while off");
    return std::string();
  });
}

struct StartupCase {
  const char *setting;
  int level;
  bool writes;
};

TEST(TraceStartup, EnvironmentReadLazilyOnFirstUse) {
  const StartupCase cases[] = {
      {"flow,error", TRC1_LEVEL_FLOW | TRC1_LEVEL_ERROR, true},
      {"0x1", TRC1_LEVEL_DETAIL, true},
      {"garbage", 0, false}, /* unreadable means off, not a guess */
  };
  for (const StartupCase &c : cases) {
    SCOPED_TRACE(c.setting);
    inFreshProcess([&c] {
      tracetest::TempDir dir;
      std::string out = dir.file("lazy.trc");
      /* Set after the library is loaded: only the first call may read it. */
      setenv("QEX_TRACE", c.setting, 1);
      setenv("QEX_TRACE_FILE", out.c_str(), 1);
      tracetest::Records &r = makeRecords("lazy.cpp", "lazy", 3);
      int level = TRC1_Sync(&r.entry);
      TRC1_Event(&r.entry, 3, TRC1_EVENT_ENTRY);
      setenv("QEX_TRACE", "off", 1); /* later changes need TRC1_Configure */
      TRC1_Event(&r.entry, 4, TRC1_EVENT_EXIT);
      std::string text = readFile(out);
      if (level != c.level) return std::string("level ") + std::to_string(level);
      if (TRC1_Sync(&r.entry) != c.level) return std::string("setting re-read without Configure");
      bool wrote = text.find("lazy.cpp lazy(3): Entry\n") != std::string::npos &&
                   text.find("lazy.cpp lazy(4): Exit\n") != std::string::npos;
      if (wrote != c.writes) return std::string("unexpected output: [") + text + "]";
      return std::string();
    });
  }
}

TEST(TraceStartup, FullRegistryStillInvalidatesEveryEntry) {
  inFreshProcess([] {
    /* More words than any registry would hold; each must still re-read. */
    constexpr int kEntries = 20000;
    std::vector<tracetest::Records *> records;
    if (TRC1_Configure("flow", "-") != 0) return std::string("configure failed");
    for (int i = 0; i < kEntries; ++i) {
      tracetest::Records &r = makeRecords("many.cpp", "many", i);
      if (tracetest::levelOf(r.entry) != TRC1_LEVEL_FLOW) return std::string("first level wrong");
      records.push_back(&r);
    }
    if (TRC1_Configure("error", "-") != 0) return std::string("configure failed");
    for (int i = 0; i < kEntries; ++i) {
      if (tracetest::levelOf(records[i]->entry) != TRC1_LEVEL_ERROR) {
        return "entry " + std::to_string(i) + " kept a stale level";
      }
    }
    return std::string();
  });
}

}  // namespace
