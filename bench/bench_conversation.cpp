/*
** bench_conversation.cpp - whole addsystem conversations in one process
** against the do-nothing platform, at several property counts.
**
** "--one-conversation N" runs one warm-up conversation and then one measured
** conversation (measuredConversation) of N properties and exits: the
** instruction counter of scripts/bench.sh collects that function alone, so
** start-up and first-call binding stay out of the figure.
*/
#include <stdlib.h>
#include <string.h>

#include <benchmark/benchmark.h>

#include "benchplatform.h"

using benchplatform::Outcome;

/* Kept out of line so the instruction counter can name it. */
extern "C" __attribute__((noinline)) int measuredConversation(const std::vector<const char *> &argv,
                                                              Outcome *outcome) {
  *outcome = benchplatform::runConversation(argv);
  return outcome->result;
}

static void BM_Conversation(benchmark::State &state) {
  unsigned count = static_cast<unsigned>(state.range(0));
  std::vector<std::string> words = benchplatform::deployWords(count);
  std::vector<const char *> argv = benchplatform::argvOf(words);
  benchplatform::checkOutcome(benchplatform::runConversation(argv), count);
  for (auto _ : state) {
    Outcome outcome = benchplatform::runConversation(argv);
    benchmark::DoNotOptimize(outcome.result);
  }
}
BENCHMARK(BM_Conversation)->ArgName("properties")->Arg(0)->Arg(10)->Arg(100)->Arg(1000);

static int oneConversation(const char *countText) {
  unsigned count = static_cast<unsigned>(strtoul(countText, nullptr, 10));
  std::vector<std::string> words = benchplatform::deployWords(count);
  std::vector<const char *> argv = benchplatform::argvOf(words);
  benchplatform::checkOutcome(benchplatform::runConversation(argv), count);
  Outcome outcome;
  measuredConversation(argv, &outcome);
  benchplatform::checkOutcome(outcome, count);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--one-conversation") == 0) return oneConversation(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
