/*
** rights_test.cpp - which requests each right lets through, judged by the
** rights as they stand at each request; and rights of older files.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "srvadmin.h"
#include "srvdb.h"
#include "srvpassword.h"
#include "srvrights.h"
#include "srvsession.h"
#include "srvtestutil.h"

namespace {

using qexsrv::Right;
using srvtest::envelope;

// The states of the user "u" that prepare() can set up. The last two start out like kAdd and lose
// the right only after the login, so their token was issued while it was still held.
enum class Holding { kNone, kRead, kAdd, kReveal, kRevokedAfterLogin, kRemovedAfterLogin };

// The values index kCommandNames and the expected columns of the first test, so all three must
// keep one order. kCommandCount sizes those arrays and is no command itself.
enum Command { kList, kShow, kDeploy, kReconfigure, kRemove, kCommandCount };

const char *const kCommandNames[kCommandCount] = {"list", "show", "deploy", "reconfigure",
                                                  "remove"};

// Requests go in through QSRV_Handle, while users and rights are changed directly in
// server_->state. That lets a test change the rights between a login and the next request made
// with its token.
class RightsTest : public srvtest::ServerTest {
 protected:
  /* A stored session of user, as a network login opens. */
  std::string storedLogin(const std::string &user) {
    std::string token, error;
    unsigned rights = 0;
    // EXPECT and not ASSERT, because ASSERT can only leave a function that returns void. After a
    // failed login the caller goes on with whatever token holds.
    EXPECT_TRUE(qexsrv::login(server_->state, user, &token, &rights, &error)) << error;
    return token;
  }

  void grant(const std::string &user, Right r) {
    std::string error;
    // A failed ASSERT leaves only this helper. The test that called it carries on, already marked
    // as failed.
    ASSERT_TRUE(qexsrv::grantUserRight(server_->state, user, r, nullptr, &error)) << error;
  }

  /* The demo state with ab deployed on node1 by the creator. */
  void baseline() {
    std::string error;
    // The reset must come first, as it would wipe the deployment. It also has to drop what an
    // earlier case granted to "u": the reveal case follows the add case and expects deploy to be
    // refused.
    ASSERT_TRUE(qexsrv::resetState(server_->state, &error)) << error;
    ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", "")).at(0), "0");
  }

  /* The user "u" set up as the case says; the token of its session. */
  std::string prepare(Holding setup) {
    std::string error;
    bool changed = false;
    // The two cases that lose their right later share the grant of kAdd here. With kNone nothing
    // is granted, yet the login below must still succeed: a session needs no right, only its
    // requests do.
    switch (setup) {
      case Holding::kNone: break;
      case Holding::kRead: grant("u", qexsrv::kRightRead); break;
      case Holding::kAdd:
      case Holding::kRevokedAfterLogin:
      case Holding::kRemovedAfterLogin: grant("u", qexsrv::kRightAdd); break;
      case Holding::kReveal: grant("u", qexsrv::kRightReveal); break;
    }
    // The login has to stand between the grant and the revoke or removal. Moved below them, the
    // token would no longer date from a time when the right was held.
    std::string token = storedLogin("u");
    if (setup == Holding::kRevokedAfterLogin) {
      EXPECT_TRUE(qexsrv::revokeUserRights(server_->state, "u", qexsrv::kRightsAll, &changed,
                                           &error))
          << error;
      // If nothing had changed, the case would test a user who never held the right, and its
      // refusals would prove nothing about a live session.
      EXPECT_TRUE(changed);
    }
    if (setup == Holding::kRemovedAfterLogin) {
      EXPECT_TRUE(qexsrv::removeUser(server_->state, "u", &changed, &error)) << error;
      EXPECT_TRUE(changed);
    }
    return token;
  }

  static std::string sqlOf(Command c) {
    switch (c) {
      case kList: return "SELECT NODE, PRODUCT FROM Q7SRV.INODESTS WHERE THRUNODE = 'node1'";
      case kShow:
        // The condition is appended as text, so what deploySql returns must end in a WHERE clause
        // that can take another AND.
        return deploySql("GETCONFIG", "node1", "ab", "") + " AND TARGETMSN = 'node1:AB'";
      // This deploys "ud", since baseline() has already put "ab" on node1. The other deployment
      // commands need that "ab" to work on.
      case kDeploy: return deploySql("DEPLOY", "node1", "ud", "");
      case kReconfigure:
        return deploySql("SETCONFIG", "node1", "ab", srvtest::configStream({{"s", "k", "v"}}));
      case kRemove: return deploySql("UNINSTALL", "node1", "ab", "");
      // Listed so that the switch names every enumerator. It leads to the empty string below.
      case kCommandCount: break;
    }
    return "";
  }

  /* Whether the server let the request through; a refusal must be the
  ** status of a missing right, with no answer, or the refused session of a
  ** removed user. */
  bool allowed(const std::string &token, Command c) {
    char *response = nullptr;
    // The envelope is a temporary that lives until the call returns, so its c_str() must not be
    // kept for later use.
    const int rc = QSRV_Handle(server_, envelope(sqlOf(c), token.c_str()).c_str(), &response);
    // Both refusals give false, so the table of expected results does not tell a removed user's
    // dead session from a missing right.
    if (rc == QSRV_ERR_SESSION || rc == QSRV_ERR_RIGHT) {
      EXPECT_EQ(response, nullptr);
      QSRV_Free(response);
      return false;
    }
    EXPECT_EQ(rc, QSRV_OK);
    if (response == nullptr) return false;
    srvtest::Reply r = srvtest::readReply(response);
    QSRV_Free(response);
    EXPECT_FALSE(r.fault) << r.faultString;
    // A list counts as let through when it brings no fault. How many rows it holds is not judged.
    if (c == kList) return !r.fault;
    // The other commands answer with one row of three columns: the first is "0" on success, and
    // the third is shown as the message when it is not.
    if (r.rows.size() != 1 || r.rows[0].size() != 3) return false;
    // A command that got past the rights check but failed for another reason is recorded as a
    // failure here. Otherwise the false returned below would pass for an expected refusal.
    EXPECT_EQ(r.rows[0][0].value_or(""), "0") << r.rows[0][2].value_or("");
    return r.rows[0][0].value_or("") == "0";
  }
};

TEST_F(RightsTest, EachCommandIsAllowedOnlyWithItsRightAsItStandsNow) {
  const bool A = true, R = false;
  // Add opens all five columns because it brings read with it. Reveal brings read too, but no
  // change to a deployment. In the last two rows even list is refused, although the token was
  // issued to a holder of add.
  const struct {
    const char *name;
    Holding setup;
    bool expected[kCommandCount]; /* list, show, deploy, reconfigure, remove */
  } cases[] = {
      {"no right", Holding::kNone, {R, R, R, R, R}},
      {"read", Holding::kRead, {A, A, R, R, R}},
      {"add", Holding::kAdd, {A, A, A, A, A}},
      {"reveal", Holding::kReveal, {A, A, R, R, R}},
      {"revoked after login", Holding::kRevokedAfterLogin, {R, R, R, R, R}},
      {"removed after login", Holding::kRemovedAfterLogin, {R, R, R, R, R}},
  };
  for (const auto &c : cases) {
    for (int cmd = 0; cmd < kCommandCount; ++cmd) {
      SCOPED_TRACE(std::string(c.name) + ": " + kCommandNames[cmd]);
      // Each of the 30 runs starts afresh, since deploy, reconfigure and remove alter the
      // deployments and prepare() alters the user.
      baseline();
      const std::string token = prepare(c.setup);
      EXPECT_EQ(allowed(token, static_cast<Command>(cmd)), c.expected[cmd]);
    }
  }
}

TEST_F(RightsTest, ARequestRefusedForARightNamesItAsItsReason) {
  baseline();
  // The read right gives "u" a live session that may list and show, so the refusal of the remove
  // can only come from the missing add.
  const std::string token = prepare(Holding::kRead);
  char *response = nullptr;
  EXPECT_EQ(QSRV_Handle(server_, envelope(sqlOf(kRemove), token.c_str()).c_str(), &response),
            QSRV_ERR_RIGHT);
  QSRV_Free(response);
  EXPECT_STREQ(QSRV_LastReason(), "the user u lacks the right add");
}

// Three ways to log in are compared for one user: QSRV_LoginRights, the older QSRV_Login with its
// single flag, and QSRV_LoginFromRights with a password.
TEST_F(RightsTest, EveryLoginTellsTheRightsHeldAndTheOldFlagAgrees) {
  constexpr unsigned kR = QSRV_RIGHT_READ, kA = QSRV_RIGHT_ADD, kV = QSRV_RIGHT_REVEAL;
  const struct {
    const char *name;
    Holding setup;
    unsigned rights;
  } cases[] = {
      {"no right", Holding::kNone, 0},
      {"read", Holding::kRead, kR},
      {"add", Holding::kAdd, kA | kR},
      {"reveal", Holding::kReveal, kV | kR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    baseline();
    std::string error;
    bool changed = false;
    /* A password brings read; the case's rights replace it. */
    ASSERT_TRUE(qexsrv::setPassword(server_->state, "u", "u-pass-word", &error)) << error;
    // This has to stand between setPassword and prepare(). Before the first, the "no right" case
    // would still hold read; after the second, it would take away the case's own right.
    ASSERT_TRUE(qexsrv::revokeUserRights(server_->state, "u", qexsrv::kRightsAll, &changed,
                                         &error))
        << error;
    // Only the grant matters here, so the token is dropped. The logins under test follow.
    prepare(c.setup);
    char *token = nullptr;
    // Preset to 99 so that a call which leaves it untouched is not taken for one that reports no
    // rights.
    unsigned rights = 99;
    ASSERT_EQ(QSRV_LoginRights(server_, "u", &token, &rights), QSRV_OK);
    EXPECT_EQ(rights, c.rights) << "embedded";
    QSRV_Free(token);
    int may = -1;
    ASSERT_EQ(QSRV_Login(server_, "u", &token, &may), QSRV_OK);
    // The flag stands for add alone. A holder of reveal has kV | kR, which shares no bit with kA,
    // so the flag must be 0.
    EXPECT_EQ(may, (c.rights & kA) != 0 ? 1 : 0);
    QSRV_Free(token);
    long long expires = 0;
    long wait = -1;
    rights = 99;
    ASSERT_EQ(QSRV_LoginFromRights(server_, "u", "u-pass-word", "127.0.0.1", 0, &token, &rights,
                                   &expires, &wait),
              QSRV_OK);
    EXPECT_EQ(rights, c.rights) << "with a password";
    QSRV_Free(token);
    rights = 99;
    // The token still holds the pointer freed above, so the null check below shows that a refused
    // login clears it.
    EXPECT_EQ(QSRV_LoginFromRights(server_, "u", "wrong-pass-word", "127.0.0.2", 0, &token,
                                   &rights, &expires, &wait),
              QSRV_ERR_SESSION);
    EXPECT_EQ(rights, 0u) << "a refused login tells none";
    EXPECT_EQ(token, nullptr);
  }
}

// One user has two sessions, one stored in the database and one kept in the server's memory.
// Neither may go on using the rights it had at login.
TEST_F(RightsTest, ARevokeCountsFromTheNextRequestOfEverySession) {
  baseline();
  grant("u", qexsrv::kRightAdd);
  const std::string stored = storedLogin("u");
  char *raw = nullptr;
  int may = 0;
  ASSERT_EQ(QSRV_Login(server_, "u", &raw, &may), QSRV_OK);
  EXPECT_EQ(may, 1);
  const std::string inMemory = raw;
  QSRV_Free(raw);
  for (const std::string *t : {&stored, &inMemory}) EXPECT_TRUE(allowed(*t, kList));

  std::string error;
  bool changed = false;
  // The grant of add brought read along, and revoking add leaves that read in place. List
  // therefore still passes and reconfigure does not; once read is revoked as well, list is refused
  // too.
  ASSERT_TRUE(qexsrv::revokeUserRights(server_->state, "u", qexsrv::kRightAdd, &changed, &error));
  for (const std::string *t : {&stored, &inMemory}) {
    EXPECT_TRUE(allowed(*t, kList)) << "read stays";
    EXPECT_FALSE(allowed(*t, kReconfigure));
  }
  ASSERT_TRUE(qexsrv::revokeUserRights(server_->state, "u", qexsrv::kRightRead, &changed, &error));
  for (const std::string *t : {&stored, &inMemory}) EXPECT_FALSE(allowed(*t, kList));
}

TEST_F(RightsTest, GrantsAndRevokesKeepWhatIsImplied) {
  const struct {
    const char *name;
    // A grant step casts its number to a single Right, while a revoke step passes it on as a set.
    // A combination such as kRightsAll therefore belongs in revoke steps only.
    std::vector<std::pair<bool, unsigned>> steps; /* grant?, right(s) */
    unsigned held;
  } cases[] = {
      {"add brings read", {{true, qexsrv::kRightAdd}}, qexsrv::kRightAdd | qexsrv::kRightRead},
      {"reveal brings read",
       {{true, qexsrv::kRightReveal}},
       qexsrv::kRightReveal | qexsrv::kRightRead},
      {"revoking add keeps read",
       {{true, qexsrv::kRightAdd}, {false, qexsrv::kRightAdd}},
       qexsrv::kRightRead},
      {"revoking read takes all",
       {{true, qexsrv::kRightAdd}, {true, qexsrv::kRightReveal}, {false, qexsrv::kRightRead}},
       qexsrv::kRightNone},
      {"revoking every right", {{true, qexsrv::kRightAdd}, {false, qexsrv::kRightsAll}}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    bool changed = false;
    // The cases share one state without a reset, so "v" is emptied first. The changed flag is not
    // checked, as "v" may hold nothing at this point.
    ASSERT_TRUE(qexsrv::revokeUserRights(server_->state, "v", qexsrv::kRightsAll, &changed,
                                         &error));
    for (const auto &step : c.steps) {
      if (step.first) {
        grant("v", static_cast<Right>(step.second));
      } else {
        ASSERT_TRUE(
            qexsrv::revokeUserRights(server_->state, "v", step.second, &changed, &error));
      }
    }
    unsigned held = 0;
    ASSERT_TRUE(qexsrv::userRights(server_->state, "v", &held, &error)) << error;
    // Compared as text so that a failure prints the names of the rights and not two numbers.
    EXPECT_EQ(qexsrv::rightsText(held), qexsrv::rightsText(c.held));
  }
}

TEST_F(RightsTest, TheCreatorHoldsEveryRight) {
  unsigned held = 0;
  std::string error;
  // No grant is made in this test; the rights come from the creation of the database.
  ASSERT_TRUE(qexsrv::userRights(server_->state, srvtest::currentUser(), &held, &error));
  EXPECT_EQ(held, qexsrv::kRightsAll);
}

/* A file of version 2 kept one flag: its holders get add, others read. */
TEST_F(RightsTest, AnOlderFileGivesAddToItsHoldersAndReadToEveryOtherUser) {
  // The server lets go of the file before a second connection rewrites its tables, and that
  // connection is closed again before open().
  close();
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &db), SQLITE_OK);
  // The newer tables are dropped, USERS gets its old single column back, and user_version is set
  // to 2, so that the next open() finds an older file to convert.
  const std::string older =
      "DROP TABLE RIGHTS; DROP TABLE AUDIT; DROP TABLE THROTTLE; DROP TABLE USERS;"
      "CREATE TABLE USERS(NAME TEXT PRIMARY KEY,"
      " MAY_ADD_SYSTEMS INTEGER NOT NULL CHECK (MAY_ADD_SYSTEMS IN (0,1)));"
      "INSERT INTO USERS VALUES ('holder', 1), ('other', 0), (" +
      srvtest::lit(srvtest::currentUser()) + ", 1); PRAGMA user_version = 2;";
  ASSERT_EQ(sqlite3_exec(db, older.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  open();
  // The flag 1 becomes add and read, and the flag 0 becomes read. A name without a row holds
  // nothing, and asking for its rights still succeeds.
  const struct {
    const char *user;
    unsigned held;
  } cases[] = {{"holder", qexsrv::kRightAdd | qexsrv::kRightRead},
               {"other", qexsrv::kRightRead},
               {"stranger", qexsrv::kRightNone}};
  for (const auto &c : cases) {
    unsigned held = 0;
    std::string error;
    ASSERT_TRUE(qexsrv::userRights(server_->state, c.user, &held, &error)) << error;
    EXPECT_EQ(qexsrv::rightsText(held), qexsrv::rightsText(c.held)) << c.user;
  }
  qexsrv::TextTable users;
  std::string error;
  ASSERT_TRUE(qexsrv::listState(server_->state, qexsrv::Listing::kUsers, &users, &error));
  EXPECT_EQ(users.header, (std::vector<std::string>{"NAME", "RIGHTS"}));
  // The three users inserted above and no more: asking about "stranger" has not created a row.
  ASSERT_EQ(users.rows.size(), 3u);
  EXPECT_EQ(users.rows[0], (std::vector<std::string>{"holder", "add,read"}));
  EXPECT_EQ(users.rows[1], (std::vector<std::string>{"other", "read"}));
}

}  // namespace
