/*
** srvsubcmds.cpp - the rows of the qexsrv subcommand table.
*/
#include "srvsubcmds.h"

#include <sodium.h>
#include <time.h>

#include <cstdio>

#include "qexcommon.h"
#include "srvaudit.h"
#include "srvbackup.h"
#include "srvdb.h"
#include "srvimport.h"
#include "srvkeys.h"
#include "srvpassword.h"
#include "srvprompt.h"
#include "srvtopology.h"

namespace qexsrv {
namespace {

// Upper ends for CLI::Range, which accepts both of its ends.
constexpr int kFaultTimesMax = 1000000;
constexpr int kWorkersMax = 256;
constexpr int kQueueMax = 4096;
constexpr int kSecondsMax = 3600;
constexpr int kConnectionsMax = 65536;

// One row of the tables that list can show. The help, the error text and the lookup all read
// kShown, so a new table needs its row only there.
struct Shown {
  const char *name;
  const char *help;
  Listing what;
};

const Shown kShown[] = {
    {"nodes", "operating-system agents of the nodes", Listing::kNodes},
    {"agents", "agents deployed on the nodes", Listing::kAgents},
    {"configs", "stored configurations (secrets stay encrypted)", Listing::kConfigs},
    {"users", "users and their rights", Listing::kUsers},
    {"faults", "armed faults", Listing::kFaults},
    {"depot", "bundles in the depot", Listing::kDepot},
};

std::string tableNames() {
  std::string names;
  // The separator goes before each name but the first, giving "nodes, agents, configs" and so on.
  for (const Shown &s : kShown) names += (names.empty() ? "" : ", ") + std::string(s.name);
  return names;
}

std::string tableHelp() {
  std::string help = "the table to show:";
  for (const Shown &s : kShown) help += std::string("\n  ") + s.name + ": " + s.help;
  return help;
}

// Matches the exact spelling, case included, and returns nullptr for an unknown name.
const Shown *findTable(const std::string &name) {
  for (const Shown &s : kShown) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// The result is always false, so that a check function can set the refusal and stop the run with a
// single return.
bool usage(Outcome *out, const std::string &text) {
  out->exitCode = kExitUsage;
  out->action = "refused";
  out->error = text;
  return false;
}

/* A change that either happened or failed with its reason. */
void changed(Outcome *out, bool ok, const std::string &error, const char *action,
             const std::string &done) {
  // On failure action and done are ignored, which is why callers that already know of a failure
  // pass empty texts. On success exitCode keeps the value it came with.
  if (!ok) {
    out->exitCode = kExitFailed;
    out->action = "failed";
    out->error = error;
    return;
  }
  out->action = action;
  out->done = done;
}

/* ---- where ---- */

void runWhere(Settings &, ServerState *st, Outcome *out) {
  out->action = "shown";
  // The path goes out twice: as the text in done and as a named field.
  out->done = st->path;
  out->fields.emplace_back("path", st->path);
}

/* ---- list ---- */

void declareList(CLI::App *command, Settings *s) {
  // The option takes whatever word is given; checkList judges it, so that the refusal can list the
  // valid tables.
  command->add_option("TABLE", s->tableName, tableHelp())->required();
}

bool checkList(Settings &s, Outcome *out) {
  if (findTable(s.tableName) != nullptr) return true;
  return usage(out, "list: unknown table \"" + s.tableName + "\"; the tables are " + tableNames());
}

void runList(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  // The result of findTable is used without a null test, which relies on checkList having accepted
  // the name. The list row in Subcommands() must therefore keep that check.
  if (!listState(*st, findTable(s.tableName)->what, &out->table, &error)) {
    changed(out, false, error, "", "");
    return;
  }
  out->action = "listed";
  out->tableShown = true;
  out->fields.emplace_back("table", s.tableName);
}

/* ---- reset, seed ---- */

void declareReset(CLI::App *command, Settings *s) {
  command->add_flag("-y,--yes", s->yes, "reset without a question");
}

/* Asked before the database is opened: an unconfirmed reset touches nothing. */
bool checkReset(Settings &s, Outcome *out) {
  // With --yes the terminal is never consulted, so a script without one can reset.
  if (s.yes) return true;
  const Confirmation c = confirmOnTerminal(
      "Drop every agent, configuration, user, password and session, and seed the demo topology"
      " again? A backup is written first.");
  if (c == Confirmation::kYes) return true;
  // Both a plain no and a missing terminal end as refused with kExitFailed; only the reason
  // differs, and the one for a missing terminal points to --yes.
  out->exitCode = kExitFailed;
  out->action = "refused";
  out->error = c == Confirmation::kNoTerminal
                   ? "standard input is not a terminal, so the reset cannot be confirmed; give"
                     " --yes to reset without a question"
                   : "the reset was not confirmed; nothing was changed";
  return false;
}

void runReset(Settings &, ServerState *st, Outcome *out) {
  std::string error, keys;
  // The folder is derived from the current time in seconds.
  const std::string dir = resetBackupDir(*st, static_cast<long long>(time(nullptr)));
  // The backup comes first and must succeed, since resetState drops what it saves. The || stops at
  // the first failure, so backupState never runs without the key store path.
  if (!keyStoreDir(&keys, &error) || !backupState(*st, dir, keys, &error)) {
    changed(out, false, "no backup could be written, so nothing was reset: " + error, "", "");
    return;
  }
  // Added before the reset is tried, so the outcome names the backup even when the reset itself
  // fails.
  out->fields.emplace_back("backup", dir);
  // changed takes error by reference, so it sees the reason resetState writes during this same
  // call. The other calls that nest the action in the arguments depend on this too.
  changed(out, resetState(*st, &error), error, "reset",
          "backup written to " + dir + "\nstate reset to the demo topology");
}

/* ---- backup ---- */

void declareBackup(CLI::App *command, Settings *s) {
  command->add_option("DIR", s->backupDir, "folder to write server.db and keys/ into")
      ->required();
}

void runBackup(Settings &s, ServerState *st, Outcome *out) {
  std::string error, keys;
  // backupState runs only once keyStoreDir has filled keys; either failure leaves its reason in
  // error.
  const bool ok = keyStoreDir(&keys, &error) && backupState(*st, s.backupDir, keys, &error);
  // The folder is named in the fields on failure as well.
  out->fields.emplace_back("backup", s.backupDir);
  changed(out, ok, error, "backed-up", "backup written to " + s.backupDir);
}

void declareSeed(CLI::App *command, Settings *s) {
  // CLI::Range needs both ends of one type, hence 1LL beside kMaxSeedNodes; other options use 1L
  // or size_t{1} for the same reason.
  command->add_option("--nodes", s->seedCount, "how many nodes host000001 ... to add")
      ->required()
      ->check(CLI::Range(1LL, kMaxSeedNodes));
}

void runSeed(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  // The count needs no test here, because the range check on --nodes has already refused anything
  // below 1 or above kMaxSeedNodes.
  changed(out, seedNodes(*st, s.seedCount, &error), error, "seeded",
          "seeded " + std::to_string(s.seedCount) + " nodes");
}

/* ---- user ---- */

void declareUserName(CLI::App *command, Settings *s) {
  // Shared by all the user subcommands, so NAME always lands in userName.
  command->add_option("NAME", s->userName)->required();
}

void declareUserAdd(CLI::App *command, Settings *s) {
  declareUserName(command, s);
  command->add_flag("--password-stdin", s->passwordStdin,
                    "read the password from the first line of standard input");
}

void runUserAdd(Settings &s, ServerState *st, Outcome *out) {
  std::string password, error;
  // No password, no terminal or two that differ all end here, before setPassword is called.
  if (!readNewPassword(s.passwordStdin, &password, &error)) {
    changed(out, false, error, "", "");
    return;
  }
  const bool ok = setPassword(*st, s.userName, password, &error);
  // Zeroed as soon as setPassword is done with it and before the outcome is looked at, so a
  // failure does not leave it behind. For an empty password the size is 0 and nothing is written.
  sodium_memzero(&password[0], password.size());
  changed(out, ok, error, "password-set", "password set for " + s.userName);
}

void runUserRemove(Settings &s, ServerState *st, Outcome *out) {
  bool existed = false;
  std::string error;
  // A false result means the removal itself failed; a user who was not there is told through
  // existed instead.
  if (!removeUser(*st, s.userName, &existed, &error)) {
    changed(out, false, error, "", "");
    return;
  }
  // An unknown user counts as a failure, so a mistyped name does not end as a successful removal.
  changed(out, existed, "no user " + s.userName, "removed", "removed " + s.userName);
}

void declareUserRight(CLI::App *command, Settings *s) {
  declareUserName(command, s);
  // RIGHT is optional, and its absence reads differently by command: grant takes it as add, revoke
  // as every right.
  command->add_option("RIGHT", s->rightWord, "add, read or reveal");
}

bool checkUserRight(Settings &s, Outcome *out) {
  // The parsed right is thrown away. This only proves the word valid, and the run functions parse
  // it again.
  Right r = kRightNone;
  if (s.rightWord.empty() || parseRight(s.rightWord, &r)) return true;
  return usage(out, "unknown right \"" + s.rightWord + "\"; the rights are add, read and reveal");
}

void runUserGrant(Settings &s, ServerState *st, Outcome *out) {
  Right r = kRightAdd; /* what grant gave before there were others */
  // The result can be ignored because checkUserRight let only known words through; with no word r
  // stays kRightAdd.
  if (!s.rightWord.empty()) parseRight(s.rightWord, &r);
  std::string error;
  bool moved = false;
  const bool ok = grantUserRight(*st, s.userName, r, &moved, &error);
  // Granting a right already held is a success with the action "unchanged", so repeating the
  // command does no harm to a script. When ok is false, the texts chosen by moved are ignored.
  changed(out, ok, error, moved ? "granted" : "unchanged",
          moved ? std::string("granted ") + rightName(r) + " to " + s.userName
                : s.userName + " already holds " + rightName(r));
}

void runUserRevoke(Settings &s, ServerState *st, Outcome *out) {
  Right r = kRightNone;
  // With no word this is kRightsAll; with "read" it is the value parseRight stored in r. A word
  // parseRight does not know would also end as kRightsAll, so checkUserRight must have run first.
  const unsigned rights = s.rightWord.empty() || !parseRight(s.rightWord, &r) ? kRightsAll : r;
  std::string error;
  bool moved = false;
  const bool ok = revokeUserRights(*st, s.userName, rights, &moved, &error);
  // rightName is asked only about the single parsed right; the full set gets its own wording,
  // since r is still kRightNone when no word was given.
  const std::string what = rights == kRightsAll ? std::string("every right") : rightName(r);
  changed(out, ok, error, moved ? "revoked" : "unchanged",
          moved ? "revoked " + what + " of " + s.userName : s.userName + " holds no such right");
}

/* ---- audit ---- */

void declareAudit(CLI::App *command, Settings *s) {
  // The filters go straight into s->audit, which runAudit hands to listAudit as a whole.
  command->add_option("--since", s->audit.since, "from this time on (YYYY-MM-DD or RFC 3339 UTC)");
  command->add_option("--user", s->audit.user, "only the actions of this user");
  command->add_option("--node", s->audit.node, "only the actions on this node");
  // IsMember refuses any other word while the command line is parsed, so checkAudit need not look
  // at it.
  command->add_option("--output", s->output, "text, or json: an array of objects")
      ->check(CLI::IsMember({kOutputText, kOutputJson}))
      ->capture_default_str();
}

bool checkAudit(Settings &s, Outcome *out) {
  // An empty time means that --since was not given. A malformed one is stopped here as a usage
  // error before runAudit queries the state.
  if (s.audit.since.empty() || validAuditTime(s.audit.since)) return true;
  return usage(out, "audit: --since takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not \"" +
                        s.audit.since + "\"");
}

void runAudit(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  // On failure tableShown is not set, so a partly filled table is not announced as a result.
  if (!listAudit(*st, s.audit, &out->table, &error)) {
    changed(out, false, error, "", "");
    return;
  }
  out->action = "listed";
  out->tableShown = true;
  out->fields.emplace_back("table", "audit");
}

/* ---- node, import ---- */

void declareNodeName(CLI::App *command, Settings *s) {
  // Shared by the four node subcommands. Remove, online and offline use nothing else of s->node.
  command->add_option("NAME", s->node.name, "the node")->required();
}

void declareNodeAdd(CLI::App *command, Settings *s) {
  NodeEntry &n = s->node;
  declareNodeName(command, s);
  command->add_option("--host", n.host, "its host name (at most 32 bytes)")->required();
  command->add_option("--address", n.address, "its address, tcp:A.B.C.D:PORT")
      ->capture_default_str();
  // The accepted types come from QEX_OS_AGENT_TYPES by way of productsOf, so there is no second
  // list to keep in step here.
  command->add_option("--os", n.os, "its operating-system agent type")
      ->check(CLI::IsMember(productsOf(QEX_OS_AGENT_TYPES)))
      ->capture_default_str();
  command->add_option("--version", n.version, "its agent's version")->capture_default_str();
  // The flag says the opposite of NodeEntry::online and so gets its own setting; checkNodeAdd
  // turns it round.
  command->add_flag("--offline", s->offline, "its operating-system agent is not running");
}

bool checkNodeAdd(Settings &s, Outcome *out) {
  // This check also prepares the run: runNodeAdd stores s.node as it stands, so without this line
  // --offline would have no effect. It comes before nodeEntryProblem so that the entry judged is
  // the one added.
  s.node.online = !s.offline;
  const std::string problem = nodeEntryProblem(s.node);
  // True when there is no problem; otherwise usage fills in the refusal and supplies the false.
  return problem.empty() || usage(out, "node add: " + problem);
}

/* A refusal of the state (a name taken, agents on the node) is not a
** failure of the command line. */
void refusedBy(Outcome *out, const std::string &why) {
  // The exit code is the one a failure has; only the action "refused" tells the two apart.
  out->exitCode = kExitFailed;
  out->action = "refused";
  out->error = why;
}

void runNodeAdd(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  bool refused = false;
  // Uses the same call as the import, with a list of one. When it returns false, refused separates
  // a rule of the state from an operation that broke.
  if (addNodes(*st, {s.node}, "", &refused, &error)) {
    changed(out, true, "", "added", "added node " + s.node.name);
  } else if (refused) {
    refusedBy(out, error);
  } else {
    changed(out, false, error, "", "");
  }
}

void declareNodeRemove(CLI::App *command, Settings *s) {
  declareNodeName(command, s);
  // Without this flag a node that has agents is left alone and reportChange names the option.
  command->add_flag("--with-agents", s->withAgents,
                    "remove the agents deployed on it and their configurations too");
}

void reportChange(Outcome *out, bool ok, NodeChange result, const std::string &error,
                  const std::string &name, const char *action, const std::string &done) {
  // ok is tested first because result says something only when the call worked. The callers start
  // it at kDone, so a failed call would otherwise read as a success.
  if (!ok) return changed(out, false, error, "", "");
  if (result == NodeChange::kNoSuchNode) return refusedBy(out, "no node " + name);
  // Can arise from node remove, hence the advice to give --with-agents.
  if (result == NodeChange::kHasAgents) {
    return refusedBy(out, "node " + name +
                              " has agents deployed; remove them first, or give --with-agents");
  }
  changed(out, true, "", action, done);
}

void runNodeRemove(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  NodeChange result = NodeChange::kDone;
  // withAgents decides whether deployed agents go along with the node or stop the removal as
  // kHasAgents.
  const bool ok = removeNode(*st, s.node.name, s.withAgents, &result, &error);
  reportChange(out, ok, result, error, s.node.name, "removed", "removed node " + s.node.name);
}

void runNodeOnline(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  NodeChange result = NodeChange::kDone;
  // The counterpart runNodeOffline differs only in the flag passed and the words reported; an
  // unknown node is refused in both through result.
  const bool ok = setNodeOnline(*st, s.node.name, true, &result, &error);
  reportChange(out, ok, result, error, s.node.name, "online", "node " + s.node.name + " online");
}

void runNodeOffline(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  NodeChange result = NodeChange::kDone;
  const bool ok = setNodeOnline(*st, s.node.name, false, &result, &error);
  reportChange(out, ok, result, error, s.node.name, "offline",
               "node " + s.node.name + " offline");
}

void declareImport(CLI::App *command, Settings *s) {
  command->add_option("FILE", s->importFile, "a JSON array of nodes")->required();
}

void runImport(Settings &s, ServerState *st, Outcome *out) {
  std::vector<NodeEntry> nodes;
  std::string error;
  // The whole file is read and checked before addNodes is called, so a fault in its last entry
  // still means that no node is added.
  if (!readNodeFile(s.importFile, &nodes, &error)) {
    // addNodes is never reached on this path, so the refusal is put in the audit trail here. The
    // detail is cut to kMaxReasonBytes, while the user still gets the full reason with the file
    // name.
    AuditRecord r = adminRecord("import", "");
    r.detail = error.substr(0, kMaxReasonBytes);
    writeRefusal(*st, r);
    refusedBy(out, s.importFile + ": " + error + "; nothing was imported");
    return;
  }
  bool refused = false;
  // All entries go in with one call, and the count reported is that of the file's entries. The two
  // ways of failing are told apart as in runNodeAdd.
  if (addNodes(*st, nodes, "import", &refused, &error)) {
    changed(out, true, "", "imported", "imported " + std::to_string(nodes.size()) + " nodes");
  } else if (refused) {
    refusedBy(out, s.importFile + ": " + error + "; nothing was imported");
  } else {
    changed(out, false, error, "", "");
  }
}

/* ---- fault ---- */

void declareFaultAdd(CLI::App *command, Settings *s) {
  // The callbacks below keep a reference to this rule and run when the command line is parsed, so
  // the Settings must outlive the parse.
  FaultRule &rule = s->rule;
  command->add_option("--node", rule.node, "node, or * for any")->capture_default_str();
  command->add_option("--type", rule.product, "product type, or * for any")->capture_default_str();
  command->add_option("--command", rule.command, "command to fail")->capture_default_str();
  command->add_option("--code", rule.code, "RETVAL to answer")->required();
  // A callback instead of a plain binding, because the rule must know whether the option was given
  // at all: an empty text given on purpose differs from none.
  command->add_option_function<std::string>(
      "--msgid",
      [&rule](const std::string &id) {
        rule.msgid = id;
        rule.hasMsgid = true;
      },
      "RETMSGID to answer");
  // Sets hasParm along with the text, for the same reason as --msgid.
  command->add_option_function<std::string>(
      "--parms",
      [&rule](const std::string &parms) {
        rule.parm = parms;
        rule.hasParm = true;
      },
      "RETMSGPARM to answer");
  // At least 1, so a rule that could answer no command cannot be armed from here.
  command->add_option("--times", rule.times, "how many commands it answers")
      ->check(CLI::Range(1, kFaultTimesMax))
      ->capture_default_str();
}

void runFaultAdd(Settings &s, ServerState *st, Outcome *out) {
  std::string error;
  // A rule that addFault turns down is reported as failed, with the reason it wrote to error.
  changed(out, addFault(*st, s.rule, &error), error, "armed", "fault armed");
}

void runFaultClear(Settings &, ServerState *st, Outcome *out) {
  std::string error;
  changed(out, clearFaults(*st, &error), error, "cleared", "faults cleared");
}

/* ---- serve ---- */

void declareServe(CLI::App *command, Settings *s) {
  ServeSettings &serving = s->serving;
  // Kept as text here; checkServe parses it into serving.listen, the form the server settings
  // carry.
  command->add_option("--listen", s->listen, "ADDR:PORT to listen on ([ADDR]:PORT for IPv6)")
      ->required();
  command->add_option("--tls-cert", serving.certFile, "certificate chain file (PEM)");
  command->add_option("--tls-key", serving.keyFile, "private key file (PEM)");
  command->add_flag("--insecure-plain-http", serving.insecurePlainHttp,
                    "serve plain HTTP on an address that is not loopback");
  // The default shown in the help is the value ServeSettings starts with, as for each option here
  // with capture_default_str. The binding writes into s->serving, which runServe passes on.
  command->add_option("--max-body", serving.maxBodyBytes, "largest request body in bytes")
      ->check(CLI::Range(size_t{1}, kMaxRequestBytes))
      ->capture_default_str();
  command->add_option("--workers", serving.workers, "requests served at once")
      ->check(CLI::Range(1, kWorkersMax))
      ->capture_default_str();
  command
      ->add_option("--queue", serving.queuedRequests,
                   "complete requests waiting for a worker; beyond, answered busy")
      ->check(CLI::Range(1, kQueueMax))
      ->capture_default_str();
  command
      ->add_option("--header-timeout", serving.headerTimeoutSeconds,
                   "seconds for the whole head of a request")
      ->check(CLI::Range(1, kSecondsMax))
      ->capture_default_str();
  command
      ->add_option("--body-timeout", serving.bodyTimeoutSeconds,
                   "seconds for the whole body of a request")
      ->check(CLI::Range(1, kSecondsMax))
      ->capture_default_str();
  command
      ->add_option("--tls-timeout", serving.tlsTimeoutSeconds,
                   "seconds for the whole TLS handshake")
      ->check(CLI::Range(1, kSecondsMax))
      ->capture_default_str();
  command
      ->add_option("--idle-timeout", serving.idleTimeoutSeconds,
                   "seconds a kept-alive connection may wait for its next request")
      ->check(CLI::Range(1, kSecondsMax))
      ->capture_default_str();
  // A bound on all connections together, while --max-per-peer limits one address. Neither is
  // checked against the other, so a per-peer limit above the total simply never comes into play.
  command
      ->add_option("--max-connections", serving.maxConnections,
                   "connections open at once; beyond, new ones are closed at once")
      ->check(CLI::Range(1, kConnectionsMax))
      ->capture_default_str();
  command
      ->add_option("--max-per-peer", serving.maxConnectionsPerPeer,
                   "connections open at once from one address; beyond, closed at once")
      ->check(CLI::Range(1, kConnectionsMax))
      ->capture_default_str();
  command
      ->add_option("--server-wait", serving.serverWaitSeconds,
                   "seconds a request may wait for the server before it is refused")
      ->check(CLI::Range(1, kSecondsMax))
      ->capture_default_str();
  // The starting delay may not exceed kLoginMaxDelaySeconds.
  command->add_option("--login-wait", serving.loginWaitSeconds,
                      "seconds a user or peer waits after repeated failed logins (doubles "
                      "with each further failure, at most 30)")
      ->check(CLI::Range(1L, kLoginMaxDelaySeconds))
      ->capture_default_str();
}

bool checkServe(Settings &s, Outcome *out) {
  std::string why;
  // Besides judging the text this stores the parsed address, so runServe depends on the check
  // having run.
  if (parseListenAddress(s.listen, &s.serving.listen, &why)) return true;
  return usage(out, "--listen " + s.listen + ": " + why);
}

void runServe(Settings &s, ServerState *, Outcome *out) {
  ServeSettings &serving = s.serving;
  // serve() is given only the ServeSettings, so the database choice has to be copied into them.
  serving.db = s.db;
  /* Said at once: serving lasts until a signal. */
  ActiveKey key;
  bool created = false;
  std::string error;
  // Done before serving starts, so that a key store problem ends the command at once with a reason
  // instead of showing up at a client's request.
  if (!ensureKeyPair(&key, &created, &error)) {
    changed(out, false, "cannot serve without a key pair: " + error, "", "");
    return;
  }
  std::fprintf(stderr, "qexsrv: %s key pair %s\n", created ? "created the first" : "active",
               key.fingerprint.c_str());
  // serve() returns only when serving is over, so the line is pushed out now in case standard
  // error is buffered.
  std::fflush(stderr);
  // The exit code is taken over as serve() gives it, without changed(), because it may be more
  // specific than kExitFailed, such as the 69 for an address in use.
  out->exitCode = serve(serving);
  out->action = out->exitCode == kExitOk ? "stopped" : "failed";
}

/* ---- key ---- */

void runKeyFingerprint(Settings &, ServerState *, Outcome *out) {
  ActiveKey key;
  std::string error;
  if (!activeKey(&key, &error)) {
    changed(out, false, error, "", "");
    return;
  }
  out->action = "shown";
  // The text shows the fingerprint alone; the public key is given only as a field.
  out->done = key.fingerprint;
  out->fields.emplace_back("fingerprint", key.fingerprint);
  out->fields.emplace_back("publicKey", key.publicKey);
}

void runKeyRenew(Settings &, ServerState *st, Outcome *out) {
  ActiveKey key;
  std::string error;
  const bool ok = renewKeyPair(*st, &key, &error);
  // The fingerprint is reported only for a pair that was really made. The message below is built
  // either way, but changed ignores it on failure.
  if (ok) out->fields.emplace_back("fingerprint", key.fingerprint);
  changed(out, ok, error, "renewed",
          "new active key pair " + key.fingerprint +
              "; the older pairs are kept for opening, and clients get the new key at their next"
              " login (qexsrv key reseal seals the stored secrets to it)");
}

void runKeyReseal(Settings &, ServerState *st, Outcome *out) {
  ResealCount count;
  std::string error;
  const bool ok = resealSecrets(*st, &count, &error);
  // The counts describe a finished reseal, so they are left out when it failed.
  if (ok) {
    out->fields.emplace_back("fingerprint", count.fingerprint);
    out->fields.emplace_back("secrets", std::to_string(count.secrets));
    out->fields.emplace_back("agents", std::to_string(count.agents));
  }
  changed(out, ok, error, "resealed",
          std::to_string(count.secrets) + " secrets of " + std::to_string(count.agents) +
              " agents sealed to the active key pair " + count.fingerprint);
}

void runKeyList(Settings &, ServerState *st, Outcome *out) {
  KeyUse use;
  std::string error;
  if (!keyUse(*st, &use, &error)) {
    changed(out, false, error, "", "");
    return;
  }
  // The cells of each row below must keep the order and number of these four columns.
  out->table.header = {"FINGERPRINT", "CREATED", "ACTIVE", "SECRETS"};
  for (const KeyPairUse &p : use.pairs) {
    out->table.rows.push_back({p.fingerprint, utcTime(p.created), p.active ? "yes" : "no",
                               std::to_string(p.secrets)});
  }
  out->action = "listed";
  out->tableShown = true;
  out->fields.emplace_back("table", "keys");
  // The same counts as in the text below, as fields of their own, so a program need not take them
  // out of the sentence.
  out->fields.emplace_back("secretKeyTexts", std::to_string(use.secretKeyTexts));
  out->fields.emplace_back("otherKeyTexts", std::to_string(use.otherKeys));
  // This line is given even when the count is 0, so its absence is never mistaken for an answer.
  out->done = std::to_string(use.secretKeyTexts) +
              " secrets in the older secret-key form QXC1 (qexsrv key reseal converts those this"
              " store opens)";
  // Mentioned only when there are such secrets.
  if (use.otherKeys > 0) {
    out->done += "\n" + std::to_string(use.otherKeys) +
                 " secrets sealed to a key pair this store does not hold";
  }
}

// Fills the declare column for commands that take no arguments of their own.
void declareNothing(CLI::App *, Settings *) {}

}  // namespace

// Built at the first call and kept until the program ends, so callers may hold on to the
// reference. A row gives the name, the help, the function declaring the options, the check
// (nullptr when there is none), a flag and the function that runs it. The flag is false just for
// key fingerprint and serve, the two whose run functions do not use the ServerState; a new row
// whose function uses it belongs with the others.
const std::vector<Subcommand> &Subcommands() {
  static const std::vector<Subcommand> table = {
      {"where", "print the path of the database file", declareNothing, nullptr, true, runWhere},
      {"list", "show part of the state", declareList, checkList, true, runList},
      {"audit", "show the audit trail", declareAudit, checkAudit, true, runAudit},
      {"reset", "back up, then drop all state and seed the demo topology again", declareReset,
       checkReset, true, runReset},
      {"backup", "write server.db and keys/ into a folder", declareBackup, nullptr, true,
       runBackup},
      {"seed", "add many nodes, to measure a large server", declareSeed, nullptr, true, runSeed},
      {"user add", "add a user who logs in over the network, or set a new password", declareUserAdd,
       nullptr, true, runUserAdd},
      {"user remove", "remove a user, the password and the sessions", declareUserName, nullptr,
       true, runUserRemove},
      {"user grant", "grant a right: add (the default), read or reveal", declareUserRight,
       checkUserRight, true, runUserGrant},
      {"user revoke", "revoke a right (read takes them all), or every right", declareUserRight,
       checkUserRight, true, runUserRevoke},
      {"node add", "add a node with its operating-system agent", declareNodeAdd, checkNodeAdd,
       true, runNodeAdd},
      {"node remove", "remove a node (refused while agents are on it)", declareNodeRemove,
       nullptr, true, runNodeRemove},
      {"node online", "mark a node's operating-system agent running", declareNodeName, nullptr,
       true, runNodeOnline},
      {"node offline", "mark a node's operating-system agent not running", declareNodeName,
       nullptr, true, runNodeOffline},
      {"import", "add the nodes of a JSON file, all or none", declareImport, nullptr, true,
       runImport},
      {"fault add", "answer matching commands with a code", declareFaultAdd, nullptr, true,
       runFaultAdd},
      {"fault clear", "remove all faults", declareNothing, nullptr, true, runFaultClear},
      {"key fingerprint", "print the fingerprint of the active key pair", declareNothing,
       nullptr, false, runKeyFingerprint},
      {"key renew", "make a new active key pair; the older ones stay for opening",
       declareNothing, nullptr, true, runKeyRenew},
      {"key reseal", "seal every stored secret again to the active key pair, in one transaction",
       declareNothing, nullptr, true, runKeyReseal},
      {"key list", "each key pair: fingerprint, creation time, the stored secrets sealed to it",
       declareNothing, nullptr, true, runKeyList},
      {"serve",
       "answer clients over HTTP(S) until SIGTERM or SIGINT; SIGHUP reloads the certificate; "
       "exit 69 when the address is already in use",
       declareServe, checkServe, false,
       runServe},
  };
  return table;
}

// One entry for each first word of the two-word names in Subcommands(): user, node, fault and key.
// A row there with a new first word needs its group here as well, to have a help text.
const std::vector<SubcommandGroup> &SubcommandGroups() {
  static const std::vector<SubcommandGroup> groups = {
      {"user", "add and remove users, grant or revoke rights"},
      {"node", "add, remove, and take nodes on and off line"},
      {"fault", "arm or clear injected faults"},
      {"key", "the server's key pairs, which clients seal secrets to"},
  };
  return groups;
}

}  // namespace qexsrv
