/*
** qexstring.h - QEX::String, the system's string class, and QEX::CharStar,
** the holder of a string's NUL-terminated text.
**
** Implemented by the QEX class library (platform/qexcls).  No member is
** inline, so users depend only on the exported symbols of that library.
*/
#ifndef QEX_AGT_CFG_QEXSTRING_H
#define QEX_AGT_CFG_QEXSTRING_H

#pragma GCC visibility push(default)

namespace QEX {

/* Owns a copy of a text; converts to char* for as long as it lives. */
class CharStar {
 public:
  explicit CharStar(const char *text);
  CharStar(const CharStar &other);
  CharStar &operator=(const CharStar &other);
  ~CharStar();
  operator char *() const;

 private:
  char *text_;
};

class String {
 public:
  static const unsigned NOT_FOUND = 0xFFFFFFFFu;

  String();
  String(const char *text); /* NULL reads as empty */
  String(const String &other);
  /* Takes other's text; other is left empty. */
  String(String &&other) noexcept;
  virtual ~String();

  String &operator=(const String &other);
  String &operator=(String &&other) noexcept;
  String &assign(const char *text);
  String &assign(const String &other);

  String &toLower(); /* ASCII letters only; other bytes are kept */
  String &toUpper();

  /* Index of the first occurrence at or after from; NOT_FOUND when absent. */
  unsigned find(const String &what, unsigned from = 0) const;
  /* Up to len characters from pos; empty when pos is past the end. */
  String substr(unsigned pos, unsigned len) const;

  unsigned length() const;
  bool empty() const;
  CharStar c_str() const;
  /* The text itself, valid until the string changes. */
  const char *data() const;

 private:
  /* Texts shorter than this live in the object itself, not on the heap. */
  static const unsigned LOCAL_SIZE = 24;

  void adopt(const char *text, unsigned length);
  void release();
  void takeFrom(String &other);

  char *text_; /* local_ or a heap copy; always NUL-terminated */
  unsigned length_;
  char local_[LOCAL_SIZE];
};

/* Exact, case-sensitive comparison of the texts. */
bool operator==(const String &left, const char *right);
bool operator==(const String &left, const String &right);

} /* namespace QEX */

#pragma GCC visibility pop

#endif /* QEX_AGT_CFG_QEXSTRING_H */
