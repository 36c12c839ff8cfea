/*
** hostembedded.cpp - embedded transport over QSRV_Handle.
*/
#include "hostembedded.h"

#include "hostenvelope.h"

namespace qexcliapp {

// Sends a statement to a server in the same process: Send wraps it with the token in an envelope,
// calls QSRV_Handle and copies the answer out. Server codes are mapped to the transport's own, and
// an unlisted code becomes STATUS_SERVER_OTHER. The response is cleared first, so it stays empty
// on failure.
int MapServerStatus(int serverStatus) {
  switch (serverStatus) {
    case QSRV_OK: return STATUS_OK;
    case QSRV_ERR_SESSION: return STATUS_SESSION_REFUSED;
    case QSRV_ERR_ARGUMENT: return STATUS_SERVER_ARGUMENT;
    case QSRV_ERR_DATABASE: return STATUS_SERVER_DATABASE;
    case QSRV_ERR_REQUEST: return STATUS_SERVER_REQUEST;
    case QSRV_ERR_MEMORY: return STATUS_SERVER_MEMORY;
    case QSRV_ERR_BUSY: return STATUS_SERVER_BUSY;
    case QSRV_ERR_READONLY: return STATUS_SERVER_READONLY;
    default: return STATUS_SERVER_OTHER;
  }
}

int EmbeddedTransport::Send(const std::string &statement, std::string *response) {
  if (response == nullptr) return STATUS_SERVER_ARGUMENT;
  response->clear();
  if (server_ == nullptr) return STATUS_SERVER_ARGUMENT;
  std::string envelope;
  if (WriteRequestEnvelope(statement, token_, &envelope) != EnvelopeStatus::OK) {
    return STATUS_ENVELOPE_UNWRITABLE;
  }
  char *answer = nullptr;
  int status = MapServerStatus(QSRV_Handle(server_, envelope.c_str(), &answer));
  if (status == STATUS_OK && answer == nullptr) status = STATUS_NO_RESPONSE;
  if (status == STATUS_OK) response->assign(answer);
  // The answer is freed whatever the status, since a failed call may have set it too; the copy
  // above has to come first.
  if (answer != nullptr) QSRV_Free(answer);
  return status;
}

}  // namespace qexcliapp
