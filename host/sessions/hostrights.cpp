/*
** hostrights.cpp - names of the rights and the line naming a missing one.
*/
#include "sessions/hostrights.h"

namespace qexcliapp {
namespace {

// Turns rights between three forms: the names a server sends, the bits the host tests, and the
// text a user reads. RIGHT_NAMES is the one table behind them all, so its order sets the order of
// listings, and a right added to it is parsed and printed at once.
struct NamedRight {
  Right right;
  const char *name;
};

/* In the order the server lists them. */
const NamedRight RIGHT_NAMES[] = {
    {RIGHT_ADD, "add"},
    {RIGHT_READ, "read"},
    {RIGHT_REVEAL, "reveal"},
};

}  // namespace

const char *RightName(Right right) {
  for (const NamedRight &r : RIGHT_NAMES) {
    if (r.right == right) return r.name;
  }
  // Also the result for a combination of rights, since each entry is compared as a whole.
  return "none";
}

bool ParseRight(const std::string &word, Right *right) {
  for (const NamedRight &r : RIGHT_NAMES) {
    if (word == r.name) {
      *right = r.right;
      return true;
    }
  }
  return false;
}

Rights RightsFromNames(const std::vector<std::string> &names) {
  Rights rights = RIGHT_NONE;
  for (const std::string &name : names) {
    Right r = RIGHT_NONE;
    // Repeated names do no harm. "read", "reveal" and an unknown word give 1 | 4 = 5, which
    // RightsText prints as "read, reveal".
    if (ParseRight(name, &r)) rights |= r;
  }
  return rights;
}

std::vector<std::string> RightNames(Rights rights) {
  std::vector<std::string> names;
  for (const NamedRight &r : RIGHT_NAMES) {
    if ((rights & r.right) != 0) names.emplace_back(r.name);
  }
  return names;
}

std::string RightsText(Rights rights) {
  std::string text;
  for (const std::string &name : RightNames(rights)) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

Rights RightsOfAddFlag(bool mayAddSystems) {
  // True gives 2 | 1 = 3, false gives 1; the flag never grants RIGHT_REVEAL.
  return mayAddSystems ? (RIGHT_ADD | RIGHT_READ) : RIGHT_READ;
}

std::string MissingRightLine(const std::string &user, const std::string &command, Right needed,
                             Rights held, bool atLogin) {
  std::string line = "the user " + user + " does not hold the right " + RightName(needed) +
                     ", which " + command + " needs (rights held" +
                     (atLogin ? " at login: " : ": ") + RightsText(held) + ")";
  /* A grant after a stored login reaches this host only through a new one. */
  if (atLogin) line += "; after a grant, log in again";
  return line;
}

}  // namespace qexcliapp
