/*
** test_e2e_plan.cpp - whole dry runs: the library's real conversation with
** every request sent as a plan, the server's plan shown per node, and the
** server's state, audit trail included, exactly as it was.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "batchfile.h"
#include "e2e_support.h"

using e2e::Describe;
using e2e::Outcome;
using e2e::Sandbox;

namespace {

/* Tables a run may touch without changing the server's state: logins. */
const char *const UNDUMPED_TABLES[] = {"SESSIONS", "THROTTLE"};

// The match is exact and case-sensitive. A table not listed above is dumped, so a table added to
// the schema later is compared without any change here.
bool Undumped(const std::string &table) {
  for (const char *t : UNDUMPED_TABLES) {
    if (table == t) return true;
  }
  return false;
}

// Turns each row of the result into one string, so that rows can be sorted and compared whole. SQL
// that does not compile gives the single row "(bad sql)" rather than an empty list, which would
// look like an empty table.
std::vector<std::string> Column(sqlite3 *db, const std::string &sql) {
  std::vector<std::string> values;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {"(bad sql)"};
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(stmt); c++) {
      const unsigned char *text = sqlite3_column_text(stmt, c);
      // The type code in front keeps apart values whose text is the same: NULL becomes "5:|" and
      // an empty text "3:|". The null check is needed because SQLite returns a null pointer for
      // NULL, which must not be appended to a string.
      row += std::to_string(sqlite3_column_type(stmt, c)) + ":" +
             (text != nullptr ? reinterpret_cast<const char *>(text) : "") + "|";
    }
    values.push_back(row);
  }
  // sqlite3_close refuses to close a connection that still has open statements, so this must come
  // before the caller closes db.
  sqlite3_finalize(stmt);
  return values;
}

/* Every row of every table but the login ones, each table's rows sorted. */
std::string Dump(const Sandbox &box) {
  sqlite3 *db = nullptr;
  // Read-only, so that looking at the state can neither change it nor create a missing database.
  if (sqlite3_open_v2(box.db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when the open fails, and it has to be released;
    // closing a null one does nothing.
    sqlite3_close(db);
    return "(cannot open)";
  }
  std::string dump;
  sqlite3_stmt *tables = nullptr;
  std::vector<std::string> names;
  // The names come from the schema itself, in a fixed order, so two dumps of the same state are
  // equal strings and a table created in between shows up as a difference.
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name",
                         -1, &tables, nullptr) == SQLITE_OK) {
    while (sqlite3_step(tables) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(tables, 0)));
    }
  }
  // If the prepare failed, tables is still null, and finalizing null does nothing.
  sqlite3_finalize(tables);
  for (const std::string &name : names) {
    if (Undumped(name)) continue;
    std::vector<std::string> rows = Column(db, "SELECT * FROM \"" + name + "\"");
    // A SELECT without ORDER BY promises no order; unsorted, equal tables could give different
    // dumps.
    std::sort(rows.begin(), rows.end());
    // The heading is written for an empty table too, so its creation or loss is seen.
    dump += "== " + name + "\n";
    for (const std::string &row : rows) dump += row + "\n";
  }
  sqlite3_close(db);
  return dump;
}

// Gives -1 when the database cannot be opened, which the test's demand for a count above zero
// catches.
int AuditCount(const Sandbox &box) {
  sqlite3 *db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(box.db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    std::vector<std::string> rows = Column(db, "SELECT count(*) FROM AUDIT");
    // Column gives a count of 12 as "1:12|"; substr(2) drops the one-digit type code and the
    // colon, and stoi stops at the bar.
    if (rows.size() == 1) count = std::stoi(rows[0].substr(2));
  }
  sqlite3_close(db);
  return count;
}

/* The secrets stored before and given in the dry runs: never in any output. */
const char *const STORED_SECRET = "Stored-Pw1";
// Must differ from STORED_SECRET: the case of a changed secret depends on it, and the output is
// searched for each of the two.
const char *const GIVEN_SECRET = "Given-Pw2";

class PlanRun : public ::testing::Test {
 protected:
  // The state every case builds on: node1 has AB with three entries, one of them secret, and ZA
  // with two. Changing these settings changes the expected plans and the count of 3 in the removal
  // test.
  void SetUp() override {
    ASSERT_EQ(box_.Addsystem({"-n", "node1", "-t", "ab", "-p", "net.port=7757", "net.host=h1",
                              std::string("db.password=") + STORED_SECRET})
                  .exitCode,
              0);
    ASSERT_EQ(box_.Addsystem({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=cfg one", "ZA.RESTART=Y"})
                  .exitCode,
              0);
  }
  Sandbox box_;
};

// One addsystem command and its expected plan. The exit code holds for the text and the JSON run
// alike, while lines and absent are checked against the text run's standard output.
struct DryCase {
  const char *name;
  std::vector<std::string> words; /* after addsystem --dry-run */
  int exitCode;
  const char *action;              /* the plan's */
  std::vector<std::string> lines;  /* lines of the plan, in order, each whole */
  std::vector<std::string> absent; /* text no output holds */
};

// A std::string, so that PW + GIVEN_SECRET concatenates; two plain character pointers cannot be
// added.
const std::string PW = std::string("db.password=");

// The words of a case are the whole new set of entries, not additions to the stored one. In the
// second case net.port goes from 7757 to 7758, a.b is new, net.host is dropped because it is not
// given, and db.password is not mentioned because its value is the stored one.
std::vector<DryCase> DryCases() {
  return {
      {"fresh deploy",
       {"-n", "node2", "-t", "ab", "-p", "s.k=v", PW + GIVEN_SECRET},
       0,
       "deploy",
       {"deploy node2:AB", "  s.k = v", "  db.password = (secret)"},
       {}},
      {"reconfigure: one added, one changed, one dropped, the secret the same",
       {"-n", "node1", "-t", "ab", "-p", "net.port=7758", PW + STORED_SECRET, "a.b=c"},
       0,
       "reconfigure",
       {"reconfigure node1:AB", "  ~ net.port: 7757 -> 7758", "  + a.b = c", "  - net.host"},
       {"db.password"}},
      {"a changed secret",
       {"-n", "node1", "-t", "ab", "-p", "net.port=7757", "net.host=h1", PW + GIVEN_SECRET},
       0,
       "reconfigure",
       {"reconfigure node1:AB", "  ~ db.password: (secret changed)"},
       {"net.port", "net.host"}},
      {"unchanged",
       {"-n", "node1", "-t", "ab", "-p", "net.port=7757", "net.host=h1", PW + STORED_SECRET},
       0,
       "unchanged",
       {"unchanged node1:AB"},
       {"~", "+ ", "- "}},
      {"a Zarn agent with its stored settings",
       {"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=cfg one", "ZA.RESTART=Y"}, 0, "unchanged",
       {"unchanged node1:ZA"}, {"refused"}},
      {"a Zarn agent with other settings",
       {"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=cfg two"},
       7,
       "refused",
       {"refused node1:ZA: the run would end with exit code 7 (DPL1005E)"},
       {"reconfigure"}},
      {"an unknown node",
       {"-n", "nosuch", "-t", "ab"},
       9,
       "refused",
       {"refused nosuch:AB: the run would end with exit code 9"},
       {}},
      {"an offline node",
       {"-n", "node3", "-t", "ab"},
       9,
       "refused",
       {"refused node3:AB: the run would end with exit code 9 (DPL1019E)"},
       {"deploy "}},
      {"no bundle in the depot",
       {"-n", "node1", "-t", "nb"},
       9,
       "refused",
       {"refused node1:NB: the run would end with exit code 9 (DPL1014E)"},
       {"deploy "}},
  };
}

// Splits at newlines without keeping them. A final newline adds no empty line, but one in the
// middle does: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

/* Whether want appear among have in this order (others may lie between). */
bool InOrder(const std::vector<std::string> &have, const std::vector<std::string> &want) {
  // next counts the wanted lines found so far. Taking the earliest match is enough, since it
  // leaves the most lines for the rest. Lines must be equal as a whole, indentation included, and
  // a line wanted twice must appear twice.
  size_t next = 0;
  for (const std::string &line : have) {
    if (next < want.size() && line == want[next]) next++;
  }
  return next == want.size();
}

// Puts --dry-run directly after the command, ahead of the case's own words.
std::vector<std::string> Prefixed(const char *first, const std::vector<std::string> &rest) {
  std::vector<std::string> words{first, "--dry-run"};
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

TEST_F(PlanRun, EachDryRunShowsThePlanAndTheServerKeepsNothing) {
  const std::string before = Dump(box_);
  const int audits = AuditCount(box_);
  // Without audit rows from SetUp, or with a count of -1, the comparison at the end would prove
  // nothing.
  ASSERT_GT(audits, 0);
  for (const DryCase &c : DryCases()) {
    SCOPED_TRACE(c.name);
    Outcome text = box_.Cli(Prefixed("addsystem", c.words));
    EXPECT_EQ(text.exitCode, c.exitCode) << Describe(text);
    EXPECT_TRUE(InOrder(Lines(text.out), c.lines)) << Describe(text);
    /* The library's progress and success lines would claim what did not happen. */
    EXPECT_EQ(text.all().find("QEXA010I"), std::string::npos) << Describe(text);
    EXPECT_EQ(text.all().find("QEXA006I"), std::string::npos) << Describe(text);
    for (const std::string &gone : c.absent) {
      EXPECT_EQ(text.out.find(gone), std::string::npos) << gone << "\n" << Describe(text);
    }

    // The output option belongs to the host, so it goes before the command, unlike --dry-run.
    std::vector<std::string> json{"--output", "json"};
    const std::vector<std::string> words = Prefixed("addsystem", c.words);
    json.insert(json.end(), words.begin(), words.end());
    Outcome doc = box_.Cli(json);
    EXPECT_EQ(doc.exitCode, c.exitCode) << Describe(doc);
    // With false as the last argument a parse error does not throw but gives a discarded value,
    // which the next check reports together with the output.
    const nlohmann::json parsed = nlohmann::json::parse(doc.out, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << Describe(doc);
    EXPECT_EQ(parsed["plan"]["action"], c.action) << doc.out;
    for (const Outcome *o : {&text, &doc}) {
      EXPECT_EQ(o->all().find(STORED_SECRET), std::string::npos) << Describe(*o);
      EXPECT_EQ(o->all().find(GIVEN_SECRET), std::string::npos) << Describe(*o);
    }
    // Compared inside the loop, so that a change of state is reported under the case that made it.
    EXPECT_EQ(Dump(box_), before);
  }
  EXPECT_EQ(AuditCount(box_), audits);

  /* A refusal is the real run's: the same exit code and the same message. */
  for (const DryCase &c : DryCases()) {
    // Only the refused cases are run for real; the others would deploy or reconfigure. This loop
    // comes after the last state check, so whatever the real runs write cannot disturb it.
    if (c.exitCode == 0) continue;
    SCOPED_TRACE(c.name);
    Outcome dry = box_.Cli(Prefixed("addsystem", c.words));
    std::vector<std::string> real{"addsystem"};
    real.insert(real.end(), c.words.begin(), c.words.end());
    Outcome run = box_.Cli(real);
    EXPECT_EQ(run.exitCode, dry.exitCode) << Describe(run) << Describe(dry);
    EXPECT_EQ(run.err, dry.err);
  }
}

TEST_F(PlanRun, TheJsonPlanNamesEachChangeAndNoSecret) {
  Outcome doc = box_.Cli({"--output", "json", "addsystem", "--dry-run", "-n", "node1", "-t", "ab",
                          "-p", "net.port=7758", PW + GIVEN_SECRET, "a.b=c"});
  ASSERT_EQ(doc.exitCode, 0) << Describe(doc);
  const nlohmann::json plan = nlohmann::json::parse(doc.out)["plan"];
  EXPECT_EQ(plan["agent"], "node1:AB");
  // Arrays compare in order: the given entries as they stand in the command, then the dropped one.
  // The secret carries a mark in place of its before and after values.
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"change": "change", "entry": "net.port", "before": "7757", "after": "7758"},
    {"change": "change", "entry": "db.password", "secret": true},
    {"change": "add", "entry": "a.b", "after": "c"},
    {"change": "drop", "entry": "net.host"}])");
  EXPECT_EQ(plan["changes"], expected) << doc.out;
  EXPECT_EQ(doc.all().find(GIVEN_SECRET), std::string::npos) << doc.out;
}

// The lines for node1 show that the run goes on after nosuch is refused. Its net.port equals the
// stored 7757 and so is not listed, while the two entries not given are dropped, the secret by
// name alone.
TEST_F(PlanRun, AListOfNodesPlansEachAndEndsWithTheFirstRefusal) {
  const std::string nodes = batchfile::write(box_.dir(), "node2\nnosuch\nnode1\nnode3\n");
  const std::string before = Dump(box_);
  Outcome o = box_.Cli(
      {"addsystem", "--dry-run", "--nodes-from", nodes, "-t", "ab", "-p", "net.port=7757"});
  EXPECT_EQ(o.exitCode, 9) << Describe(o);
  EXPECT_TRUE(InOrder(Lines(o.out), {"deploy node2:AB", "  net.port = 7757",
                                     "refused nosuch:AB: the run would end with exit code 9",
                                     "reconfigure node1:AB", "  - net.host", "  - db.password"}))
      << Describe(o);
  EXPECT_EQ(Dump(box_), before);
}

// The 3 entries are those SetUp stored for AB on node1: net.port, net.host and db.password.
TEST_F(PlanRun, RemovesystemPlansTheRemovalWithItsStoredEntries) {
  const std::string before = Dump(box_);
  Outcome o = box_.Cli({"removesystem", "-n", "node1", "-t", "ab", "--dry-run"});
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  EXPECT_TRUE(InOrder(Lines(o.out), {"remove node1:AB with its 3 stored entries"})) << Describe(o);
  EXPECT_EQ(o.all().find("QEXS026I"), std::string::npos) << Describe(o);
  Outcome json =
      box_.Cli({"--output", "json", "removesystem", "-n", "node1", "-t", "ab", "--dry-run"});
  EXPECT_EQ(nlohmann::json::parse(json.out)["plan"]["storedEntries"], 3) << json.out;
  // SetUp puts no agent on node2, so there is nothing to remove and even the plan must fail.
  Outcome missing = box_.Cli({"removesystem", "-n", "node2", "-t", "ab", "--dry-run"});
  EXPECT_NE(missing.exitCode, 0) << Describe(missing);
  EXPECT_EQ(Dump(box_), before);
}

TEST_F(PlanRun, ShowRequestStillShowsTheStatementsAndMarksThePlan) {
  Outcome o = box_.Cli({"--show-request", "addsystem", "--dry-run", "-n", "node1", "-t", "ab", "-p",
                        "net.port=7758"});
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  // The statements are looked for on standard error, apart from the plan, which the other tests
  // read from standard output.
  EXPECT_NE(o.err.find("COMMAND = 'DEPLOY'"), std::string::npos) << Describe(o);
  EXPECT_NE(o.err.find("COMMAND = 'SETCONFIG'"), std::string::npos) << Describe(o);
  EXPECT_NE(o.err.find("<qex:Plan>"), std::string::npos) << Describe(o);
}

}  // namespace
