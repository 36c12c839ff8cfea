/*
** srvdialect.h - the server's dialect: a LIKE whose only wildcard is '*'.
** Statement text is run exactly as the envelope's XML parser delivers it.
*/
#ifndef SRVDIALECT_H
#define SRVDIALECT_H

#include <sqlite3.h>

#include <stddef.h>
#include <string>

#include "srvstate.h"

namespace qexsrv {

/* '*' matches any run of characters (also none); every other byte matches
** only itself, case included.  escape, when not 0, makes the next pattern
** byte literal.  Linear in the lengths of pattern and text. */
bool starMatch(const char *pattern, size_t patternLen, const char *text, size_t textLen,
               int escape);

/* Replaces the connection's like() in its 2- and 3-argument forms, and its
** instr() and replace() by searches in linear time.  Each call charges its
** work to the client statement of st, when one runs. */
int installStarLike(sqlite3 *db, ServerState *st);

}  // namespace qexsrv

#endif /* SRVDIALECT_H */
