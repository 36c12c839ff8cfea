/*
** hostembedded.cpp - embedded transport over QSRV_Handle.
*/
#include "transport/hostembedded.h"

#include "transport/hostenvelope.h"

namespace qexcliapp {

// Wraps the statement and token in a request envelope, hands it to the server in this process and
// copies the answer out.
int EmbeddedTransport::Send(const std::string &statement, bool onlyReads,
                            std::string *response) {
  (void)onlyReads; /* an in-process call is made once: nothing is retried */
  if (response == nullptr) return STATUS_SERVER_ARGUMENT;
  response->clear();
  if (server_ == nullptr) return STATUS_SERVER_ARGUMENT;
  std::string envelope;
  if (WriteRequestEnvelope(statement, token_, mode_, &envelope) != EnvelopeStatus::OK) {
    return STATUS_ENVELOPE_UNWRITABLE;
  }
  char *answer = nullptr;
  int status = MapServerStatus(QSRV_Handle(server_, envelope.c_str(), &answer));
  const std::string reason = status != STATUS_OK ? QSRV_LastReason() : "";
  // Rewritten after each server call, so a success clears the detail of an earlier failure.
  detail_ = reason.empty() ? std::string() : std::string(TransportStatusText(status)) + ": " + reason;
  // Success without an answer becomes an error, which also keeps the null pointer from assign.
  if (status == STATUS_OK && answer == nullptr) status = STATUS_NO_RESPONSE;
  if (status == STATUS_OK) response->assign(answer);
  if (answer != nullptr) QSRV_Free(answer);
  return status;
}

}  // namespace qexcliapp
