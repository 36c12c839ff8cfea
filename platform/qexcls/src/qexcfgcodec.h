/*
** qexcfgcodec.h - the pieces of the configuration stream shared by its
** writer and its reader: record tags, separators, limits and the
** percent-encoding of tokens.  Internal to the QEX class library; the
** format itself is described in docs/config-stream.md.
*/
#ifndef QEX_QEXCLS_QEXCFGCODEC_H
#define QEX_QEXCLS_QEXCFGCODEC_H

#include <cstddef>
#include <string>

namespace qexcls {

/* The one version this library writes and reads. */
const char CFG_VERSION[] = "1";

/* Longest stream, in bytes, that is written or read. */
const std::size_t CFG_MAX_STREAM_BYTES = 1024u * 1024u;

const char CFG_TAG_VERSION = 'V';
const char CFG_TAG_INSTANCE = 'I';
const char CFG_TAG_SECTION = 'S';
const char CFG_TAG_ENTRY = 'E';
/* Between a record's tag and its body, and between an entry's key and value. */
const char CFG_FIELD_MARK = '=';

const char CFG_SEPARATOR_COMPACT = ';';
const char CFG_SEPARATOR_LINES = '\n';

const char CFG_ESCAPE = '%';

/* Appends token, every byte outside [A-Za-z0-9._~-] as %XX (upper-case hex). */
void cfgEncodeToken(const char *token, std::size_t length, std::string &out);

/* Decodes one token.  false, out unspecified and a reason in *why for a
** byte that may not appear raw, a malformed escape or an escaped NUL. */
bool cfgDecodeToken(const char *token, std::size_t length, std::string &out, const char **why);

}  // namespace qexcls

#endif /* QEX_QEXCLS_QEXCFGCODEC_H */
