/*
** srvdialect.h - the server's dialect: a LIKE whose only wildcard is '*'.
** Statement text is run exactly as the envelope's XML parser delivers it.
*/
#ifndef SRVDIALECT_H
#define SRVDIALECT_H

#include <sqlite3.h>

#include <stddef.h>
#include <string>

namespace qexsrv {

/* '*' matches any run of characters (also none); every other byte matches
** only itself, case included.  escape, when not 0, makes the next pattern
** byte literal. */
bool starMatch(const char *pattern, size_t patternLen, const char *text, size_t textLen,
               int escape);

/* Replaces the connection's like() in its 2- and 3-argument forms. */
int installStarLike(sqlite3 *db);

}  // namespace qexsrv

#endif /* SRVDIALECT_H */
