/*
** srvsame.h - whether a configuration given to the command table equals
** the one stored, so that an equal one is answered "unchanged" and nothing
** is written.
*/
#ifndef SRVSAME_H
#define SRVSAME_H

#include <string>

namespace qexsrv {

/* True when both streams hold the same instances by name, each with the
** same sections by name, each with the same entries (key and value) in the
** same order.  Sealed values are compared by their plain texts, wiped at
** once; a sealed value never equals a clear one.  A stream that does not
** read back, or a sealed value that does not open, is never equal: such a
** configuration takes the way of any other change and its checks. */
bool sameConfiguration(const std::string &stored, const std::string &given);

}  // namespace qexsrv

#endif /* SRVSAME_H */
