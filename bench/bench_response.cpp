/*
** bench_response.cpp - the host services' response parser on the answers
** of one conversation: the node lookup (one row per operating-system
** agent) and the deploy table's answer.
*/
#include <string>

#include <benchmark/benchmark.h>

#include "qexcliapi.h"
#include "qexhost.h"

namespace {

// Stops before the qex:Result element, whose columns and rows attributes differ by answer; each
// builder opens it and ENVELOPE_TAIL closes it.
const char *const ENVELOPE_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Body>";
const char *const ENVELOPE_TAIL = "</qex:Result></soap:Body></soap:Envelope>";

std::string nodeLookupAnswer(int rows) {
  std::string xml = ENVELOPE_HEAD;
  xml += "<qex:Result columns=\"1\" rows=\"" + std::to_string(rows) + "\">";
  // Adds as many rows as the attribute above announces, so 3 gives three identical one-cell rows.
  for (int i = 0; i < rows; ++i) xml += "<qex:Row><PRODUCT>YP</PRODUCT></qex:Row>";
  return xml + ENVELOPE_TAIL;
}

std::string deployAnswer() {
  return std::string(ENVELOPE_HEAD) +
         "<qex:Result columns=\"3\" rows=\"1\"><qex:Row><RETVAL>0</RETVAL>"
         "<RETMSGID qex:null=\"true\"/><RETMSGPARM qex:null=\"true\"/></qex:Row>" +
         ENVELOPE_TAIL;
}

// The caller's columns and expectedRows must match the response text, or the run ends with an
// error instead of a figure.
void parseRepeatedly(benchmark::State &state, const std::string &response, int columns,
                     int expectedRows) {
  for (auto _ : state) {
    int rows = 0;
    char **values = nullptr;
    int rc = parseSoapResponseIntoArray(response.c_str(), &rows, columns, &values);
    // SkipWithError does not leave the loop by itself, hence the break.
    if (rc != QEXH_OK || rows != expectedRows) {
      state.SkipWithError("the answer was not parsed into its table");
      break;
    }
    // Frees the table inside the timed loop, so the figure covers parsing and release; 3 rows of 1
    // column make 3 cells.
    deleteValuesArray(values, rows * columns);
  }
}

}  // namespace

static void BM_ParseNodeLookup(benchmark::State &state) {
  int rows = static_cast<int>(state.range(0));
  // The answer is built once, before timing starts.
  parseRepeatedly(state, nodeLookupAnswer(rows), 1, rows);
}
BENCHMARK(BM_ParseNodeLookup)->ArgName("rows")->Arg(1)->Arg(3);

static void BM_ParseDeployAnswer(benchmark::State &state) {
  parseRepeatedly(state, deployAnswer(), 3, 1);
}
BENCHMARK(BM_ParseDeployAnswer);

BENCHMARK_MAIN();
