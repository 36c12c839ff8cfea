/*
** hosttransport.cpp - readable names of the transport statuses.
*/
#include "hosttransport.h"

namespace qexcliapp {

const char *TransportStatusText(int status) {
  switch (status) {
    case STATUS_OK: return "ok";
    case STATUS_SESSION_REFUSED: return "the server refused the session";
    case STATUS_ENVELOPE_UNWRITABLE: return "the statement cannot be carried in a request envelope";
    case STATUS_SERVER_ARGUMENT: return "the server was called wrongly";
    case STATUS_SERVER_DATABASE: return "the server's database failed";
    case STATUS_SERVER_REQUEST: return "the server could not read the request";
    case STATUS_SERVER_MEMORY: return "the server ran out of memory";
    case STATUS_NO_RESPONSE: return "the server gave no response";
    case STATUS_SERVER_BUSY:
      return "the server is busy: other runs held its database too long; run the command again";
    case STATUS_SERVER_READONLY: return "the server's database cannot be written";
    default: return "the server failed";
  }
}

}  // namespace qexcliapp
