/*
** hdisplay.h - shows one catalogue message; shared by the display
** services and the message code reader.
*/
#ifndef HDISPLAY_H
#define HDISPLAY_H

#include <string>

namespace qexh {

/* Shows message id of the named catalogue with its parameters, prefixed
** by the catalogue's prefix and the id when showId is set.  Errors go to
** stderr, other messages to stdout.  Returns 0 when the catalogue text was
** shown, -1 when a fallback line stood in for it. */
int showMessage(const std::string &id, const char *file, char *const *params, int count,
                bool showId);

/* The severity a message id states by its last letter; E when it states none. */
char severityOfId(const std::string &id);

}  // namespace qexh

#endif /* HDISPLAY_H */
