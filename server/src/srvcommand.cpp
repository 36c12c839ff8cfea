/*
** srvcommand.cpp - what the commands of the command table do to the
** server's state: DEPLOY, SETCONFIG, GETCONFIG, REVEALCONFIG and UNINSTALL;
** every other command is refused.  Injected faults are consulted before the real rules.
** The request's transaction holds every change: a command that fails half
** way leaves nothing once the request is rolled back.
*/
#include "srvcommand.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qexcommon.h"
#include "srvconfig.h"
#include "srvlimits.h"
#include "srvplan.h"
#include "srvrights.h"
#include "srvsame.h"
#include "srvsession.h"
#include "srvsql.h"
#include "srvstatements.h"
#include "srvtopology.h"

namespace qexsrv {

namespace {

constexpr const char *kCmdDeploy = "DEPLOY";
constexpr const char *kCmdSetConfig = "SETCONFIG";
constexpr const char *kCmdGetConfig = "GETCONFIG";
constexpr const char *kCmdUninstall = "UNINSTALL";
/* GETCONFIG with the secrets in clear, for a user with the reveal right. */
constexpr const char *kCmdRevealConfig = "REVEALCONFIG";

/* Answer codes; each refusal names its message. */
constexpr int kRetOk = 0;
// Shared by everything refuse() builds, so only the reason text tells these refusals apart.
constexpr int kRetRefused = 1;
constexpr int kRetAlreadyDeployed = 5;
constexpr int kRetNoAgent = 6;
constexpr int kRetNoBundle = 14;
constexpr int kRetOsOffline = 19;
constexpr int kRetBadConfig = 98;
// Both ends belong to the range. In this code these values come only from an injected fault, and
// applyFault treats them apart from the other codes because such a command still stores its
// configuration.
constexpr int kRetNotStartedFirst = 1024;
constexpr int kRetNotStartedLast = 1026;

constexpr const char *kMsgFailed = "DPL1001E";    /* type,node,reason */
constexpr const char *kMsgAlready = "DPL1005E";   /* type,node */
constexpr const char *kMsgNoAgent = "DPL1006E";   /* type,node */
constexpr const char *kMsgNoBundle = "DPL1014E";  /* type,platform */
constexpr const char *kMsgOsOffline = "DPL1019E"; /* os agent name */
constexpr const char *kMsgBadConfig = "DPL1098E"; /* type,node */
constexpr const char *kMsgSecretRefused = "DPL1097E"; /* type,node,reason */
constexpr const char *kMsgRefused = "DPL1099E";   /* reason */
constexpr const char *kMsgUnchanged = "DPL1040I"; /* agent; with RETVAL 0 */

constexpr const char *kWildcard = "*";
constexpr const char *kRestartPrefix = "RESTART=";

// toupper is undefined for negative values other than EOF, so each byte goes through unsigned char
// first; a plain char above 0x7f may be negative.
std::string upper(const std::string &s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

Answer make(int code, const char *msgid, const std::string &parm) {
  return Answer{std::to_string(code), msgid, parm};
}

// The reason may quote text sent by the client, so it is cut to kMaxReasonBytes here, once for
// every caller.
Answer refuse(const std::string &reason) {
  std::string r = reason.substr(0, kMaxReasonBytes);
  return make(kRetRefused, kMsgRefused, r);
}

Answer success() { return Answer{std::to_string(kRetOk), "", ""}; }

bool isZarn(const std::string &type) { return listsProduct(QEX_ZARN_AGENT_TYPES, upper(type)); }

// The constant false lets a caller end with "ok || fail(...)": the error text is set only when the
// left side is false.
bool fail(std::string *error, const std::string &what) {
  if (error != nullptr) *error = what;
  return false;
}

/* The node's operating-system agent, when the node has one. */
struct OsAgent {
  std::string node, product, hostaddr, online, platform;
};

// A node without a row is no failure: the result is true with *found false, and *os stays as it
// was. Only a step that ends in neither a row nor SQLITE_DONE returns false.
bool findOsAgent(ServerState &st, const std::string &node, bool *found, OsAgent *os,
                 std::string *error) {
  Stmt s(st.statements, sql::kFindOsAgent);
  s.bind(1, node);
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    *os = OsAgent{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)};
    *found = true;
    return true;
  }
  *found = false;
  return rc == SQLITE_DONE || fail(error, s.error());
}

/* An agent that is not an operating-system agent. */
struct Agent {
  std::string node, product, thrunode;
};

/* The agent of the type deployed through the node; when target is given,
** only the agent of that name.  Two statements, so each has its index. */
bool findAgent(ServerState &st, const std::string *target, const std::string &node,
               const std::string &type, bool *found, Agent *agent, std::string *error) {
  Stmt s(st.statements, target != nullptr ? sql::kFindAgentByName : sql::kFindAgentOfNode);
  s.bind(1, node).bind(2, type);
  // Only the by-name statement gets a third value, so the condition must match the one that chose
  // the statement.
  if (target != nullptr) s.bind(3, *target);
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    *agent = Agent{s.text(0), s.text(1), s.text(2)};
    *found = true;
    return true;
  }
  *found = false;
  return rc == SQLITE_DONE || fail(error, s.error());
}

bool findBundle(ServerState &st, const std::string &type, const std::string &platform, bool *found,
                std::string *version, std::string *error) {
  Stmt s(st.statements, sql::kFindBundle);
  s.bind(1, type).bind(2, platform);
  int rc = s.step();
  *found = rc == SQLITE_ROW;
  if (*found) *version = s.text(0);
  return rc == SQLITE_ROW || rc == SQLITE_DONE || fail(error, s.error());
}

// A copy of the fault's row, so that it can still be used once the lookup statement is gone. The
// two flags tell whether the fault brings its own text or leaves the default of its code in place.
struct Fault {
  long long id = 0;
  int code = 0;
  bool hasMsgid = false, hasParm = false;
  std::string msgid, parm;
};

/* The most specific armed fault for this node, type and command. */
bool findFault(ServerState &st, const std::string &node, const std::string &type,
               const std::string &command, bool *found, Fault *f, std::string *error) {
  Stmt s(st.statements, sql::kFindFault);
  s.bind(1, node).bind(2, type).bind(3, command).bind(4, kWildcard);
  int rc = s.step();
  *found = rc == SQLITE_ROW;
  if (*found) {
    f->id = s.integer(0);
    f->code = static_cast<int>(s.integer(1));
    // An empty message id counts as none, so the default id stays. The parameter is treated
    // differently: an empty but non-null one replaces the default parameter.
    f->hasMsgid = !s.isNull(2) && !s.text(2).empty();
    f->msgid = s.text(2);
    f->hasParm = !s.isNull(3);
    f->parm = s.text(3);
  }
  return rc == SQLITE_ROW || rc == SQLITE_DONE || fail(error, s.error());
}

// Uses up one shot of the fault: the count-down is tried first, and when it changes no row the
// fault is deleted.
bool consumeFault(ServerState &st, long long id, std::string *error) {
  Stmt dec(st.statements, sql::kCountDownFault);
  dec.bind(1, id);
  if (!dec.run()) return fail(error, dec.error());
  // sqlite3_changes reports on the latest completed change of the connection, so it has to be read
  // before another writing statement runs.
  if (sqlite3_changes(st.db) > 0) return true;
  Stmt del(st.statements, sql::kDeleteFault);
  del.bind(1, id);
  return del.run() || fail(error, del.error());
}

/* The message an injected code stands for when the fault names none. */
void defaultMessage(int code, const std::string &type, const std::string &node, const OsAgent &os,
                    std::string *msgid, std::string *parm) {
  const std::string typeNode = type + "," + node;
  switch (code) {
    case kRetAlreadyDeployed:
      *msgid = kMsgAlready;
      *parm = typeNode;
      return;
    case kRetNoAgent:
      *msgid = kMsgNoAgent;
      *parm = typeNode;
      return;
    case kRetNoBundle:
      *msgid = kMsgNoBundle;
      *parm = type + "," + os.platform;
      return;
    case kRetOsOffline:
      *msgid = kMsgOsOffline;
      *parm = os.node;
      return;
    case kRetBadConfig:
      *msgid = kMsgBadConfig;
      *parm = typeNode;
      return;
    default: break;
  }
  // The id is built from the number: code 1025 gives "DPL1025E" with "type,node" as its parameter.
  if (code >= kRetNotStartedFirst && code <= kRetNotStartedLast) {
    *msgid = "DPL" + std::to_string(code) + "E";
    *parm = typeNode;
    return;
  }
  *msgid = kMsgFailed;
  *parm = typeNode + ",injected fault";
}

/* What a DEPLOY or SETCONFIG stores. */
struct StoredConfig {
  // Chooses which fields count: the za fields when true, stream when false. storeConfig writes the
  // other group as nulls.
  bool zarn = false;
  std::string stream;
  std::string zaConfig, zaScript, zaRestart;
  bool hasScript = false, hasRestart = false;
};

/* Checks the configuration arguments; false means refuse with *refusal. */
bool takeConfig(const ServerState &st, const CommandArgs &a, const std::string &type,
                const std::string &node, StoredConfig *cfg, Answer *refusal) {
  *refusal = make(kRetBadConfig, kMsgBadConfig, type + "," + node);
  cfg->zarn = isZarn(type);
  const std::string &context = a.get(kArgContext);
  if (a.has(kArgContext) && context.size() > kMaxContextBytes) return false;
  if (cfg->zarn) {
    if (!a.has(kArgZaConfig) || a.get(kArgZaConfig).empty()) return false;
    cfg->zaConfig = a.get(kArgZaConfig);
    cfg->hasScript = a.has(kArgZaScript);
    cfg->zaScript = a.get(kArgZaScript);
    if (a.has(kArgContext) && !context.empty()) {
      if (context != std::string(kRestartPrefix) + "Y" &&
          context != std::string(kRestartPrefix) + "N") {
        return false;
      }
      cfg->hasRestart = true;
      cfg->zaRestart = context.substr(strlen(kRestartPrefix));
    }
    return true;
  }
  if (a.has(kArgContext) && !context.empty()) {
    std::string reason;
    const ConfigCheck check = checkConfigStream(context, st.refusesSecretKeyTexts, &reason);
    if (check == ConfigCheck::kSecretKeyForm || check == ConfigCheck::kOtherKey) {
      /* The server's own words: the client cannot know which key it holds. */
      *refusal = make(kRetBadConfig, kMsgSecretRefused,
                      type + "," + node + "," + reason.substr(0, kMaxReasonBytes));
    }
    if (check != ConfigCheck::kOk) return false;
    cfg->stream = context;
  }
  return true;
}

// Writes either the stream or the three Zarn values and sets the other group to null. getConfig
// depends on this, since it picks the form of its answer by testing for a null.
bool storeConfig(ServerState &st, const Agent &agent, const StoredConfig &cfg, std::string *error) {
  Stmt s(st.statements, sql::kStoreConfig);
  s.bind(1, agent.node).bind(2, agent.thrunode).bind(3, agent.product);
  if (cfg.zarn) {
    s.bind(4, static_cast<const char *>(nullptr));
    s.bind(5, cfg.zaConfig);
    // A null pointer stands for a setting that was not given, which keeps it distinct from an
    // empty one. The c_str() pointers stay valid through run() because cfg outlives the statement.
    s.bind(6, cfg.hasScript ? cfg.zaScript.c_str() : nullptr);
    s.bind(7, cfg.hasRestart ? cfg.zaRestart.c_str() : nullptr);
  } else {
    s.bind(4, cfg.stream);
    s.bind(5, static_cast<const char *>(nullptr));
    s.bind(6, static_cast<const char *>(nullptr));
    s.bind(7, static_cast<const char *>(nullptr));
  }
  s.bind(8, static_cast<long long>(time(nullptr)));
  return s.run() || fail(error, s.error());
}

/* Whether the agent's stored configuration equals cfg; no stored row, or
** one of the other kind of agent, is no match. */
bool storedEquals(ServerState &st, const Agent &agent, const StoredConfig &cfg, bool *same,
                  std::string *error) {
  *same = false;
  Stmt s(st.statements, sql::kReadConfig);
  s.bind(1, agent.node);
  const int rc = s.step();
  if (rc == SQLITE_DONE) return true;
  if (rc != SQLITE_ROW) return fail(error, s.error());
  if (s.isNull(1) == cfg.zarn) return true;
  if (!cfg.zarn) {
    *same = sameConfiguration(s.text(0), cfg.stream);
    return true;
  }
  auto sameOptional = [&](int column, bool given, const std::string &value) {
    return s.isNull(column) ? !given : given && s.text(column) == value;
  };
  *same = s.text(1) == cfg.zaConfig && sameOptional(2, cfg.hasScript, cfg.zaScript) &&
          sameOptional(3, cfg.hasRestart, cfg.zaRestart);
  return true;
}

Answer unchanged(const Agent &agent) { return make(kRetOk, kMsgUnchanged, agent.node); }

/* Inserts the agent row, or marks an existing one, with the given state. */
bool recordAgent(ServerState &st, const Agent &agent, const OsAgent &os, const std::string &version,
                 const char *online, std::string *error) {
  // The online mark is the caller's choice: deploy passes "Y", and applyFault passes "N" for an
  // agent that did not start.
  Stmt s(st.statements, sql::kRecordAgent);
  s.bind(1, agent.node).bind(2, agent.product).bind(3, os.hostaddr).bind(4, online);
  s.bind(5, version).bind(6, agent.thrunode);
  return s.run() || fail(error, s.error());
}

// Derives the agent's name from its node and type: node "N1" with type "za" gives agent "N1:ZA",
// product "ZA", reached through "N1".
Agent newAgent(const std::string &node, const std::string &type) {
  return Agent{node + ":" + upper(type), upper(type), node};
}

/* Everything one command needs to know about its target. */
struct Target {
  std::string command, node, type;
  OsAgent os;
  bool hasAgent = false;
  Agent agent;
  /* In plan mode: the agent's configuration before the command. */
  PlanConfig planBefore;
};

bool applyFault(ServerState &st, const CommandArgs &a, const Target &t, const Fault &f, Answer *out,
                std::string *error) {
  std::string msgid, parm;
  defaultMessage(f.code, t.type, t.node, t.os, &msgid, &parm);
  if (f.hasMsgid) msgid = f.msgid;
  if (f.hasParm) parm = f.parm;
  bool notStarted = f.code >= kRetNotStartedFirst && f.code <= kRetNotStartedLast;
  bool records = notStarted && (t.command == kCmdDeploy || t.command == kCmdSetConfig);
  StoredConfig cfg;
  if (records && !takeConfig(st, a, t.type, t.node, &cfg, out)) return true;
  if (records) {
    /* Deployed, but it did not start. */
    Agent agent = t.hasAgent ? t.agent : newAgent(t.node, t.type);
    bool hasBundle = false;
    std::string version;
    if (!findBundle(st, t.type, t.os.platform, &hasBundle, &version, error) ||
        !recordAgent(st, agent, t.os, version, "N", error) ||
        !storeConfig(st, agent, cfg, error)) {
      return false;
    }
  }
  if (!consumeFault(st, f.id, error)) return false;
  *out = Answer{std::to_string(f.code), msgid, parm};
  return true;
}

/* A DEPLOY that found its agent.  A Zarn agent is never reconfigured, so
** equal settings are answered unchanged here; any other is "already
** deployed", and a standard agent's caller goes on with SETCONFIG. */
bool deployFound(ServerState &st, const CommandArgs &a, const Target &t, Answer *out,
                 std::string *error) {
  StoredConfig cfg;
  Answer refusal;
  bool same = false;
  if (isZarn(t.type) && takeConfig(st, a, t.type, t.node, &cfg, &refusal) &&
      !storedEquals(st, t.agent, cfg, &same, error)) {
    return false;
  }
  *out = same ? unchanged(t.agent) : make(kRetAlreadyDeployed, kMsgAlready, t.type + "," + t.node);
  return true;
}

bool deploy(ServerState &st, const CommandArgs &a, const Target &t, Answer *out,
            std::string *error) {
  if (t.os.online != "Y") {
    *out = make(kRetOsOffline, kMsgOsOffline, t.os.node);
    return true;
  }
  bool hasBundle = false;
  std::string version;
  if (!findBundle(st, t.type, t.os.platform, &hasBundle, &version, error)) return false;
  if (!hasBundle) {
    *out = make(kRetNoBundle, kMsgNoBundle, t.type + "," + t.os.platform);
    return true;
  }
  if (t.hasAgent) return deployFound(st, a, t, out, error);
  StoredConfig cfg;
  if (!takeConfig(st, a, t.type, t.node, &cfg, out)) return true;
  Agent agent = newAgent(t.node, t.type);
  if (!recordAgent(st, agent, t.os, version, "Y", error) ||
      !storeConfig(st, agent, cfg, error)) {
    return false;
  }
  *out = success();
  return true;
}

bool setConfig(ServerState &st, const CommandArgs &a, const Target &t, Answer *out,
               std::string *error) {
  if (t.os.online != "Y") {
    *out = make(kRetOsOffline, kMsgOsOffline, t.os.node);
    return true;
  }
  if (!t.hasAgent) {
    *out = make(kRetNoAgent, kMsgNoAgent, t.type + "," + t.node);
    return true;
  }
  StoredConfig cfg;
  if (!takeConfig(st, a, t.type, t.node, &cfg, out)) return true;
  bool same = false;
  if (!storedEquals(st, t.agent, cfg, &same, error)) return false;
  if (same) {
    *out = unchanged(t.agent);
    return true;
  }
  if (!storeConfig(st, t.agent, cfg, error)) return false;
  *out = success();
  return true;
}

// Does not look at the online state, so an agent can be removed while its node is offline.
bool uninstall(ServerState &st, const Target &t, Answer *out, std::string *error) {
  if (!t.hasAgent) {
    *out = make(kRetNoAgent, kMsgNoAgent, t.type + "," + t.node);
    return true;
  }
  Stmt row(st.statements, sql::kDeleteAgent);
  row.bind(1, t.agent.node).bind(2, t.agent.product);
  // The settings are stored under the agent's name and need their own delete; both deletes must
  // succeed for the command to succeed.
  Stmt cfg(st.statements, sql::kDeleteConfig);
  cfg.bind(1, t.agent.node);
  if (!row.run()) return fail(error, row.error());
  if (!cfg.run()) return fail(error, cfg.error());
  *out = success();
  return true;
}

/* The stored stream of the target; a Zarn agent's settings as one. */
bool getConfig(ServerState &st, const Target &t, Answer *out, std::string *error) {
  if (!t.hasAgent) {
    *out = make(kRetNoAgent, kMsgNoAgent, t.type + "," + t.node);
    return true;
  }
  Stmt s(st.statements, sql::kReadConfig);
  s.bind(1, t.agent.node);
  int rc = s.step();
  // No settings row is a valid outcome: the answer is then a success with an empty parameter.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(error, s.error());
  std::string parm;
  if (rc == SQLITE_ROW) {
    if (!s.isNull(1)) {
      const std::string script = s.text(2), restart = s.text(3);
      // Null columns are passed as null pointers so that their entries are left out of the stream;
      // an empty script would still get its entry.
      if (!zarnSettingsStream(s.text(1), s.isNull(2) ? nullptr : &script,
                              s.isNull(3) ? nullptr : &restart, &parm)) {
        // Reported as a failure of the server, not as a refusal, because the client's request was
        // in order.
        return fail(error, "the Zarn settings do not fit a configuration stream");
      }
    } else {
      parm = s.text(0);
    }
  }
  *out = Answer{std::to_string(kRetOk), "", parm};
  return true;
}

/* The stored configuration with its secrets in clear; only over a channel
** no one else reads.  Secrets that do not open stay encrypted. */
bool revealConfig(ServerState &st, const Target &t, Answer *out, int *revealed,
                  std::string *error) {
  *revealed = 0;
  if (!st.privateChannel) {
    *out = refuse("secrets are revealed only over TLS or to a loopback address");
    return true;
  }
  if (!getConfig(st, t, out, error)) return false;
  if (out->retval != std::to_string(kRetOk)) return true;
  std::string clear, reason;
  int kept = 0;
  const bool read = revealStream(out->msgparm, &clear, revealed, &kept, &reason);
  wipeText(&out->msgparm);
  if (!read) return fail(error, "the stored configuration does not read back: " + reason);
  out->msgparm.swap(clear);
  return true;
}

// The commands listed here need the right to manage systems; GETCONFIG is absent, so any user who
// reaches runCommand may read settings. A new command that writes must be added here, or it would
// skip that check.
bool changesState(const std::string &command) {
  return command == kCmdDeploy || command == kCmdSetConfig || command == kCmdUninstall;
}

/* Commands whose every answer goes to the audit trail. */
bool audited(const std::string &command) {
  return changesState(command) || command == kCmdRevealConfig;
}

bool knownCommand(const std::string &command) {
  return audited(command) || command == kCmdGetConfig;
}

/* What each command needs and how the audit trail names it. */
Right rightFor(const std::string &command) {
  if (command == kCmdRevealConfig) return kRightReveal;
  return changesState(command) ? kRightAdd : kRightRead;
}

const char *actionOf(const std::string &command) {
  if (command == kCmdDeploy) return "deploy";
  if (command == kCmdSetConfig) return "reconfigure";
  if (command == kCmdRevealConfig) return "reveal";
  return "remove";
}

bool validName(const std::string &s) {
  if (s.empty() || s.size() > kMaxNameBytes) return false;
  // With unsigned char, bytes from 0x80 up pass, and so do UTF-8 names. A signed char would make
  // them negative and refuse them as control characters.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

/* A standard agent's DEPLOY answered "already deployed": its caller
** reconfigures next, and that request tells what came of it. */
bool answersBeforeReconfiguring(const Target &t, const Answer &a) {
  return t.command == kCmdDeploy && !isZarn(t.type) &&
         strtol(a.retval.c_str(), nullptr, 10) == kRetAlreadyDeployed;
}

/* What an answer comes to: the agent did not start, or an injected
** failure, is a failure; every other code but 0 a refusal. */
const char *outcomeOf(const Target &t, const Answer &a) {
  const long code = strtol(a.retval.c_str(), nullptr, 10);
  if (code == kRetOk) return a.msgid == kMsgUnchanged ? kOutcomeUnchanged : kOutcomeOk;
  if (answersBeforeReconfiguring(t, a)) return kOutcomeUnchanged;
  if ((code >= kRetNotStartedFirst && code <= kRetNotStartedLast) || a.msgid == kMsgFailed)
    return kOutcomeFailed;
  return kOutcomeRefused;
}

/* The worse of two outcomes, for the request that ran both. */
void worsen(std::string *request, const char *outcome) {
  static const char *const kOrder[] = {kOutcomeOk, kOutcomeUnchanged, kOutcomeRefused,
                                       kOutcomeFailed};
  auto rank = [](const std::string &o) {
    for (size_t i = 0; i < sizeof kOrder / sizeof kOrder[0]; ++i) {
      if (o == kOrder[i]) return static_cast<int>(i);
    }
    return -1;
  };
  if (rank(outcome) > rank(*request)) *request = outcome;
}

bool carryOut(ServerState &st, const CommandArgs &a, Target &t, Answer *answer,
              int *revealed, std::string *error) {
  if (!a.has(kArgNodeId) || !validName(a.get(kArgNodeId))) {
    *answer = refuse("no valid NODEID given");
    return true;
  }
  if (!a.has(kArgProduct) || !validName(a.get(kArgProduct))) {
    *answer = refuse("no valid PRODUCT given");
    return true;
  }
  t.node = a.get(kArgNodeId);
  t.type = a.get(kArgProduct);
  /* Read inside the request's transaction, so a revoke counts at once. */
  unsigned rights = kRightNone;
  if (!userRights(st, st.user, &rights, error)) return false;
  const Right needed = rightFor(t.command);
  if ((rights & needed) == 0) {
    st.missingRight |= needed;
    *answer = refuse(lacksRight(st.user, needed));
    return true;
  }
  bool hasOs = false;
  if (!findOsAgent(st, t.node, &hasOs, &t.os, error)) return false;
  if (!hasOs) {
    *answer = refuse("node " + t.node + " has no operating-system agent");
    return true;
  }
  /* A deploy is about the type on the node, whatever managed system the caller
  ** names; an empty name names none (callers send their record's name, which
  ** stays empty until an answer fills it). */
  const bool byTarget =
      a.has(kArgTargetMsn) && !a.get(kArgTargetMsn).empty() && t.command != kCmdDeploy;
  const std::string *target = byTarget ? &a.get(kArgTargetMsn) : nullptr;
  if (!findAgent(st, target, t.node, t.type, &t.hasAgent, &t.agent, error)) return false;
  if (st.planning && t.hasAgent && changesState(t.command) &&
      !readPlanConfig(st, t.agent.node, &t.planBefore, error)) {
    return false;
  }

  bool hasFault = false;
  Fault f;
  if (!findFault(st, t.node, t.type, t.command, &hasFault, &f, error)) return false;
  if (hasFault) return applyFault(st, a, t, f, answer, error);

  if (t.command == kCmdDeploy) return deploy(st, a, t, answer, error);
  if (t.command == kCmdSetConfig) return setConfig(st, a, t, answer, error);
  if (t.command == kCmdUninstall) return uninstall(st, t, answer, error);
  if (t.command == kCmdRevealConfig) return revealConfig(st, t, answer, revealed, error);
  return getConfig(st, t, answer, error);
}

/* One record per state-changing command or reveal, but none for a
** standard agent's deploy that found the agent there: the reconfiguration
** that follows it writes one. */
void noteCommand(ServerState &st, const CommandArgs &a, const Target &t, const Answer *answer,
                 int revealed) {
  const char *outcome = answer != nullptr ? outcomeOf(t, *answer) : kOutcomeFailed;
  worsen(&st.outcome, outcome);
  if (!audited(t.command)) return;
  if (answer != nullptr && answersBeforeReconfiguring(t, *answer)) return;
  AuditRecord r;
  r.user = st.user;
  r.peer = st.peer;
  r.action = actionOf(t.command);
  r.node = a.get(kArgNodeId).substr(0, kMaxNameBytes);
  r.product = upper(a.get(kArgProduct).substr(0, kMaxNameBytes));
  if (t.hasAgent) {
    r.agent = t.agent.node;
  } else if (!r.node.empty() && !r.product.empty()) {
    r.agent = r.node + ":" + r.product;
  }
  r.outcome = outcome;
  if (answer != nullptr) r.msgid = answer->msgid;
  if (t.command == kCmdRevealConfig && strcmp(outcome, kOutcomeOk) == 0)
    r.detail = "secrets revealed: " + std::to_string(revealed);
  st.audit.push_back(std::move(r));
}

/* In plan mode, the step a state-changing command would have taken. */
bool notePlan(ServerState &st, const CommandArgs &a, Target &t, const Answer &answer,
              std::string *error) {
  if (!changesState(t.command)) return true;
  const std::string agent = t.hasAgent ? t.agent.node
                            : a.has(kArgNodeId) && a.has(kArgProduct)
                                ? a.get(kArgNodeId) + ":" + upper(a.get(kArgProduct))
                                : std::string();
  PlanConfig after;
  if (!agent.empty() && !readPlanConfig(st, agent, &after, error)) {
    wipePlanConfig(&t.planBefore);
    return false;
  }
  st.plan.push_back(
      makePlanStep(t.command, agent, answer.retval, answer.msgid, &t.planBefore, &after));
  return true;
}

}  // namespace

bool commandWrites(const std::string &command) { return audited(command); }

bool runCommand(ServerState &st, const CommandArgs &a, Answer *answer, std::string *error) {
  if (st.db == nullptr || answer == nullptr) return fail(error, "no server state");
  if (!a.has(kArgCommand)) {
    *answer = refuse("no command given");
    worsen(&st.outcome, kOutcomeRefused);
    return true;
  }
  Target t;
  t.command = a.get(kArgCommand);
  if (!knownCommand(t.command)) {
    *answer = refuse("command " + t.command.substr(0, kMaxNameBytes) + " is not supported");
    worsen(&st.outcome, kOutcomeRefused);
    return true;
  }
  int revealed = 0;
  const bool ok = carryOut(st, a, t, answer, &revealed, error);
  noteCommand(st, a, t, ok ? answer : nullptr, revealed);
  if (ok && st.planning) return notePlan(st, a, t, *answer, error);
  wipePlanConfig(&t.planBefore);
  return ok;
}

}  // namespace qexsrv
