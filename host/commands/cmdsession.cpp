/*
** cmdsession.cpp - login, logout, use, status and sessions run in the host;
** beside the host's --server, --ca-file, --user and password options they
** take only a few words of their own.
*/
#include "commands/cmdsession.h"

#include "hostexit.h"
#include "commands/hostgrammar.h"
#include "sessions/hostlogin.h"
#include "sessions/hoststatus.h"

namespace qexcliapp {
namespace {

const char *const LOGIN_HELP =
    "Usage: qexcli [host options] login [--accept-key FINGERPRINT]\n"
    "\n"
    "Options:\n"
    "  --accept-key FINGERPRINT  store the server's new key of this fingerprint\n"
    "  -h, --help             this text\n"
    "\n"
    "Host options it reads: --server https://HOST:PORT (or QEX_SERVER), --user NAME,\n"
    "--ca-file FILE, --password-stdin, --connect-timeout and --timeout.  Without\n"
    "--server it logs in again to the current server (else to the last one);\n"
    "without --user, as the session's user (else as the operating-system user).\n"
    "\n"
    "Logs in to the network server, stores the session for that server (user,\n"
    "token, expiry, rights, the server's public key) in\n"
    "$XDG_CONFIG_HOME/qex/session.json, else ~/.config/qex/session.json,\n"
    "readable by you only, and makes that server the current one: commands\n"
    "without --server go to it.  A session stored for the same server before is\n"
    "ended on it.\n"
    "\n"
    "When the server's key differs from the one stored for it, login shows both\n"
    "fingerprints and keeps the stored session and key unless you accept the new\n"
    "one: with --accept-key and the fingerprint that qexsrv key fingerprint shows\n"
    "on the server, or with a yes on the terminal.\n"
    "\n"
    "The password: the first line of standard input with --password-stdin, else\n"
    "QEX_PASSWORD, else a prompt without echo on the terminal.\n"
    "\n"
    "Example:\n"
    "  qexcli --server https://srv.example:8443 --ca-file ca.pem --user alice login\n";

const char *const LOGOUT_HELP =
    "Usage: qexcli [host options] logout [URL | --all]\n"
    "\n"
    "Options:\n"
    "  --all                  end every stored session\n"
    "  -h, --help             this text\n"
    "\n"
    "Ends the session of the current server (or of --server, or of URL) on its\n"
    "server and removes it; with --all, every stored session.  After the current\n"
    "server's logout, and after --all, there is no current server: commands\n"
    "refuse until qexcli login, or qexcli use embedded.\n";

const char *const USE_HELP =
    "Usage: qexcli [host options] use URL|embedded\n"
    "\n"
    "Makes URL, a server with a stored session (see qexcli sessions), or the\n"
    "embedded server the current one: commands without --server or --db go\n"
    "to it.\n";

const char *const STATUS_HELP =
    "Usage: qexcli [host options] status\n"
    "\n"
    "Shows where commands go: the current server (or --server), the session's\n"
    "user, the rights the server answers for that user now, the session's\n"
    "expiry and the fingerprint of the server's key; or the embedded database.\n";

const char *const SESSIONS_HELP =
    "Usage: qexcli [host options] sessions\n"
    "\n"
    "Lists the stored sessions, one per server, with the current one marked *.\n";

/* The grammar's words: -h/--help, and the options it declared. */
bool ParseWith(Grammar &grammar, const std::vector<std::string> &words, ParsedCommand *out,
               std::string *error) {
  const bool fits = grammar.Parse(words, &out->helpAsked, error);
  out->hostWords = grammar.HostWords();
  return fits;
}

bool ParseNoWords(const char *name, const std::vector<std::string> &words, ParsedCommand *out,
                  std::string *error) {
  Grammar grammar(name);
  return ParseWith(grammar, words, out, error);
}

std::string DoneOrFailed(const RunFacts &facts, const char *done) {
  if (facts.exitCode == EXIT_DONE) return done;
  return FailureAction(facts.exitCode);
}

/* The words the canonical form keeps: "--accept-key FP", "--all", "URL". */
constexpr const char *WORD_ACCEPT_KEY = "--accept-key";
constexpr const char *WORD_ALL = "--all";

std::string ValueAfter(const ParsedCommand &parsed, const char *name) {
  for (size_t i = 0; i + 1 < parsed.words.size(); ++i) {
    if (parsed.words[i] == name) return parsed.words[i + 1];
  }
  return std::string();
}

bool HasWord(const ParsedCommand &parsed, const char *word) {
  for (const std::string &w : parsed.words) {
    if (w == word) return true;
  }
  return false;
}

/* A command the host runs itself, with nothing to load. */
class InHost : public HostCommand {
 public:
  const char *LibraryFile() const override { return nullptr; }
};

class Login : public InHost {
 public:
  const char *Name() const override { return "login"; }
  int RunInHost(const NetworkOptions &network, const ParsedCommand &parsed) const override {
    return RunLogin(network, ValueAfter(parsed, WORD_ACCEPT_KEY));
  }
  const char *Summary() const override {
    return "log in to a server, store its session and make it the current one";
  }
  std::string Help() const override { return LOGIN_HELP; }
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    Grammar grammar(Name());
    std::string accept;
    grammar.Token("--accept-key", "FINGERPRINT", &accept);
    if (!ParseWith(grammar, words, out, error)) return false;
    if (!accept.empty()) out->words = {WORD_ACCEPT_KEY, accept};
    return true;
  }
  std::string Action(const ParsedCommand &, const RunFacts &facts) const override {
    return DoneOrFailed(facts, "logged-in");
  }
};

class Logout : public InHost {
 public:
  const char *Name() const override { return "logout"; }
  int RunInHost(const NetworkOptions &network, const ParsedCommand &parsed) const override {
    const bool all = HasWord(parsed, WORD_ALL);
    return RunLogout(network, all || parsed.words.empty() ? std::string() : parsed.words[0], all);
  }
  const char *Summary() const override {
    return "end the current server's session (or URL's, or --all of them)";
  }
  std::string Help() const override { return LOGOUT_HELP; }
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    Grammar grammar(Name());
    bool all = false;
    std::string server;
    grammar.Flag("--all", &all);
    grammar.Word(&server);
    if (!ParseWith(grammar, words, out, error)) return false;
    if (all && !server.empty()) {
      *error = grammar.Refusal("--all and a URL do not go together");
      return false;
    }
    if (all) out->words = {WORD_ALL};
    if (!server.empty()) out->words = {server};
    return true;
  }
  std::string Action(const ParsedCommand &, const RunFacts &facts) const override {
    return DoneOrFailed(facts, "logged-out");
  }
};

class Use : public InHost {
 public:
  const char *Name() const override { return "use"; }
  int RunInHost(const NetworkOptions &, const ParsedCommand &parsed) const override {
    return RunUse(parsed.words.front());
  }
  const char *Summary() const override {
    return "make URL (a stored session's server) or embedded the current server";
  }
  std::string Help() const override { return USE_HELP; }
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    Grammar grammar(Name());
    std::string target;
    grammar.Word(&target);
    if (!ParseWith(grammar, words, out, error)) return false;
    if (target.empty() && !out->helpAsked) {
      *error = grammar.Refusal("needs the URL of a stored session, or embedded");
      return false;
    }
    out->words = {target};
    return true;
  }
  std::string Action(const ParsedCommand &, const RunFacts &facts) const override {
    return DoneOrFailed(facts, "switched");
  }
};

class Status : public InHost {
 public:
  const char *Name() const override { return "status"; }
  int RunInHost(const NetworkOptions &network, const ParsedCommand &) const override {
    return RunStatus(network);
  }
  const char *Summary() const override {
    return "show the current server, user, rights, expiry and server key";
  }
  std::string Help() const override { return STATUS_HELP; }
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    return ParseNoWords(Name(), words, out, error);
  }
  std::string Action(const ParsedCommand &, const RunFacts &facts) const override {
    return DoneOrFailed(facts, "shown");
  }
};

class Sessions : public InHost {
 public:
  const char *Name() const override { return "sessions"; }
  int RunInHost(const NetworkOptions &, const ParsedCommand &) const override {
    return RunSessions();
  }
  const char *Summary() const override { return "list the stored sessions, the current one marked"; }
  std::string Help() const override { return SESSIONS_HELP; }
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override {
    return ParseNoWords(Name(), words, out, error);
  }
  std::string Action(const ParsedCommand &, const RunFacts &facts) const override {
    return DoneOrFailed(facts, "listed");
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

const HostCommand &UseCommand() {
  static const Use command;
  return command;
}

const HostCommand &StatusCommand() {
  static const Status command;
  return command;
}

const HostCommand &SessionsCommand() {
  static const Sessions command;
  return command;
}

}  // namespace qexcliapp
