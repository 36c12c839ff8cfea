/*
** config_stream_fuzz.cpp - the configuration stream reader on any bytes,
** and the writer and reader against each other.
**
** Properties: no crash or leak; a refused stream adds nothing; whatever the
** reader accepts, the writer writes in both forms and the reader reads back
** to the same configuration.
*/
#include <stdint.h>

#include <string>

#include "agt_cfg/qexagentcfg.h"
#include "cfgmodel.h"
#include "fuzzsupport.h"

namespace {

using cfgmodel::Model;
using cfgmodel::snapshot;

void checkRoundTrip(QEX::AgentConfig &config, const Model &expected, bool compact) {
  QEX::String stream;
  qexfuzz::require(QEX::ConfigWriter(compact).writeStream(&config, stream),
                   "the writer writes what the reader accepted");
  QEX::AgentConfig again;
  QEX::String error;
  qexfuzz::require(QEX::ConfigReader().readStream(stream.data(), again, &error),
                   "the reader reads what the writer wrote");
  qexfuzz::require(snapshot(again) == expected, "a written stream reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string stream = qexfuzz::asText(data, size);
  QEX::AgentConfig config;
  QEX::String error;
  if (!QEX::ConfigReader().readStream(stream.c_str(), config, &error)) {
    qexfuzz::require(config.instanceCount() == 0, "a refused stream adds nothing");
    return 0;
  }
  Model read = snapshot(config);
  checkRoundTrip(config, read, true);
  checkRoundTrip(config, read, false);
  return 0;
}
