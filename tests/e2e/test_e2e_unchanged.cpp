/*
** test_e2e_unchanged.cpp - a configuration given again as it is stored:
** the run says the agent was unchanged, its audit record says so, and the
** stored row is not written; a configuration that differs in anything,
** a secret's plain text included, is a change as before.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.h"

using e2e::Count;
using e2e::Describe;
using e2e::Outcome;
using e2e::Sandbox;

namespace {

// Runs each configuration of AGAIN_CASES once, twice more unchanged, and then in a differing form,
// checking output, stored row and audit trail along the way. Words builds the command lines,
// StoredRow reads the database directly through FirstCell, and Audit asks the server program for
// its records. The steps depend on their order: the row's time is set to AGED after the first run
// and before the repeats, and the expected trail grows from the one read at that point.
constexpr const char *UNCHANGED_LINE =
    "was unchanged: the stored configuration equals the one given; nothing was written.";
// Expected once in the first deploy and not at all in the repeat, so the unchanged line cannot
// appear beside the usual success text.
constexpr const char *SUCCESS_ID = "QEXA006I";
/* A time no run writes, set before the run that must not write the row. */
constexpr long long AGED = 1;

/* Reads the server's database directly: the first column of the first
** row, or "(none)". */
std::string FirstCell(const Sandbox &box, const std::string &statement) {
  sqlite3 *db = nullptr;
  std::string result = "(none)";
  if (sqlite3_open(box.db().c_str(), &db) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << box.db();
    // SQLite can hand back a handle even when opening fails, and it still has to be closed;
    // closing a null one does nothing.
    sqlite3_close(db);
    return result;
  }
  // Waits up to five seconds for a lock held by another connection instead of failing at once as
  // busy.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v2(db, statement.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << ": " << statement;
  } else {
    const int rc = sqlite3_step(s);
    // A null column and an empty result both leave "(none)" without a failure; only a step that
    // ends in neither a row nor done is reported. The text belongs to the statement, so it is
    // copied before the finalize below.
    if (rc == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr) {
      result = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      ADD_FAILURE() << sqlite3_errmsg(db) << ": " << statement;
    }
  }
  // The statement goes first, because sqlite3_close refuses while one is outstanding. After a
  // failed prepare the pointer is null, which finalize accepts.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return result;
}

/* The agent's stored row, every column, as one text. */
std::string StoredRow(const Sandbox &box, const std::string &agent) {
  // quote() turns a null column into the word NULL. Without it a single null would make the whole
  // joined text null, and FirstCell would return "(none)" for a row that exists.
  return FirstCell(box,
                   "SELECT quote(STREAM) || '|' || quote(ZACONFIG) || '|' || quote(ZASCRIPT) || "
                   "'|' || quote(ZARESTART) || '|' || UPDATED FROM CONFIGS WHERE AGENT = '" +
                       agent + "'");
}

struct AuditSeen {
  std::string action, agent, outcome, msgid;
  // Lets EXPECT_EQ compare whole trails, so a missing, extra or reordered record fails as well as
  // a wrong field.
  bool operator==(const AuditSeen &o) const {
    return action == o.action && agent == o.agent && outcome == o.outcome && msgid == o.msgid;
  }
};

// GoogleTest prints records through this when two trails differ, instead of dumping their bytes.
std::ostream &operator<<(std::ostream &os, const AuditSeen &a) {
  return os << a.action << " " << a.agent << " " << a.outcome << " " << a.msgid;
}

// Returns the agent records in the order the server lists them. Output that cannot be read adds a
// failure and gives an empty trail.
std::vector<AuditSeen> Audit(const Sandbox &box) {
  Outcome o = box.Server({"audit", "--output", "json"});
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  std::vector<AuditSeen> seen;
  // With exceptions off, malformed text gives a discarded value that the next check can report
  // together with the command's output.
  nlohmann::json doc = nlohmann::json::parse(o.out, nullptr, false);
  if (doc.is_discarded() || !doc.contains("items")) {
    ADD_FAILURE() << Describe(o);
    return seen;
  }
  for (const auto &r : doc.at("items")) {
    if (r.at("agent") == "-") continue; /* administrative records */
    seen.push_back({r.at("action"), r.at("agent"), r.at("outcome"), r.at("msgid")});
  }
  return seen;
}

// The type is the word given after -t, the agent the key of the stored row and of the audit
// record; they must belong together, as ab and node1:AB do.
struct AgainCase {
  const char *name;
  const char *type, *agent;
  std::vector<std::string> items;
  /* A configuration that differs from items, and what a run of it is. */
  std::vector<std::string> other;
  // Also decides what the stored row must do: on zero it has to differ after the run, on any other
  // code it has to stay as it was.
  int otherExit;
  const char *otherAction;
  AuditSeen unchangedRecord, otherRecord;
};

// Each other list departs from its items in one respect: the last character of the secret, the
// order, the instance name, or a left-out ZA.RESTART. The last is refused with code 7 and must
// leave the row alone.
const AgainCase AGAIN_CASES[] = {
    {"standard agent, a secret among the entries",
     "ab",
     "node1:AB",
     {"INSTANCE=inst1", "net.port=7757", "db.password==Pw=1"},
     {"INSTANCE=inst1", "net.port=7757", "db.password==Pw=2"},
     0,
     "reconfigured",
     {"reconfigure", "node1:AB", "unchanged", "DPL1040I"},
     {"reconfigure", "node1:AB", "ok", "-"}},
    {"standard agent, the same entries in another order",
     "ud",
     "node1:UD",
     {"a.x=1", "b.y=2"},
     {"b.y=2", "a.x=1"},
     0,
     "reconfigured",
     {"reconfigure", "node1:UD", "unchanged", "DPL1040I"},
     {"reconfigure", "node1:UD", "ok", "-"}},
    {"standard agent, another instance name",
     "rk",
     "node1:RK",
     {"INSTANCE=one", "a.x=1"},
     {"INSTANCE=two", "a.x=1"},
     0,
     "reconfigured",
     {"reconfigure", "node1:RK", "unchanged", "DPL1040I"},
     {"reconfigure", "node1:RK", "ok", "-"}},
    {"Zarn agent",
     "za",
     "node1:ZA",
     {"ZA.CONFIG=cfg1", "ZA.SCRIPT=s.sh", "ZA.RESTART=Y"},
     {"ZA.CONFIG=cfg1", "ZA.SCRIPT=s.sh"},
     7,
     "refused",
     {"deploy", "node1:ZA", "unchanged", "DPL1040I"},
     {"deploy", "node1:ZA", "refused", "DPL1005E"}},
};

// The output option goes before addsystem, and -p comes last because the items follow it: --output
// json addsystem -n node1 -t ud -p a.x=1 b.y=2.
std::vector<std::string> Words(const AgainCase &c, const std::vector<std::string> &items,
                               bool json) {
  std::vector<std::string> words;
  if (json) words = {"--output", "json"};
  words.insert(words.end(), {"addsystem", "-n", "node1", "-t", c.type, "-p"});
  words.insert(words.end(), items.begin(), items.end());
  return words;
}

TEST(Unchanged, TheSameConfigurationAgainWritesNothingButItsAuditRecord) {
  for (const AgainCase &c : AGAIN_CASES) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox per row makes the first run a true first deploy, with no agent or audit
    // record left from the row before.
    Sandbox box;
    Outcome first = box.Cli(Words(c, c.items, false));
    ASSERT_EQ(first.exitCode, 0) << Describe(first);
    ASSERT_EQ(Count(first.out, SUCCESS_ID), 1) << Describe(first);

    // Without this, a rewrite within the same clock tick could store the same time and go
    // unnoticed.
    ASSERT_TRUE(e2e::Exec(box.db(), "UPDATE CONFIGS SET UPDATED = " + std::to_string(AGED) +
                                        " WHERE AGENT = '" + c.agent + "'"));
    const std::string stored = StoredRow(box, c.agent);
    // Also catches an update that matched no row, since "(none)" holds no bar.
    ASSERT_NE(stored.find("|" + std::to_string(AGED)), std::string::npos) << stored;
    // Read after the first deploy, so the comparisons below cover only what the later runs add.
    const std::vector<AuditSeen> trailBefore = Audit(box);

    Outcome again = box.Cli(Words(c, c.items, false));
    EXPECT_EQ(again.exitCode, 0) << Describe(again);
    EXPECT_EQ(Count(again.out,
                    std::string("product type ") + c.type + " on node node1 " + UNCHANGED_LINE),
              1)
        << Describe(again);
    EXPECT_EQ(Count(again.all(), SUCCESS_ID), 0) << "the library's success text" << Describe(again);
    EXPECT_EQ(StoredRow(box, c.agent), stored);

    // The third run gives the same items with JSON output, which must also report unchanged and
    // leave the aged row alone.
    Outcome json = box.Cli(Words(c, c.items, true));
    EXPECT_EQ(json.exitCode, 0) << Describe(json);
    nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << Describe(json);
    EXPECT_EQ(doc.at("action"), "unchanged") << Describe(json);
    EXPECT_EQ(StoredRow(box, c.agent), stored);

    /* One record per run, both saying unchanged. */
    std::vector<AuditSeen> expected = trailBefore;
    expected.push_back(c.unchangedRecord);
    expected.push_back(c.unchangedRecord);
    EXPECT_EQ(Audit(box), expected);

    Outcome other = box.Cli(Words(c, c.other, true));
    EXPECT_EQ(other.exitCode, c.otherExit) << Describe(other);
    doc = nlohmann::json::parse(other.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << Describe(other);
    EXPECT_EQ(doc.at("action"), c.otherAction) << Describe(other);
    expected.push_back(c.otherRecord);
    EXPECT_EQ(Audit(box), expected);
    // An accepted change must at least move the time away from AGED; a refused one must leave even
    // that.
    if (c.otherExit == 0) {
      EXPECT_NE(StoredRow(box, c.agent), stored);
    } else {
      EXPECT_EQ(StoredRow(box, c.agent), stored);
    }
    // "Pw=" begins both secret values, Pw=1 and Pw=2, so one search covers the old and the new one
    // in all four runs.
    for (const Outcome *o : {&first, &again, &json, &other}) {
      EXPECT_EQ(o->all().find("Pw="), std::string::npos) << Describe(*o);
    }
  }
}

}  // namespace
