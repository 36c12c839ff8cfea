/*
** hostembedded.h - the embedded transport: the monitoring server runs in
** this process and answers through its C interface.
*/
#ifndef QEX_HOST_HOSTEMBEDDED_H
#define QEX_HOST_HOSTEMBEDDED_H

#include <string>

#include "transport/hosttransport.h"
#include "qexsrv.h"

namespace qexcliapp {

class EmbeddedTransport : public Transport {
 public:
  /* server is borrowed and must outlive the transport. */
  EmbeddedTransport(QSRV_Server *server, std::string token)
      : server_(server), token_(std::move(token)) {}

  int Send(const std::string &statement, bool onlyReads, std::string *response) override;
  /* The status in words with the server's reason, when it gave one. */
  std::string FailureDetail() const override { return detail_; }

 private:
  QSRV_Server *server_;
  std::string token_;
  std::string detail_;
};

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTEMBEDDED_H
