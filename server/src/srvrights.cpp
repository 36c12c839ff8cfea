/*
** srvrights.cpp - reading and changing the rights of users.
*/
#include "srvrights.h"

#include "srvlimits.h"
#include "srvsql.h"
#include "srvstatements.h"

namespace qexsrv {

namespace {

struct RightName {
  Right right;
  const char *name;
};

/* In the order listings show them. */
const RightName kRightNames[] = {
    {kRightAdd, "add"},
    {kRightRead, "read"},
    {kRightReveal, "reveal"},
};

bool fail(std::string *error, const std::string &why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

bool parseRight(const std::string &word, Right *right) {
  for (const RightName &r : kRightNames) {
    if (word == r.name) {
      *right = r.right;
      return true;
    }
  }
  return false;
}

const char *rightName(Right right) {
  for (const RightName &r : kRightNames) {
    if (r.right == right) return r.name;
  }
  return "-";
}

std::string rightsText(unsigned rights) {
  std::string text;
  for (const RightName &r : kRightNames) {
    if ((rights & r.right) != 0) text += (text.empty() ? "" : ",") + std::string(r.name);
  }
  return text.empty() ? "-" : text;
}

std::vector<std::string> rightNames(unsigned rights) {
  std::vector<std::string> names;
  for (const RightName &r : kRightNames) {
    if ((rights & r.right) != 0) names.emplace_back(r.name);
  }
  return names;
}

bool userRights(ServerState &st, const std::string &user, unsigned *rights, std::string *error) {
  *rights = kRightNone;
  Stmt s(st.statements, sql::kUserRights);
  s.bind(1, user);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    Right r = kRightNone;
    if (parseRight(s.text(0), &r)) *rights |= r;
  }
  return rc == SQLITE_DONE || fail(error, s.error());
}

bool grantRight(ServerState &st, const std::string &user, Right right, bool *changed,
                std::string *error) {
  if (user.empty() || user.size() > kMaxNameBytes) return fail(error, "not a valid user name");
  Stmt u(st.db, "INSERT OR IGNORE INTO Q7SRV.USERS(NAME) VALUES (?1)");
  u.bind(1, user);
  if (!u.run()) return fail(error, u.error());
  int moved = 0;
  for (Right r : {right, kRightRead}) {
    Stmt s(st.db, "INSERT OR IGNORE INTO Q7SRV.RIGHTS(NAME, RIGHT) VALUES (?1, ?2)");
    s.bind(1, user).bind(2, rightName(r));
    if (!s.run()) return fail(error, s.error());
    moved += sqlite3_changes(st.db);
  }
  *changed = moved > 0;
  return true;
}

bool revokeRights(ServerState &st, const std::string &user, unsigned rights, bool *changed,
                  std::string *error) {
  if ((rights & kRightRead) != 0) rights = kRightsAll;
  int moved = 0;
  for (const RightName &r : kRightNames) {
    if ((rights & r.right) == 0) continue;
    Stmt s(st.db, "DELETE FROM Q7SRV.RIGHTS WHERE NAME = ?1 AND RIGHT = ?2");
    s.bind(1, user).bind(2, r.name);
    if (!s.run()) return fail(error, s.error());
    moved += sqlite3_changes(st.db);
  }
  *changed = moved > 0;
  return true;
}

std::string lacksRight(const std::string &user, Right right) {
  return "user " + user.substr(0, kMaxNameBytes) + " lacks the " + rightName(right) + " right";
}

}  // namespace qexsrv
