/*
** srvtestutil.h - a server on a temporary database with its own key store,
** request envelopes built from SQL text, and a small reader of answers.
*/
#ifndef SRVTESTUTIL_H
#define SRVTESTUTIL_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qexsrv.h"

namespace srvtest {

/* SQL string literal: quoted, inner quotes doubled. */
std::string lit(const std::string &value);

/* A request envelope carrying sql; no session element when token is null. */
std::string envelope(const std::string &sql, const char *token);

/* What a response envelope says. */
struct Reply {
  bool fault = false;
  std::string faultCode, faultString;
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

/* Reads a response envelope; fails the test when it is not one. */
Reply readReply(const std::string &xml);

/* The text of an encrypted value, as CRY_Encrypt makes it. */
std::string encrypt(const std::string &plain);

/* A text of the older secret-key form (QXC1) of the value
** kSecretKeyPlain, as clients made them before secrets were sealed; the
** store's key "default" becomes the one that opens it. */
std::string secretKeyText();
constexpr const char *kSecretKeyPlain = "old secret";

/* A configuration stream of one unnamed instance with (section, key, value)
** entries, written by the configuration writer. */
std::string configStream(const std::vector<std::vector<std::string>> &entries);

std::string currentUser();

/* Each test gets a fresh directory, database and key store. */
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /* Opens (or reopens) the server and logs the current user in. */
  void open();
  void close();

  /* Sends sql in the current session and reads the reply. */
  Reply query(const std::string &sql);
  /* Sends sql in the current session; the server's status alone. */
  int status(const std::string &sql);
  /* A single-row command table answer: RETVAL, RETMSGID, RETMSGPARM. */
  std::vector<std::string> command(const std::string &sql);
  /* The deploy statement as the command library writes it. */
  static std::string deploySql(const std::string &command, const std::string &node,
                               const std::string &type, const std::string &context);
  /* Arms a fault for the next `times` commands of that kind on node and type. */
  void armFault(const std::string &node, const std::string &type, const std::string &command,
                int code, int times = 1);

  std::string dir_;
  std::string dbPath_;
  QSRV_Server *server_ = nullptr;
  std::string token_;
  int created_ = -1;
};

}  // namespace srvtest

#endif /* SRVTESTUTIL_H */
