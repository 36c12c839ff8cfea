/*
** hoststatus.cpp - qexcli use, status and sessions.
*/
#include "sessions/hoststatus.h"

#include <ctime>
#include <vector>

#include "hostexit.h"
#include "run/hostreport.h"

namespace qexcliapp {
namespace {

// Answers three commands from the session file: which target is current, how its session stands,
// and which sessions are stored. RunStatus takes the target from ChooseTarget and, for a network
// server, also asks that server whether the stored token still holds. RunUse is the only one that
// writes the file. Results go through Report both as text and as JSON fields, while Say carries
// the errors.
void Say(const std::string &text) { Report().Error(text); }

/* A line of the text output, and the same value in the JSON document. */
void Show(const std::string &label, const char *field, const std::string &value) {
  Report().Result(label + ": " + value);
  Report().Field(field, value);
}

bool LoadOrSay(SessionStore *store) {
  std::string why;
  // An empty reason stands for a missing file, which is no error: the commands then work on the
  // fresh store.
  if (LoadSessions(SessionFilePath(), store, &why) || why.empty()) return true;
  Say(why);
  return false;
}

int StatusOfEmbedded(const NetworkOptions &options) {
  Show("target", "target", TARGET_EMBEDDED);
  Show("embedded database", "database", options.embeddedDb);
  return EXIT_DONE;
}

// Reports on the stored session only and never logs in, so --user has no effect here. The checks
// run from cheap to costly: stored at all, not expired, then the question to the server.
int StatusOfServer(const NetworkOptions &options, const std::string &server) {
  SessionStore store;
  if (!LoadOrSay(&store)) return EXIT_SESSION;
  // Shown before the checks, so the output names the target even when its session is missing,
  // expired or ended.
  Show("target", "target", server);
  const StoredSession *stored = store.Find(server);
  if (stored == nullptr) {
    Say("no session for " + server + ": run qexcli --server " + server + " login");
    return EXIT_SESSION;
  }
  const std::string relogin = LoginHint(store, server);
  if (stored->expires <= static_cast<long long>(time(nullptr))) {
    Say("the session for " + server + " expired at " + UtcText(stored->expires) + ": run " +
        relogin);
    return EXIT_SESSION;
  }
  std::unique_ptr<NetworkClient> client;
  const int connected = ConnectServer(
      options, server, options.caFile.empty() ? stored->caFile : options.caFile, &client);
  if (connected != EXIT_DONE) return connected;
  SessionAnswer now;
  std::string why;
  const int status = client->Session(stored->token, &now, &why);
  // Kept apart from other failures because here a new login helps, whereas the next branch reports
  // a server that could not answer.
  if (status == STATUS_SESSION_REFUSED) {
    Say("the session for " + server + " was ended by the server: run " + relogin);
    return EXIT_SESSION;
  }
  if (status != STATUS_OK) {
    Say("cannot ask " + server + " about the session: " + why);
    return EXIT_SERVER;
  }
  Show("user", "user", now.user);
  // User and rights come from the server's answer just now and may differ from those stored at
  // login; expiry and key are the stored values.
  const Rights rights = RightsFromNames(now.rights);
  Show("rights", "rights", RightsText(rights));
  Show("session expires", "expires", UtcText(stored->expires));
  Show("server key", "keyFingerprint",
       stored->keyFingerprint.empty() ? "none (the server sends no key)" : stored->keyFingerprint);
  return EXIT_DONE;
}

}  // namespace

int RunUse(const std::string &target) {
  const std::string path = SessionFilePath();
  SessionStore store;
  if (!LoadOrSay(&store)) return EXIT_SESSION;
  // A server can become the target only while a session for it is stored; the embedded one needs
  // none. Expiry is not checked, so an expired session can be chosen and is reported when used.
  if (target != USE_EMBEDDED && store.Find(target) == nullptr) {
    Say("no session for " + target + ": run qexcli --server " + target + " login");
    return EXIT_SESSION;
  }
  store.SetTarget(target);
  std::string why;
  if (!SaveSessions(path, store, &why)) {
    Say(why);
    return EXIT_SESSION;
  }
  Report().Field("target", target);
  Report().Note(target == USE_EMBEDDED ? "commands now go to the embedded server"
                                       : "commands now go to " + target);
  return EXIT_DONE;
}

int RunStatus(const NetworkOptions &options) {
  RunTarget target;
  const int chosen = ChooseTarget(options, &target);
  if (chosen != EXIT_DONE) return chosen;
  return target.embedded ? StatusOfEmbedded(options) : StatusOfServer(options, target.server);
}

int RunSessions() {
  SessionStore store;
  if (!LoadOrSay(&store)) return EXIT_SESSION;
  Report().Field("target", store.target());
  static const char *const HEADINGS[] = {"TARGET", "SERVER", "USER", "EXPIRES", "KEY"};
  // Must equal the number of headings and of cells pushed for each session: the table and the text
  // loop find a row by multiples of 5, so the second session starts at cells[5].
  constexpr int COLUMNS = 5;
  const long long now = static_cast<long long>(time(nullptr));
  std::vector<std::string> cells;
  for (const StoredSession &session : store.sessions()) {
    const bool current = session.server == store.target();
    cells.push_back(current ? "*" : "");
    cells.push_back(session.server);
    cells.push_back(session.user);
    cells.push_back(UtcText(session.expires) + (session.expires <= now ? " (expired)" : ""));
    cells.push_back(session.keyFingerprint.empty() ? "-" : session.keyFingerprint);
  }
  if (Report().format() == OutputFormat::JSON) {
    // The pointers refer into cells, which must not grow or change until CollectTable has
    // returned.
    std::vector<const char *> pointers;
    for (const std::string &cell : cells) pointers.push_back(cell.c_str());
    Report().CollectTable(HEADINGS, COLUMNS, pointers.data(),
                          static_cast<int>(store.sessions().size()));
    return EXIT_DONE;
  }
  for (size_t at = 0; at < cells.size(); at += COLUMNS) {
    Report().Result((cells[at].empty() ? "  " : "* ") + cells[at + 1] + "  " + cells[at + 2] +
                    "  until " + cells[at + 3] + "  key " + cells[at + 4]);
  }
  // No row above carries the star when the target is not a server, so a line of its own says where
  // commands go.
  if (!store.TargetIsServer()) {
    Report().Result(store.target() == TARGET_EMBEDDED ? "* embedded"
                                                      : "no current server (target none)");
  }
  if (store.sessions().empty()) Report().Result("no stored session");
  return EXIT_DONE;
}

}  // namespace qexcliapp
