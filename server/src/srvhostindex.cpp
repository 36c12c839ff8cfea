/*
** srvhostindex.cpp - finds the host-name lookups in a client statement and
** narrows them with the indexed HOSTNM column.  The text is read as SQLite
** tokenises it as far as it matters here: literals, quoted names and
** comments are skipped whole, so nothing inside them is ever rewritten.
*/
#include "srvhostindex.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace qexsrv {

namespace {

const char kColumn[] = "HOSTADDR";
const char kLike[] = "LIKE";
const char kEscape[] = "ESCAPE";
const char kOpen[] = "<NM>";
const char kClose[] = "</NM>";
const char kStar = '*';
/* What HOSTNM holds for a value with several names. */
const char kSeveralNames[] = "'*'";
/* Words that bind less tightly than LIKE, so that the lookup between them
** is one term and its narrowed form means the same.  BETWEEN's AND would
** not be such a word: a statement with BETWEEN is left as it is. */
const char *const kWordsBefore[] = {"SELECT", "WHERE", "AND",  "OR",   "NOT",
                                    "ON",     "WHEN",  "THEN", "ELSE", "HAVING"};
const char *const kWordsAfter[] = {"AND",   "OR",     "ORDER",     "GROUP", "LIMIT",
                                   "THEN",  "WHEN",   "ELSE",      "END",   "HAVING",
                                   "UNION", "EXCEPT", "INTERSECT", "WINDOW"};
const char kBetween[] = "BETWEEN";
/* Past the first FROM outside parentheses no expression names a result
** column, so narrowing one changes no column name. */
const char kFrom[] = "FROM";

bool isWordChar(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

size_t skipSpace(const std::string &s, size_t i) {
  while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

/* End of the word starting at i (i itself when none starts there). */
size_t wordEnd(const std::string &s, size_t i) {
  while (i < s.size() && isWordChar(s[i])) ++i;
  return i;
}

bool wordIs(const std::string &s, size_t from, size_t to, const char *word) {
  size_t n = strlen(word);
  return to - from == n && strncasecmp(s.data() + from, word, n) == 0;
}

/* End of the quoted run opening at i (quote doubled inside), or npos. */
size_t quotedEnd(const std::string &s, size_t i, char quote) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != quote) continue;
    if (j + 1 < s.size() && s[j + 1] == quote) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return std::string::npos;
}

/* End of a comment opening at i, or i when none opens there. */
size_t commentEnd(const std::string &s, size_t i) {
  if (s.compare(i, 2, "--") == 0) {
    size_t nl = s.find('\n', i);
    return nl == std::string::npos ? s.size() : nl + 1;
  }
  if (s.compare(i, 2, "/*") == 0) {
    size_t close = s.find("*/", i + 2);
    return close == std::string::npos ? s.size() : close + 2;
  }
  return i;
}

/* The literal's text between its quotes, its doubled quotes made single. */
std::string literalValue(const std::string &s, size_t from, size_t to) {
  std::string v;
  for (size_t j = from + 1; j + 1 < to; ++j) {
    v.push_back(s[j]);
    if (s[j] == '\'') ++j;
  }
  return v;
}

/* The name of '*<NM>name</NM>*' is found only at the one <NM> of a value,
** so the index finds it; a name holding a star or a marker is not. */
bool isHostNamePattern(const std::string &p) {
  const size_t open = strlen(kOpen), close = strlen(kClose);
  if (p.size() < open + close + 2 || p.front() != kStar || p.back() != kStar) return false;
  if (p.compare(1, open, kOpen) != 0 || p.compare(p.size() - 1 - close, close, kClose) != 0)
    return false;
  const std::string name = p.substr(1 + open, p.size() - 2 - open - close);
  return name.find(kStar) == std::string::npos && name.find(kOpen) == std::string::npos &&
         name.find(kClose) == std::string::npos;
}

/* The raw literal of the name inside a qualifying pattern literal. */
std::string nameLiteral(const std::string &rawLiteral) {
  const size_t lead = 1 + 1 + strlen(kOpen), trail = strlen(kClose) + 1 + 1;
  return "'" + rawLiteral.substr(lead, rawLiteral.size() - lead - trail) + "'";
}

template <size_t N>
bool wordIsOneOf(const std::string &s, size_t from, size_t to, const char *const (&words)[N]) {
  for (const char *w : words) {
    if (wordIs(s, from, to, w)) return true;
  }
  return false;
}

/* What stands before the term starting at i ends an earlier term. */
bool termStartsAt(const std::string &s, size_t i) {
  while (i > 0 && isspace(static_cast<unsigned char>(s[i - 1]))) --i;
  if (i == 0 || s[i - 1] == '(' || s[i - 1] == ',') return true;
  size_t from = i;
  while (from > 0 && isWordChar(s[from - 1])) --from;
  return from < i && wordIsOneOf(s, from, i, kWordsBefore);
}

/* What follows the literal ending at i starts a later term or clause. */
bool termEndsAt(const std::string &s, size_t i) {
  i = skipSpace(s, i);
  if (i == s.size() || s[i] == ')' || s[i] == ',' || s[i] == ';') return true;
  return wordIsOneOf(s, i, wordEnd(s, i), kWordsAfter);
}

/* At a HOSTADDR word ending at end: where its LIKE literal ends, or npos
** when this is not a lookup the index can answer. */
size_t lookupEnd(const std::string &s, size_t end, std::string *literal) {
  size_t i = skipSpace(s, end);
  size_t e = wordEnd(s, i);
  if (!wordIs(s, i, e, kLike)) return std::string::npos;
  i = skipSpace(s, e);
  if (i >= s.size() || s[i] != '\'') return std::string::npos;
  size_t litEnd = quotedEnd(s, i, '\'');
  if (litEnd == std::string::npos) return std::string::npos;
  size_t next = skipSpace(s, litEnd);
  if (wordIs(s, next, wordEnd(s, next), kEscape) || !termEndsAt(s, litEnd))
    return std::string::npos;
  if (!isHostNamePattern(literalValue(s, i, litEnd))) return std::string::npos;
  *literal = s.substr(i, litEnd - i);
  return litEnd;
}

}  // namespace

std::string withHostNameIndex(const std::string &sql) {
  std::string out;
  bool changed = false;
  size_t copied = 0, i = 0, depth = 0;
  bool pastColumns = false;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == '\'' || c == '"' || c == '`') {
      size_t e = quotedEnd(sql, i, c);
      if (e == std::string::npos) return std::string();
      i = e;
      continue;
    }
    if (c == '[') {
      size_t e = sql.find(']', i);
      if (e == std::string::npos) return std::string();
      i = e + 1;
      continue;
    }
    size_t ce = commentEnd(sql, i);
    if (ce != i) {
      i = ce;
      continue;
    }
    if (!isWordChar(c)) {
      ++i;
      continue;
    }
    size_t e = wordEnd(sql, i);
    if (wordIs(sql, i, e, kBetween)) return std::string();
    if (depth == 0 && wordIs(sql, i, e, kFrom)) pastColumns = true;
    /* A qualified name (T.HOSTADDR) keeps its qualifier for HOSTNM. */
    size_t qualifier = i;
    bool plain = true; /* no qualifier, or one plain word */
    if (i > 0 && sql[i - 1] == '.') {
      qualifier = i - 1;
      while (qualifier > 0 && isWordChar(sql[qualifier - 1])) --qualifier;
      plain = qualifier < i - 1;
    }
    std::string literal;
    size_t end = std::string::npos;
    if (pastColumns && plain && wordIs(sql, i, e, kColumn) && termStartsAt(sql, qualifier)) {
      end = lookupEnd(sql, e, &literal);
    }
    if (end == std::string::npos) {
      i = e;
      continue;
    }
    const std::string prefix = sql.substr(qualifier, i - qualifier);
    out.append(sql, copied, qualifier - copied);
    out += "(" + prefix + "HOSTNM IN (" + nameLiteral(literal) + ", " + kSeveralNames + ") AND ";
    out.append(sql, qualifier, end - qualifier);
    out += ")";
    copied = end;
    changed = true;
    i = end;
  }
  if (!changed) return std::string();
  out.append(sql, copied, std::string::npos);
  return out;
}

}  // namespace qexsrv
