/*
** crybuf.h - result buffers handed to callers and given back with CRY_Free.
*/
#ifndef CRYBUF_H
#define CRYBUF_H

#include <stddef.h>

namespace qexcry {

/* Largest result buffer we hand out (guards the size arithmetic). */
constexpr size_t kResultMax = 8u * 1024u * 1024u;

/*
** Returns length + 1 zeroed bytes (the extra one keeps the result
** NUL-terminated), or nullptr when length is too large or memory is short.
*/
char *allocResult(size_t length);

/* Wipes and releases a buffer from allocResult; ignores nullptr and foreign pointers it can tell. */
void freeResult(char *data);

}  // namespace qexcry

#endif /* CRYBUF_H */
