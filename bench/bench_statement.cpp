/*
** bench_statement.cpp - building the standard agent deploy request: the
** property items turned into the configuration stream and the statement,
** and the statement alone from a filled request record.
*/
#include <stdlib.h>
#include <string.h>

#include <benchmark/benchmark.h>

#include "benchplatform.h"
#include "qexcliapi.h"
#include "qexclihost.h"

namespace {

/* The first property word among the deploy words. */
const size_t FIRST_PROPERTY_WORD = 7;
/* Bytes of context for the statement-only case: a long but fitting stream. */
const size_t SAMPLE_CONTEXT_BYTES = 2000;

/* A request record of the library's shape, installed as the current one
** for the life of the object. */
class CurrentRecord {
 public:
  CurrentRecord() {
    m_currentAgentInfo = &record_;
    initAgentInfoStruct();
    strcpy(record_.node, "node1");
    strcpy(record_.type, "ab");
  }
  ~CurrentRecord() {
    m_currentAgentInfo = nullptr;
    m_paramList = nullptr;
    m_paramCount = 0;
    m_paramListIndex = 0;
    m_currentQueryType = 0;
  }
  AgentInfo &record() { return record_; }

 private:
  AgentInfo record_;
};

std::vector<char> requestBuffer() { return std::vector<char>(QEX_CLI_REQUEST_SIZE, '\0'); }

}  // namespace

static void BM_StandardDeployBuild(benchmark::State &state) {
  unsigned count = static_cast<unsigned>(state.range(0));
  std::vector<std::string> words = benchplatform::deployWords(count);
  std::vector<char *> items;
  for (size_t i = FIRST_PROPERTY_WORD; i < words.size(); ++i) items.push_back(&words[i][0]);
  std::vector<char> buffer = requestBuffer();
  char *request = buffer.data();
  CurrentRecord current;
  for (auto _ : state) {
    current.record().context[0] = '\0';
    m_paramList = items.empty() ? nullptr : items.data();
    m_paramCount = static_cast<int>(items.size());
    m_paramListIndex = 0;
    char send = 'N';
    int rc = setupStandardAgentDeployQuery(&request, &send);
    if (rc != QEX_RC_OK) {
      state.SkipWithError("the deploy request was not written");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_StandardDeployBuild)->ArgName("properties")->Arg(0)->Arg(10)->Arg(100);

static void BM_DeployRequestString(benchmark::State &state) {
  std::vector<char> buffer = requestBuffer();
  char *request = buffer.data();
  CurrentRecord current;
  memset(current.record().context, 'c', SAMPLE_CONTEXT_BYTES);
  current.record().context[SAMPLE_CONTEXT_BYTES] = '\0';
  for (auto _ : state) {
    setStandardAgentDeployRequestString(&request, "'SETCONFIG'");
    benchmark::DoNotOptimize(buffer.data());
  }
  if (strstr(buffer.data(), "CONTEXT") == nullptr) state.SkipWithError("no statement written");
}
BENCHMARK(BM_DeployRequestString);

BENCHMARK_MAIN();
