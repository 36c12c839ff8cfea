/*
** crybuf.h - result buffers handed to callers and given back with CRY_Free,
** and the decoded payload of an encrypted text.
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

/* Decodes a text's URL-safe base64 payload into *bytes (released with free).
** CRY_ERR_AUTH when it does not decode or is shorter than minimum bytes: a
** payload of the right alphabet that will not decode was cut or altered. */
int decodePayload(const char *payload, size_t length, size_t minimum, unsigned char **bytes,
                  size_t *byteLength);

}  // namespace qexcry

#endif /* CRYBUF_H */
