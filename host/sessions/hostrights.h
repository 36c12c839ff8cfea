/*
** hostrights.h - the rights a login reports (read, add, reveal) and the
** line that names the one a refused command lacks.  The host checks them
** only to refuse early; the server judges every request again.
*/
#ifndef QEX_HOST_HOSTRIGHTS_H
#define QEX_HOST_HOSTRIGHTS_H

#include <string>
#include <vector>

namespace qexcliapp {

enum Right : unsigned {
  RIGHT_NONE = 0,
  RIGHT_READ = 1u << 0,   /* list, show stored configurations */
  RIGHT_ADD = 1u << 1,    /* deploy, reconfigure, remove */
  RIGHT_REVEAL = 1u << 2, /* have secrets shown in clear */
};
/* A set of rights, as bits of Right. */
using Rights = unsigned;

/* "read", "add" or "reveal". */
const char *RightName(Right right);
/* false for any other word. */
bool ParseRight(const std::string &word, Right *right);

/* The rights a list of names gives; names of rights unknown here (a newer
** server's) give none. */
Rights RightsFromNames(const std::vector<std::string> &names);
/* The names of the rights held, in listing order (add, read, reveal). */
std::vector<std::string> RightNames(Rights rights);
/* The names joined with ", "; "none" for no right. */
std::string RightsText(Rights rights);

/* What a login or session file of a version without the list of rights
** meant by its one flag: add (with read), else read. */
Rights RightsOfAddFlag(bool mayAddSystems);

inline bool Holds(Rights held, Right needed) { return (held & needed) == needed; }

/* The host's line after a refusal for want of a right.  atLogin: the
** rights are those a stored login reported, and may have changed since. */
std::string MissingRightLine(const std::string &user, const std::string &command, Right needed,
                             Rights held, bool atLogin);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTRIGHTS_H
