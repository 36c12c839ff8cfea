/*
** srvadmin.cpp - listings and changes for the administration command.
*/
#include "srvadmin.h"

#include "srvconfig.h"
#include "srvdb.h"
#include "srvlimits.h"
#include "srvsql.h"

namespace qexsrv {

namespace {

// Upper bound for FaultRule::times; addFault accepts 1 to 1000000.
constexpr int kMaxFaultTimes = 1000000;

// Always returns false, so a caller can store the reason and leave in one expression, as in
// "return s.run() || fail(...)". A null error is allowed and drops the reason.
bool fail(std::string *error, const std::string &what) {
  if (error != nullptr) *error = what;
  return false;
}

/* Runs a query and copies every row, NULL shown as "-". */
bool query(sqlite3 *db, const char *sql, TextTable *out, std::string *error) {
  Stmt s(db, sql);
  // A statement that cannot be prepared leaves *out as it was; the table is emptied only after
  // this test.
  if (!s.ok()) return fail(error, s.error());
  int ncol = sqlite3_column_count(s.raw());
  out->header.clear();
  out->rows.clear();
  // The headings come from the statement itself, so an alias in the SQL, such as Q7ONLINE AS
  // ONLINE, is what the reader sees.
  for (int c = 0; c < ncol; ++c) out->header.emplace_back(sqlite3_column_name(s.raw(), c));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < ncol; ++c) row.push_back(s.isNull(c) ? "-" : s.text(c));
    out->rows.push_back(std::move(row));
  }
  // The loop ends on any code but SQLITE_ROW, so only SQLITE_DONE means that all rows were read.
  // After an error, the rows copied so far stay in *out.
  return rc == SQLITE_DONE || fail(error, s.error());
}

/* One line per stored entry; encrypted values are shown in their text form. */
bool listConfigs(sqlite3 *db, TextTable *out, std::string *error) {
  Stmt s(db,
         "SELECT AGENT, PRODUCT, STREAM, ZACONFIG, ZASCRIPT, ZARESTART FROM Q7SRV.CONFIGS"
         " ORDER BY AGENT");
  if (!s.ok()) return fail(error, s.error());
  out->header = {"AGENT", "PRODUCT", "INSTANCE", "SECTION", "KEY", "VALUE"};
  out->rows.clear();
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    std::string agent = s.text(0), product = s.text(1);
    // A ZACONFIG that is not NULL decides the form of the entry: it gives one row, plus one each
    // for a script and a restart value that are not NULL. With ZASCRIPT NULL and ZARESTART set,
    // that makes two rows. STREAM is not looked at for such an agent.
    if (!s.isNull(3)) {
      out->rows.push_back({agent, product, "-", "ZA", "CONFIG", s.text(3)});
      if (!s.isNull(4)) out->rows.push_back({agent, product, "-", "ZA", "SCRIPT", s.text(4)});
      if (!s.isNull(5)) out->rows.push_back({agent, product, "-", "ZA", "RESTART", s.text(5)});
      continue;
    }
    std::vector<ConfigEntry> entries;
    std::string reason;
    std::string stream = s.text(2);
    // An empty stream is settled before the parser is called, so an agent without a configuration
    // still gets a row and is not shown as unreadable.
    if (stream.empty()) {
      out->rows.push_back({agent, product, "-", "-", "-", "(no configuration)"});
    } else if (!listConfigEntries(stream, &entries, &reason)) {
      // A stream that cannot be read becomes a row with the reason and does not end the listing,
      // so the agents after it are still shown.
      out->rows.push_back({agent, product, "-", "-", "-", "(unreadable: " + reason + ")"});
    } else {
      for (const ConfigEntry &e : entries) {
        out->rows.push_back({agent, product, e.instance, e.section, e.key, e.value});
      }
    }
  }
  return rc == SQLITE_DONE || fail(error, s.error());
}

}  // namespace

bool listState(ServerState &st, Listing what, TextTable *out, std::string *error) {
  if (st.db == nullptr || out == nullptr) return fail(error, "no database");
  // Each case returns, so the line after the switch is reached only by a value outside the
  // enumerators. A new Listing value needs its own case here.
  switch (what) {
    case Listing::kNodes:
      // The join keeps only rows whose PRODUCT is in OSPLATFORMS, that is, the operating-system
      // agents that stand for the nodes. kAgents uses the same table with NOT IN to leave those
      // out.
      return query(st.db,
                   "SELECT i.NODE, i.PRODUCT, p.PLATFORM, i.Q7ONLINE AS ONLINE, i.VERSION,"
                   " i.HOSTADDR FROM Q7SRV.INODESTS i JOIN Q7SRV.OSPLATFORMS p"
                   " ON p.PRODUCT = i.PRODUCT ORDER BY i.NODE",
                   out, error);
    case Listing::kAgents:
      return query(st.db,
                   "SELECT NODE, PRODUCT, THRUNODE, Q7ONLINE AS ONLINE, VERSION, HOSTADDR"
                   " FROM Q7SRV.INODESTS WHERE PRODUCT NOT IN"
                   " (SELECT PRODUCT FROM Q7SRV.OSPLATFORMS) ORDER BY NODE",
                   out, error);
    case Listing::kConfigs: return listConfigs(st.db, out, error);
    case Listing::kUsers:
      // Only a stored 1 reads as 'yes'; any other value, NULL included, reads as 'no'.
      return query(st.db,
                   "SELECT NAME, CASE MAY_ADD_SYSTEMS WHEN 1 THEN 'yes' ELSE 'no' END"
                   " AS MAY_ADD_SYSTEMS FROM Q7SRV.USERS ORDER BY NAME",
                   out, error);
    case Listing::kFaults:
      return query(st.db,
                   "SELECT ID, NODE, PRODUCT, COMMAND, RETVAL, MSGID, MSGPARM, REMAINING"
                   " FROM Q7SRV.FAULTS ORDER BY ID",
                   out, error);
    case Listing::kDepot:
      return query(st.db,
                   "SELECT PRODUCT, PLATFORM, VERSION FROM Q7SRV.DEPOT"
                   " ORDER BY PLATFORM, PRODUCT",
                   out, error);
  }
  return fail(error, "unknown listing");
}

bool setUserRight(ServerState &st, const std::string &user, bool may, std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  // The limit counts bytes, not characters, so a name with multibyte characters reaches it sooner.
  if (user.empty() || user.size() > kMaxNameBytes) return fail(error, "not a valid user name");
  // One statement serves new and known users: when NAME is already there, only its right is
  // replaced, and excluded stands for the row that was to be inserted.
  Stmt s(st.db,
         "INSERT INTO Q7SRV.USERS(NAME, MAY_ADD_SYSTEMS) VALUES (?1, ?2)"
         " ON CONFLICT(NAME) DO UPDATE SET MAY_ADD_SYSTEMS = excluded.MAY_ADD_SYSTEMS");
  s.bind(1, user).bind(2, static_cast<long long>(may ? 1 : 0));
  return s.run() || fail(error, s.error());
}

bool addFault(ServerState &st, const FaultRule &f, std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  // FaultRule starts with "*" for node and product and "DEPLOY" for the command, so these are
  // empty only when a caller has emptied them.
  if (f.node.empty() || f.product.empty() || f.command.empty()) {
    return fail(error, "node, type and command must not be empty");
  }
  // msgid and parm are measured even when hasMsgid or hasParm is false. The parameter has its own
  // limit, kMaxReasonBytes.
  if (f.node.size() > kMaxNameBytes || f.product.size() > kMaxNameBytes ||
      f.command.size() > kMaxNameBytes || f.msgid.size() > kMaxNameBytes ||
      f.parm.size() > kMaxReasonBytes) {
    return fail(error, "value too long");
  }
  if (f.times < 1 || f.times > kMaxFaultTimes) return fail(error, "times must be at least 1");
  Stmt s(st.db,
         "INSERT INTO Q7SRV.FAULTS(NODE, PRODUCT, COMMAND, RETVAL, MSGID, MSGPARM, REMAINING)"
         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  s.bind(1, f.node).bind(2, f.product).bind(3, f.command).bind(4, static_cast<long long>(f.code));
  // The flags keep "not given" apart from "given but empty": without the flag a null pointer is
  // passed, while an empty msgid with hasMsgid set is passed as an empty string.
  s.bind(5, f.hasMsgid ? f.msgid.c_str() : nullptr);
  s.bind(6, f.hasParm ? f.parm.c_str() : nullptr);
  // The number of times becomes the rule's starting REMAINING value.
  s.bind(7, static_cast<long long>(f.times));
  return s.run() || fail(error, s.error());
}

namespace {

/* Every seeded node has its operating-system agent (platforms in turn);
** every second node also has an agent of type ab with an empty stored
** configuration; one expired stored session per ten nodes. */
const char *const kSeedNodes[] = {
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1)"
    " INSERT OR IGNORE INTO Q7SRV.INODESTS"
    "(NODE, PRODUCT, HOSTADDR, Q7ONLINE, VERSION, RESERVED, THRUNODE)"
    " SELECT printf('host%06d', i), CASE i % 3 WHEN 0 THEN 'GN' WHEN 1 THEN 'WS' ELSE 'YP' END,"
    " printf('tcp:10.%d.%d.%d:7757<NM>host%06d</NM>', i / 65536 % 256, i / 256 % 256,"
    " i % 256, i), 'Y', '1.0.1', '', 'qexsrv-relay' FROM n",
    "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 2 FROM n WHERE i + 2 <= ?1)"
    " INSERT OR IGNORE INTO Q7SRV.INODESTS"
    "(NODE, PRODUCT, HOSTADDR, Q7ONLINE, VERSION, RESERVED, THRUNODE)"
    " SELECT NODE || ':AB', 'AB', HOSTADDR, 'Y', '1.0.2', '', NODE FROM n"
    " JOIN Q7SRV.INODESTS ON INODESTS.NODE = printf('host%06d', i)",
    "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 2 FROM n WHERE i + 2 <= ?1)"
    " INSERT OR IGNORE INTO Q7SRV.CONFIGS(AGENT, THRUNODE, PRODUCT, STREAM, UPDATED)"
    " SELECT printf('host%06d:AB', i), printf('host%06d', i), 'AB', '', 0 FROM n",
    "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 10 FROM n WHERE i + 10 <= ?1)"
    " INSERT OR IGNORE INTO Q7SRV.SESSIONS(TOKENHASH, USER, CREATED)"
    " SELECT lower(hex(randomblob(32))), 'seed', 0 FROM n",
};

}  // namespace

bool seedNodes(ServerState &st, long long nodes, std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  if (nodes < 1 || nodes > kMaxSeedNodes) return fail(error, "node count out of range");
  // One transaction spans all four statements, so a failure in a later one returns before
  // commitWrite and the earlier inserts are not committed.
  Transaction txn(st.statements);
  if (!beginWrite(txn, error)) return false;
  // The order matters: the second statement joins the node rows made by the first and copies their
  // HOSTADDR. On a state without these rows, 20 nodes give 20 operating-system agents, 10 AB
  // agents, 10 configurations and 2 sessions.
  for (const char *sql : kSeedNodes) {
    Stmt s(st.db, sql);
    // Every statement takes the node count as ?1, the upper end of its own number series; a
    // statement added to the list has to do the same.
    s.bind(1, nodes);
    if (!s.run()) return fail(error, s.error());
  }
  /* Folded at once: the next run would read the whole log back, and a copy
  ** of the file alone would miss it. */
  return commitWrite(txn, error) && foldLog(st, error);
}

bool clearFaults(ServerState &st, std::string *error) {
  if (st.db == nullptr) return fail(error, "no database");
  // Deletes every rule, whatever its REMAINING value; a table that is already empty is no error.
  return execSql(st.db, "DELETE FROM Q7SRV.FAULTS", error);
}

}  // namespace qexsrv
