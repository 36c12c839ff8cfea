/*
** server_request_fuzz.cpp - the monitoring server's request handling: the
** envelope reader, the session check, the statement guard, SQLite and the
** answer writer, on a freshly seeded database for every input.
**
** Input: one byte of choices, then either a whole request envelope or the
** statement that a well-formed envelope carries for a session with or
** without the right to add systems.  Properties: no crash or leak; an
** answer is a response envelope; a failure hands no answer.
*/
#include <pwd.h>
#include <stdint.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fuzzsupport.h"
#include "qexsrv.h"
#include "xmltext.h"

namespace {

constexpr uint8_t kRawEnvelope = 0x01;
constexpr uint8_t kUnprivileged = 0x02;
/* The database keeps the sessions, so each input logs in afresh. */
const char *const kUnprivilegedUser = "fuzz-visitor";

std::string privilegedUser() {
  struct passwd *pw = getpwuid(geteuid());
  qexfuzz::require(pw != nullptr && pw->pw_name != nullptr, "the current user has a name");
  return pw->pw_name;
}

std::string envelopeFor(const std::string &token, const std::string &sql) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:qex=\"urn:qex:monitoring:1\"><soap:Header><qex:Session>" +
         token + "</qex:Session></soap:Header><soap:Body><qex:Query><qex:SQL>" +
         xmltext::escape(sql) + "</qex:SQL></qex:Query></soap:Body></soap:Envelope>";
}

QSRV_Server *openServer(const std::string &path) {
  QSRV_Server *server = nullptr;
  int created = 0;
  char err[256];
  qexfuzz::require(QSRV_Open(path.c_str(), &server, &created, err, sizeof err) == QSRV_OK,
                   "the server opens its database");
  return server;
}

/* Seeding is slow, so each input starts from a copy of one seeded file.  The
** scratch directory lives in shared temporary space; if something outside
** removed it, it is made and seeded again. */
QSRV_Server *freshServer() {
  const std::string pristine = qexfuzz::scratchDir() + "/pristine.db";
  const std::string path = qexfuzz::scratchDir() + "/server.db";
  std::error_code ec;
  if (!std::filesystem::exists(pristine, ec)) {
    std::filesystem::create_directories(qexfuzz::scratchDir(), ec);
    QSRV_Close(openServer(pristine));
  }
  std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing,
                             ec);
  qexfuzz::require(!ec, "the seeded database is copied");
  return openServer(path);
}

std::string loginAs(QSRV_Server *server, const std::string &user) {
  char *token = nullptr;
  int may = 0;
  qexfuzz::require(QSRV_Login(server, user.c_str(), &token, &may) == QSRV_OK, "login");
  std::string copy = token;
  QSRV_Free(token);
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const std::string privileged = privilegedUser();
  uint8_t choice = data[0];
  std::string text = qexfuzz::asText(data + 1, size - 1);

  QSRV_Server *server = freshServer();
  std::string request = text;
  if ((choice & kRawEnvelope) == 0) {
    std::string user = (choice & kUnprivileged) ? kUnprivilegedUser : privileged;
    request = envelopeFor(loginAs(server, user), text);
  }
  char *response = nullptr;
  int rc = QSRV_Handle(server, request.c_str(), &response);
  if (rc == QSRV_OK) {
    qexfuzz::require(response != nullptr, "an answer comes with its envelope");
    qexfuzz::require(std::string(response).find("Envelope") != std::string::npos,
                     "the answer is an envelope");
  } else {
    qexfuzz::require(response == nullptr, "a failure hands no answer");
  }
  QSRV_Free(response);
  QSRV_Close(server);
  return 0;
}
