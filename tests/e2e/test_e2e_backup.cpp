/*
** test_e2e_backup.cpp - qexsrv reset asks first and backs up first; qexsrv
** backup writes a copy that is consistent while another process writes and
** that a fresh machine can be restored from.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_support.h"

using e2e::ReadFile;
using e2e::Outcome;
using e2e::Sandbox;

namespace {

namespace fs = std::filesystem;

using e2e::Describe;

/* Rows a query counts in a database file, read with a connection of its own. */
long long CountIn(const std::string &db, const std::string &sql) {
  sqlite3 *h = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return n;
}

constexpr const char *kAgentRows = "SELECT count(*) FROM INODESTS WHERE NODE = 'node1:AB'";

/* The folder the success line names. */
std::string BackupNamed(const Outcome &o) {
  const std::string lead = "backup written to ";
  const size_t at = o.out.find(lead);
  if (at == std::string::npos) return "";
  const size_t end = o.out.find('\n', at);
  return o.out.substr(at + lead.size(), end - at - lead.size());
}

mode_t ModeOf(const std::string &path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
}

/* A backup folder as it must be: the database with the agent of the time,
** and the key set owner-only, byte for byte. */
void ExpectBackup(const Sandbox &box, const std::string &dir, long long agents) {
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(ModeOf(dir + "/server.db"), 0600u);
  EXPECT_EQ(ModeOf(dir + "/keys"), 0700u);
  EXPECT_EQ(ModeOf(dir + "/keys/pairs"), 0700u);
  size_t pairFiles = 0;
  for (const auto &e : fs::directory_iterator(box.keys() + "/pairs")) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    pairFiles++;
    EXPECT_EQ(ModeOf(dir + "/keys/pairs/" + name), 0600u);
    EXPECT_EQ(ReadFile(dir + "/keys/pairs/" + name), ReadFile(e.path().string()));
  }
  EXPECT_EQ(pairFiles, 2u) << "the embedded server's pair and the mark of the active one";
  EXPECT_FALSE(fs::exists(dir + "/server.db-wal") && fs::file_size(dir + "/server.db-wal") > 0);
  EXPECT_EQ(CountIn(dir + "/server.db", kAgentRows), agents);
}

TEST(Reset, AsksOnATerminalElseNeedsYesAndBacksUpFirst) {
  Sandbox box;
  if (box.network()) GTEST_SKIP() << "a reset drops the users a network sandbox logs in with";
  const struct {
    const char *name;
    std::vector<std::string> words;
    const char *typed; /* nullptr: not on a terminal */
    int exitCode;
    const char *said;
    bool resets;
  } cases[] = {
      {"no terminal", {"reset"}, nullptr, 1, "not a terminal", false},
      {"answered no", {"reset"}, "n\n", 1, "not confirmed", false},
      {"answered nothing", {"reset"}, "", 1, "not confirmed", false},
      {"answered yes", {"reset"}, "y\n", 0, "state reset", true},
      {"--yes", {"reset", "--yes"}, nullptr, 0, "state reset", true},
  };
  std::vector<std::string> backups;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    /* Deployed anew after a reset, else reconfigured. */
    ASSERT_EQ(box.Addsystem({"-n", "node1", "-t", "ab"}).exitCode, 0);
    Outcome o = c.typed != nullptr ? box.ServerOnTerminal(c.words, c.typed) : box.Server(c.words);
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    EXPECT_NE((o.out + o.err).find(c.said), std::string::npos) << Describe(o);
    EXPECT_EQ(CountIn(box.db(), kAgentRows), c.resets ? 0 : 1);
    const std::string dir = BackupNamed(o);
    EXPECT_EQ(dir.empty(), !c.resets) << Describe(o);
    if (c.resets) {
      ExpectBackup(box, dir, 1);
      for (const std::string &b : backups) EXPECT_NE(b, dir);
      backups.push_back(dir);
    }
  }
  /* The trail outlives the resets and holds one record of each. */
  Outcome audit = box.Server({"audit"});
  ASSERT_EQ(audit.exitCode, 0) << Describe(audit);
  EXPECT_EQ(e2e::Count(audit.out, " reset "), 2) << Describe(audit);
  EXPECT_EQ(e2e::Count(audit.out, " deploy "), 2) << Describe(audit);
  EXPECT_EQ(e2e::Count(audit.out, " reconfigure "), 3) << Describe(audit);
}

TEST(Backup, IsConsistentWhileAnotherProcessWritesAndRestoresElsewhere) {
  Sandbox box;
  if (box.network()) GTEST_SKIP() << "the restore puts the file where an embedded run reads it";
  ASSERT_EQ(box.Addsystem({"-n", "node1", "-t", "ab", "-p", "db.password=s3cret"}).exitCode, 0);
  const std::string dir = box.db() + ".backup";

  /* A writer in the middle of its transaction: the copy neither waits for
  ** it nor holds what it has not committed. */
  sqlite3 *writer = nullptr;
  ASSERT_EQ(sqlite3_open(box.db().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "BEGIN IMMEDIATE; INSERT INTO FAULTS(NODE, PRODUCT, COMMAND, RETVAL,"
                         " REMAINING) VALUES ('node1', 'ud', 'DEPLOY', 1025, 1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  Outcome o = box.Server({"backup", dir});
  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  ASSERT_EQ(o.exitCode, 0) << Describe(o);
  EXPECT_EQ(BackupNamed(o), dir);
  ExpectBackup(box, dir, 1);
  EXPECT_EQ(CountIn(dir + "/server.db", "SELECT count(*) FROM FAULTS"), 0);
  EXPECT_EQ(CountIn(box.db(), "SELECT count(*) FROM FAULTS"), 1);

  Outcome again = box.Server({"backup", dir});
  EXPECT_EQ(again.exitCode, 1) << Describe(again);
  EXPECT_NE(again.err.find("already holds a backup"), std::string::npos) << Describe(again);

  /* Restored as docs/server.md says: the file in place of the database,
  ** the key store's files and folders into the key store. */
  Sandbox restored;
  fs::create_directories(fs::path(restored.db()).parent_path());
  fs::copy_file(dir + "/server.db", restored.db());
  fs::copy(dir + "/keys", restored.keys(), fs::copy_options::recursive);
  for (const std::string &folder : {restored.keys(), restored.keys() + "/pairs"}) {
    fs::permissions(folder, fs::perms::owner_all);
  }
  Outcome shown = restored.Cli({"showconfig", "-n", "node1", "-t", "ab", "--reveal"});
  ASSERT_EQ(shown.exitCode, 0) << Describe(shown);
  EXPECT_NE(shown.out.find("s3cret"), std::string::npos) << Describe(shown);
}

}  // namespace
