/*
** srvdialect.cpp - the '*' LIKE of the server's dialect, instr() and
** replace() that search in linear time, and trim() that charges what it
** compares: a statement's work limit can only stop a search between calls,
** so no call may do unbounded work uncounted.
*/
#include "srvdialect.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "srvlimits.h"

namespace qexsrv {

namespace {

/* A '*' pattern cut at its stars: the literal pieces between them, and
** whether a star stands before the first or after the last. */
struct StarPattern {
  std::vector<std::string> pieces;
  bool starFirst = false, starLast = false, hasStar = false;
};

StarPattern splitAtStars(const char *pattern, size_t len, int escape) {
  StarPattern sp;
  sp.pieces.emplace_back();
  for (size_t i = 0; i < len; ++i) {
    char c = pattern[i];
    if (escape != 0 && static_cast<unsigned char>(c) == escape && i + 1 < len) {
      sp.pieces.back().push_back(pattern[++i]);
    } else if (c == '*') {
      if (!sp.hasStar && sp.pieces.back().empty()) sp.starFirst = true;
      sp.hasStar = true;
      if (!sp.pieces.back().empty()) sp.pieces.emplace_back();
    } else {
      sp.pieces.back().push_back(c);
    }
  }
  sp.starLast = sp.hasStar && sp.pieces.back().empty();
  if (sp.pieces.back().empty()) sp.pieces.pop_back();
  return sp;
}

/* First place at or after from where needle starts and ends by end, or
** SIZE_MAX.  Knuth-Morris-Pratt: linear in both lengths, whatever they hold. */
size_t findBytes(const char *needle, size_t m, const char *text, size_t from, size_t end) {
  if (m == 0) return from;
  if (end < from || end - from < m) return SIZE_MAX;
  std::vector<size_t> border(m, 0);
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (size_t t = from, k = 0; t < end; ++t) {
    while (k > 0 && text[t] != needle[k]) k = border[k - 1];
    if (text[t] == needle[k]) ++k;
    if (k == m) return t + 1 - m;
  }
  return SIZE_MAX;
}

/* The first piece is anchored at the start unless a star comes first, the
** last at the end unless a star comes last; the pieces between are taken
** leftmost, which is never worse for the pieces still to come. */
bool matchPieces(const StarPattern &sp, const char *text, size_t textLen) {
  const std::vector<std::string> &pieces = sp.pieces;
  if (!sp.hasStar) {
    const std::string whole = pieces.empty() ? std::string() : pieces[0];
    return whole.size() == textLen && memcmp(whole.data(), text, textLen) == 0;
  }
  size_t first = 0, last = pieces.size();
  size_t pos = 0, end = textLen;
  if (!sp.starFirst && first < last) {
    const std::string &p = pieces[first++];
    if (p.size() > end || memcmp(p.data(), text, p.size()) != 0) return false;
    pos = p.size();
  }
  if (!sp.starLast && first < last) {
    const std::string &p = pieces[--last];
    if (p.size() > end - pos || memcmp(p.data(), text + end - p.size(), p.size()) != 0) {
      return false;
    }
    end -= p.size();
  }
  for (size_t i = first; i < last; ++i) {
    size_t at = findBytes(pieces[i].data(), pieces[i].size(), text, pos, end);
    if (at == SIZE_MAX) return false;
    pos = at + pieces[i].size();
  }
  return true;
}

/* Charges a call's bytes to the statement; false (and the call fails) once
** its budget is spent. */
bool chargeCall(sqlite3_context *ctx, size_t bytes) {
  ServerState *st = static_cast<ServerState *>(sqlite3_user_data(ctx));
  if (st == nullptr || st->charge(static_cast<long long>(bytes))) return true;
  sqlite3_result_error(ctx, st->refusedLong ? kTooManyLongText : kTooLongText, -1);
  return false;
}

/* The escape argument must be exactly one character (one UTF-8 sequence);
** only single bytes are supported since the pattern is matched bytewise. */
void likeFunc(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  int escape = 0;
  if (argc == 3) {
    if (sqlite3_value_type(argv[2]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
    const unsigned char *e = sqlite3_value_text(argv[2]);
    if (e == nullptr || sqlite3_value_bytes(argv[2]) != 1) {
      sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
      return;
    }
    escape = e[0];
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  /* like(pattern, text): the operator form X LIKE Y calls like(Y, X). */
  const char *pattern = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  size_t patternLen = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  const char *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
  size_t textLen = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
  if (pattern == nullptr || text == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (patternLen > kMaxLikePatternBytes) {
    sqlite3_result_error(ctx, "LIKE pattern too long", -1);
    return;
  }
  /* Matching is linear; its cost still counts against the statement. */
  if (!chargeCall(ctx, patternLen + textLen)) return;
  sqlite3_result_int(ctx, starMatch(pattern, patternLen, text, textLen, escape) ? 1 : 0);
}

bool anyNull(int argc, sqlite3_value **argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

/* instr(X, Y): where Y first starts in X, counting from 1 (characters of
** text, bytes when both are blobs), 0 when nowhere. */
void instrFunc(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (anyNull(argc, argv)) {
    sqlite3_result_null(ctx);
    return;
  }
  const bool bytes =
      sqlite3_value_type(argv[0]) == SQLITE_BLOB && sqlite3_value_type(argv[1]) == SQLITE_BLOB;
  const char *hay = static_cast<const char *>(bytes ? sqlite3_value_blob(argv[0])
                                                    : sqlite3_value_text(argv[0]));
  const size_t hayLen = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  const char *needle = static_cast<const char *>(bytes ? sqlite3_value_blob(argv[1])
                                                       : sqlite3_value_text(argv[1]));
  const size_t needleLen = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
  if ((hay == nullptr && hayLen > 0) || (needle == nullptr && needleLen > 0)) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (!chargeCall(ctx, hayLen + needleLen)) return;
  size_t at = findBytes(needle, needleLen, hay, 0, hayLen);
  if (at == SIZE_MAX) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  long long pos = 1;
  for (size_t i = 0; i < at; ++i) {
    /* Count the first byte of each UTF-8 sequence only. */
    if (bytes || (static_cast<unsigned char>(hay[i]) & 0xC0) != 0x80) ++pos;
  }
  sqlite3_result_int64(ctx, pos);
}

/* replace(X, Y, Z): every Y in X, left to right, becomes Z; an empty Y
** changes nothing. */
void replaceFunc(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (anyNull(argc, argv)) {
    sqlite3_result_null(ctx);
    return;
  }
  const char *x = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  const size_t xLen = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  const char *y = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
  const size_t yLen = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
  const char *z = reinterpret_cast<const char *>(sqlite3_value_text(argv[2]));
  const size_t zLen = static_cast<size_t>(sqlite3_value_bytes(argv[2]));
  if (x == nullptr || y == nullptr || z == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (yLen == 0) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  if (!chargeCall(ctx, xLen + yLen)) return;
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = findBytes(y, yLen, x, pos, xLen)) != SIZE_MAX; pos = at + yLen) {
    out.append(x + pos, at - pos).append(z, zLen);
    if (out.size() > static_cast<size_t>(kMaxValueBytes)) {
      sqlite3_result_error_toobig(ctx);
      return;
    }
  }
  out.append(x + pos, xLen - pos);
  if (out.size() > static_cast<size_t>(kMaxValueBytes)) {
    sqlite3_result_error_toobig(ctx);
    return;
  }
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

/* Where each character of a trim set starts in it and how long it is: a
** lead byte and the continuation bytes after it, as SQLite's own trim cuts
** them. */
struct TrimChar {
  size_t at, size;
};

std::vector<TrimChar> trimCharacters(const unsigned char *set) {
  std::vector<TrimChar> chars;
  for (const unsigned char *z = set; *z != 0;) {
    const unsigned char *start = z;
    if (*z++ >= 0xC0) {
      while ((*z & 0xC0) == 0x80) ++z;
    }
    chars.push_back(TrimChar{static_cast<size_t>(start - set), static_cast<size_t>(z - start)});
  }
  return chars;
}

/* Comparisons a trim makes between two charges to the statement. */
constexpr long long kTrimChargeEvery = 1 << 16;

enum TrimSide { kTrimLeft = 1, kTrimRight = 2 };

/* trim(X[, Y]), ltrim and rtrim as SQLite's own: at each end, strip the
** first character of Y (a blank without Y) that the text starts or ends
** with, until none does.  That takes characters of Y times characters
** stripped comparisons, so they are charged as they are made. */
void trimSides(sqlite3_context *ctx, int argc, sqlite3_value **argv, int sides) {
  if (anyNull(argc, argv)) {
    sqlite3_result_null(ctx);
    return;
  }
  const char *in = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  size_t len = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  const unsigned char *set = argc == 2 ? sqlite3_value_text(argv[1])
                                       : reinterpret_cast<const unsigned char *>(" ");
  if (in == nullptr || set == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::vector<TrimChar> chars = trimCharacters(set);
  long long compared = 0;
  for (int side : {kTrimLeft, kTrimRight}) {
    if ((sides & side) == 0) continue;
    while (len > 0) {
      size_t strip = 0;
      for (const TrimChar &c : chars) {
        ++compared;
        if (c.size > len) continue;
        const char *end = side == kTrimLeft ? in : in + len - c.size;
        if (memcmp(end, set + c.at, c.size) == 0) {
          strip = c.size;
          break;
        }
      }
      if (strip == 0) break;
      if (side == kTrimLeft) in += strip;
      len -= strip;
      if (compared >= kTrimChargeEvery) {
        if (!chargeCall(ctx, static_cast<size_t>(compared))) return;
        compared = 0;
      }
    }
  }
  if (!chargeCall(ctx, static_cast<size_t>(compared))) return;
  sqlite3_result_text(ctx, in, static_cast<int>(len), SQLITE_TRANSIENT);
}

void trimFunc(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  trimSides(ctx, argc, argv, kTrimLeft | kTrimRight);
}
void ltrimFunc(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  trimSides(ctx, argc, argv, kTrimLeft);
}
void rtrimFunc(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  trimSides(ctx, argc, argv, kTrimRight);
}

}  // namespace

bool starMatch(const char *pattern, size_t patternLen, const char *text, size_t textLen,
               int escape) {
  if (pattern == nullptr || text == nullptr) return false;
  return matchPieces(splitAtStars(pattern, patternLen, escape), text, textLen);
}

int installStarLike(sqlite3 *db, ServerState *st) {
  if (db == nullptr) return SQLITE_MISUSE;
  /* Pure apart from counting their work, so the schema may use them: the
  ** derived host name of a node is computed with instr(). */
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function(db, "like", 2, flags, st, likeFunc, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function(db, "like", 3, flags, st, likeFunc, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function(db, "instr", 2, flags, st, instrFunc, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function(db, "replace", 3, flags, st, replaceFunc, nullptr, nullptr);
  }
  const struct {
    const char *name;
    void (*func)(sqlite3_context *, int, sqlite3_value **);
  } trims[] = {{"trim", trimFunc}, {"ltrim", ltrimFunc}, {"rtrim", rtrimFunc}};
  for (const auto &t : trims) {
    for (int argc = 1; argc <= 2 && rc == SQLITE_OK; ++argc) {
      rc = sqlite3_create_function(db, t.name, argc, flags, st, t.func, nullptr, nullptr);
    }
  }
  return rc;
}

}  // namespace qexsrv
