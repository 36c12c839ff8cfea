/*
** srvhttphead.h - the strict reading of a raw HTTP request head, before any
** parser sees it.  Parsers differ on what they forgive (folded lines, a NUL,
** two lengths); a head two readers could read two ways is refused whole.
*/
#ifndef SRVHTTPHEAD_H
#define SRVHTTPHEAD_H

#include <stddef.h>

#include <string>
#include <string_view>

namespace qexsrv {

enum class HeadScan {
  kIncomplete, /* no blank line yet, nothing wrong so far */
  kComplete,   /* *headBytes holds the length up to and including CRLF CRLF */
  kBad,        /* a byte no request head may hold where it stands */
};

/* Looks at the bytes received so far, from the start of the request: a NUL,
** a CR not followed by LF, or an LF not after a CR is refused as soon as it
** arrives.  Bytes before from were seen by an earlier call and are not
** looked at again (but for the last, whose follower may be new). */
HeadScan scanHead(std::string_view bytes, size_t from, size_t *headBytes);

/* The complete head, as scanHead found it: one request line and header
** lines of exactly one form; at most one Content-Length, plain digits; no
** Transfer-Encoding beside it, and none but "chunked"; at most one Host.
** false with the reason in *why. */
bool checkHead(std::string_view head, std::string *why);

}  // namespace qexsrv

#endif /* SRVHTTPHEAD_H */
