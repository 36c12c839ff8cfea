/*
** cmdsession.cpp - login and logout run in the host; they take no words of
** their own, only the host's --server, --ca-file, --user and password options.
*/
#include "commands/cmdsession.h"

#include "hostexit.h"
#include "commands/hostgrammar.h"
#include "sessions/hostlogin.h"

namespace qexcliapp {
namespace {

const char *const LOGIN_HELP =
    "Usage: qexcli [host options] login\n"
    "\n"
    "Host options it needs: --server https://HOST:PORT (or QEX_SERVER) and --user NAME;\n"
    "also --ca-file FILE, --password-stdin, --connect-timeout and --timeout.\n"
    "\n"
    "Logs NAME in to the network server and stores the session (server, user,\n"
    "token, expiry) in $XDG_CONFIG_HOME/qex/session.json, else\n"
    "~/.config/qex/session.json, readable by you only.  Later runs with the same\n"
    "--server (or QEX_SERVER) and no --user use it until it expires.\n"
    "\n"
    "The password: the first line of standard input with --password-stdin, else\n"
    "QEX_PASSWORD, else a prompt without echo on the terminal.\n"
    "\n"
    "Example:\n"
    "  qexcli --server https://srv.example:8443 --ca-file ca.pem --user alice login\n";

const char *const LOGOUT_HELP =
    "Usage: qexcli [host options] logout\n"
    "\n"
    "Ends the stored session on its server and removes the session file.\n";

/* Both commands take only -h/--help. */
bool ParseNoWords(const char *name, const std::vector<std::string> &words, ParsedCommand *out,
                  std::string *error) {
  Grammar grammar(name);
  const bool fits = grammar.Parse(words, &out->helpAsked, error);
  out->hostWords = grammar.HostWords();
  return fits;
}

std::string DoneOrFailed(const RunFacts &facts, const char *done) {
  if (facts.exitCode == EXIT_DONE) return done;
  return facts.exitCode == EXIT_USAGE ? "refused" : "failed";
}

class Login : public HostCommand {
 public:
  const char *Name() const override { return "login"; }
  const char *LibraryFile() const override { return nullptr; }
  int RunInHost(const NetworkOptions &network, const ParsedCommand &) const override {
    return RunLogin(network);
  }
  const char *Summary() const override {
    return "log in to the --server as --user and store the session";
  }
  std::string Help() const override { return LOGIN_HELP; }
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    return ParseNoWords(Name(), words, out, error);
  }
  std::string Action(const ParsedCommand &, const RunFacts &facts) const override {
    return DoneOrFailed(facts, "logged-in");
  }
};

class Logout : public HostCommand {
 public:
  const char *Name() const override { return "logout"; }
  const char *LibraryFile() const override { return nullptr; }
  int RunInHost(const NetworkOptions &network, const ParsedCommand &) const override {
    return RunLogout(network);
  }
  const char *Summary() const override { return "end the stored session and remove it"; }
  std::string Help() const override { return LOGOUT_HELP; }
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    return ParseNoWords(Name(), words, out, error);
  }
  std::string Action(const ParsedCommand &, const RunFacts &facts) const override {
    return DoneOrFailed(facts, "logged-out");
  }
};

}  // namespace

const HostCommand &LoginCommand() {
  static const Login command;
  return command;
}

const HostCommand &LogoutCommand() {
  static const Logout command;
  return command;
}

}  // namespace qexcliapp
