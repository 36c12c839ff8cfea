/*
** e2e_support.h - runs the real qexcli and qexsrv programs against a fresh
** server database and key store, and reads the server's state back.
*/
#ifndef QEX_TESTS_E2E_SUPPORT_H
#define QEX_TESTS_E2E_SUPPORT_H

#include <map>
#include <string>
#include <vector>

#include "srvadmin.h"

namespace e2e {

/* What a finished program left behind. */
struct Outcome {
  int exitCode = -1;  /* -1 when it did not exit normally */
  std::string out;
  std::string err;
  std::string all() const { return out + err; }
};

/* One stored configuration entry, as the server lists it. */
struct ConfigRow {
  std::string agent, product, instance, section, key, value;
};

class Sandbox {
 public:
  Sandbox();   /* a new temporary directory with nothing in it yet */
  ~Sandbox();  /* removes it */
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  const std::string &dir() const { return dir_; }
  const std::string &db() const { return db_; }
  const std::string &keyStore() const { return keys_; }

  /* qexcli with these words after the program name. */
  Outcome Cli(const std::vector<std::string> &words,
              const std::map<std::string, std::string> &env = {}) const;
  /* qexcli with these words, its standard input a terminal on which typed
  ** has been typed, followed by the end of input. */
  Outcome CliOnTerminal(const std::vector<std::string> &words, const std::string &typed) const;
  /* qexcli with these words, reading input on its standard input. */
  Outcome CliWithInput(const std::vector<std::string> &words, const std::string &input) const;
  /* qexcli addsystem with these words. */
  Outcome Addsystem(const std::vector<std::string> &words) const;
  /* qexsrv --db <db> with these words. */
  Outcome Server(const std::vector<std::string> &words) const;

  /* The server's listings, read in-process from the same database. */
  qexsrv::TextTable List(qexsrv::Listing what) const;
  std::vector<ConfigRow> Configs() const;

 private:
  Outcome Spawn(const std::string &program, const std::vector<std::string> &words,
                const std::map<std::string, std::string> &env,
                const std::string *input = nullptr, const char *terminal = nullptr) const;

  std::string dir_, db_, keys_;
};

/* Whether the server lists an agent of that product on that node. */
bool HasAgent(const Sandbox &box, const std::string &node, const std::string &product);

/* The name of the user running the tests, as the host logs in. */
std::string CurrentUser();

/* Number of non-overlapping occurrences of needle in text. */
int Count(const std::string &text, const std::string &needle);

}  // namespace e2e

#endif  // QEX_TESTS_E2E_SUPPORT_H
