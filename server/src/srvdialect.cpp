/*
** srvdialect.cpp - the '*' LIKE of the server's dialect.
*/
#include "srvdialect.h"

#include <string.h>

#include <vector>

#include "srvlimits.h"

namespace qexsrv {

namespace {

/* One pattern element: a literal byte or a star. */
struct Elem {
  bool star;
  char ch;
};

/* Greedy matching with one backtrack point: linear in practice and never
** worse than pattern x text. */
bool matchElems(const std::vector<Elem> &pat, const char *text, size_t textLen) {
  size_t p = 0, t = 0;
  size_t starP = SIZE_MAX, starT = 0;
  while (t < textLen) {
    if (p < pat.size() && !pat[p].star && pat[p].ch == text[t]) {
      ++p;
      ++t;
    } else if (p < pat.size() && pat[p].star) {
      starP = p++;
      starT = t;
    } else if (starP != SIZE_MAX) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p].star) ++p;
  return p == pat.size();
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
  sqlite3_result_int(ctx, starMatch(pattern, patternLen, text, textLen, escape) ? 1 : 0);
}

}  // namespace

bool starMatch(const char *pattern, size_t patternLen, const char *text, size_t textLen,
               int escape) {
  if (pattern == nullptr || text == nullptr) return false;
  std::vector<Elem> pat;
  pat.reserve(patternLen);
  for (size_t i = 0; i < patternLen; ++i) {
    char c = pattern[i];
    if (escape != 0 && static_cast<unsigned char>(c) == escape && i + 1 < patternLen) {
      pat.push_back({false, pattern[++i]});
    } else if (c == '*') {
      if (pat.empty() || !pat.back().star) pat.push_back({true, 0});
    } else {
      pat.push_back({false, c});
    }
  }
  return matchElems(pat, text, textLen);
}

int installStarLike(sqlite3 *db) {
  if (db == nullptr) return SQLITE_MISUSE;
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  int rc = sqlite3_create_function(db, "like", 2, flags, nullptr, likeFunc, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function(db, "like", 3, flags, nullptr, likeFunc, nullptr, nullptr);
  }
  return rc;
}

}  // namespace qexsrv
