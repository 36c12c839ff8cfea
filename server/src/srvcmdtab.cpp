/*
** srvcmdtab.cpp - the command table module.  Planning accepts '='
** constraints on any subset of the hidden argument columns and never fails;
** a scan runs the command once with those arguments and yields one row.
*/
#include "srvcmdtab.h"

#include <string.h>

#include <new>

#include "srvcommand.h"
#include "srvsql.h"

namespace qexsrv {

namespace {

constexpr const char *kModuleName = "qexcmd";
/* Visible answer columns come first, then the hidden arguments in the
** order of CommandArg. */
constexpr int kVisibleColumns = 3;
constexpr const char kDeclaration[] =
    "CREATE TABLE x(RETVAL TEXT, RETMSGID TEXT, RETMSGPARM TEXT,"
    " NODEID TEXT HIDDEN, PRODUCT TEXT HIDDEN, COMMAND TEXT HIDDEN, CONTEXT TEXT HIDDEN,"
    " ZACONFIG TEXT HIDDEN, ZASCRIPT TEXT HIDDEN, TARGETMSN TEXT HIDDEN)";
constexpr double kUnboundArgumentCost = 1e15;
static_assert(kArgCount <= 30, "argument set must fit the plan number");

struct CmdTable {
  sqlite3_vtab base; /* must be first */
  ServerState *state;
};

struct CmdCursor {
  sqlite3_vtab_cursor base; /* must be first */
  CommandArgs args;
  Answer answer;
  bool eof = true;
};

void setVtabError(sqlite3_vtab *vt, const std::string &msg) {
  sqlite3_free(vt->zErrMsg);
  vt->zErrMsg = sqlite3_mprintf("%s", msg.c_str());
}

int cmdConnect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **err) {
  if (aux == nullptr || out == nullptr) return SQLITE_MISUSE;
  int rc = sqlite3_declare_vtab(db, kDeclaration);
  if (rc != SQLITE_OK) return rc;
  /* Running a command changes state: never from a view or trigger. */
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  CmdTable *t = static_cast<CmdTable *>(sqlite3_malloc(sizeof(CmdTable)));
  if (t == nullptr) {
    if (err != nullptr) *err = sqlite3_mprintf("out of memory");
    return SQLITE_NOMEM;
  }
  memset(t, 0, sizeof(*t));
  t->state = static_cast<ServerState *>(aux);
  *out = &t->base;
  return SQLITE_OK;
}

int cmdDisconnect(sqlite3_vtab *vt) {
  sqlite3_free(vt);
  return SQLITE_OK;
}

/* Bit n of idxNum says argument n is passed; the arguments arrive in
** argument order so xFilter can read them back by walking the bits.  A plan
** that leaves a wanted argument unbound (it comes from a table not yet
** read) is allowed but priced out, so that a join feeds the command its
** arguments instead of running it without them. */
int cmdBestIndex(sqlite3_vtab *, sqlite3_index_info *info) {
  int chosen[kArgCount];
  for (int &c : chosen) c = -1;
  bool unbound = false;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto &c = info->aConstraint[i];
    int arg = c.iColumn - kVisibleColumns;
    if (c.op != SQLITE_INDEX_CONSTRAINT_EQ || arg < 0 || arg >= kArgCount) continue;
    if (!c.usable) {
      unbound = true;
      continue;
    }
    if (chosen[arg] < 0) chosen[arg] = i;
  }
  int n = 0, mask = 0;
  for (int arg = 0; arg < kArgCount; ++arg) {
    if (chosen[arg] < 0) continue;
    info->aConstraintUsage[chosen[arg]].argvIndex = ++n;
    info->aConstraintUsage[chosen[arg]].omit = 1;
    mask |= 1 << arg;
  }
  info->idxNum = mask;
  /* The more arguments a plan passes, the better. */
  info->estimatedCost = unbound ? kUnboundArgumentCost : 10.0 * (kArgCount + 1 - n);
  info->estimatedRows = 1;
  info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
  return SQLITE_OK;
}

int cmdOpen(sqlite3_vtab *, sqlite3_vtab_cursor **out) {
  CmdCursor *c = new (std::nothrow) CmdCursor();
  if (c == nullptr) return SQLITE_NOMEM;
  memset(&c->base, 0, sizeof(c->base));
  *out = &c->base;
  return SQLITE_OK;
}

int cmdClose(sqlite3_vtab_cursor *cur) {
  delete reinterpret_cast<CmdCursor *>(cur);
  return SQLITE_OK;
}

int cmdFilter(sqlite3_vtab_cursor *cur, int idxNum, const char *, int argc, sqlite3_value **argv) {
  CmdCursor *c = reinterpret_cast<CmdCursor *>(cur);
  CmdTable *t = reinterpret_cast<CmdTable *>(cur->pVtab);
  c->args = CommandArgs();
  c->answer = Answer();
  c->eof = true;
  int next = 0;
  for (int arg = 0; arg < kArgCount; ++arg) {
    if ((idxNum & (1 << arg)) == 0) continue;
    if (next >= argc) {
      setVtabError(cur->pVtab, "command table: argument list out of step with the plan");
      return SQLITE_ERROR;
    }
    sqlite3_value *v = argv[next++];
    if (sqlite3_value_type(v) == SQLITE_NULL) continue; /* "= NULL" passes nothing */
    const unsigned char *text = sqlite3_value_text(v);
    if (text == nullptr) return SQLITE_NOMEM;
    c->args.given[arg] = true;
    c->args.value[arg].assign(reinterpret_cast<const char *>(text),
                              static_cast<size_t>(sqlite3_value_bytes(v)));
  }
  if (t->state->readOnly && c->args.has(kArgCommand) &&
      commandWrites(c->args.get(kArgCommand))) {
    setVtabError(cur->pVtab, c->args.get(kArgCommand).substr(0, kMaxNameBytes) +
                                 " writes to the database, which cannot be written");
    return SQLITE_READONLY;
  }
  std::string error;
  bool ok = false;
  try {
    TrustedScope trusted(*t->state);
    ok = runCommand(*t->state, c->args, &c->answer, &error);
  } catch (const std::bad_alloc &) {
    return SQLITE_NOMEM;
  } catch (...) {
    error = "command failed unexpectedly";
  }
  if (!ok) {
    setVtabError(cur->pVtab, error);
    /* A full disk is no fault of the statement: the request says so. */
    return (sqlite3_errcode(t->state->db) & 0xff) == SQLITE_FULL ? SQLITE_FULL : SQLITE_ERROR;
  }
  c->eof = false;
  return SQLITE_OK;
}

int cmdNext(sqlite3_vtab_cursor *cur) {
  reinterpret_cast<CmdCursor *>(cur)->eof = true;
  return SQLITE_OK;
}

int cmdEof(sqlite3_vtab_cursor *cur) { return reinterpret_cast<CmdCursor *>(cur)->eof ? 1 : 0; }

void resultText(sqlite3_context *ctx, const std::string &s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

int cmdColumn(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int col) {
  CmdCursor *c = reinterpret_cast<CmdCursor *>(cur);
  switch (col) {
    case 0: resultText(ctx, c->answer.retval); break;
    case 1: resultText(ctx, c->answer.msgid); break;
    case 2: resultText(ctx, c->answer.msgparm); break;
    default: {
      int arg = col - kVisibleColumns;
      if (arg >= 0 && arg < kArgCount && c->args.given[arg]) {
        resultText(ctx, c->args.value[arg]);
      } else {
        sqlite3_result_null(ctx);
      }
    }
  }
  return SQLITE_OK;
}

int cmdRowid(sqlite3_vtab_cursor *, sqlite3_int64 *rowid) {
  *rowid = 1;
  return SQLITE_OK;
}

sqlite3_module makeModule() {
  sqlite3_module m;
  memset(&m, 0, sizeof(m));
  m.iVersion = 1;
  m.xCreate = cmdConnect;
  m.xConnect = cmdConnect;
  m.xBestIndex = cmdBestIndex;
  m.xDisconnect = cmdDisconnect;
  m.xDestroy = cmdDisconnect;
  m.xOpen = cmdOpen;
  m.xClose = cmdClose;
  m.xFilter = cmdFilter;
  m.xNext = cmdNext;
  m.xEof = cmdEof;
  m.xColumn = cmdColumn;
  m.xRowid = cmdRowid;
  return m;
}

const sqlite3_module kModule = makeModule();

}  // namespace

bool registerCommandTable(ServerState &st, std::string *error) {
  if (st.db == nullptr) return false;
  if (sqlite3_create_module_v2(st.db, kModuleName, &kModule, &st, nullptr) != SQLITE_OK) {
    if (error != nullptr) *error = sqlite3_errmsg(st.db);
    return false;
  }
  std::string sql = std::string("CREATE VIRTUAL TABLE QEX.QEXDPLY USING ") + kModuleName;
  return execSql(st.db, sql.c_str(), error);
}

}  // namespace qexsrv
