/*
** qexstring.cpp - QEX::CharStar and QEX::String.
**
** A String always holds a NUL-terminated text, so data() is never null.
** Short texts live inside the object, so most strings never allocate.
** Every change builds the new text before the old one goes, which makes
** self-assignment and assigning from one's own text safe; every text is
** zeroed before it goes, as it may be a secret.
*/
#include "agt_cfg/qexstring.h"

#include <cstring>
#include <functional>
#include <new>
#include <string_view>

namespace QEX {

namespace {

/* Longest text a String holds; its length must stay below NOT_FOUND. */
const std::size_t STRING_MAX_LENGTH = 0xFFFFFFFEu;

/* A new NUL-terminated copy of the first length bytes of text. */
char *copyText(const char *text, std::size_t length) {
  if (length > STRING_MAX_LENGTH) throw std::bad_alloc();
  char *copy = new char[length + 1];
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

/* Up to this length a byte loop is cheaper than the call. */
constexpr std::size_t SHORT_WIPE_MAX = 24;

/* Texts may hold secret property values: zero them before they go, in a
** way the compiler may not drop.  The short form serves the strings' own
** buffers. */
void wipeShort(char *text, std::size_t length) {
  volatile char *p = text;
  for (std::size_t i = 0; i < length; ++i) p[i] = '\0';
}

void wipe(char *text, std::size_t length) {
  if (length > SHORT_WIPE_MAX) {
    explicit_bzero(text, length);
  } else {
    wipeShort(text, length);
  }
}

void releaseText(char *text) {
  if (text == nullptr) return;
  wipe(text, std::strlen(text));
  delete[] text;
}

std::size_t textLength(const char *text) {
  return text != nullptr ? std::strlen(text) : 0;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

CharStar::CharStar(const char *text) : text_(copyText(text, textLength(text))) {}

CharStar::CharStar(const CharStar &other) : text_(copyText(other.text_, std::strlen(other.text_))) {}

CharStar &CharStar::operator=(const CharStar &other) {
  if (this == &other) return *this;
  char *fresh = copyText(other.text_, std::strlen(other.text_));
  releaseText(text_);
  text_ = fresh;
  return *this;
}

CharStar::~CharStar() { releaseText(text_); }

CharStar::operator char *() const { return text_; }

String::String() : text_(local_), length_(0) { local_[0] = '\0'; }

/* A new string has nothing to release and cannot hold its source: a short
** text is copied in with its NUL, at once. */
String::String(const char *text) : text_(local_), length_(0) {
  std::size_t length = textLength(text);
  if (length < LOCAL_SIZE) {
    if (length > 0) std::memcpy(local_, text, length);
    local_[length] = '\0';
  } else {
    text_ = copyText(text, length);
  }
  length_ = static_cast<unsigned>(length);
}

String::String(const String &other) : text_(local_), length_(0) {
  local_[0] = '\0';
  adopt(other.text_, other.length_);
}

String::String(String &&other) noexcept : text_(local_), length_(0) {
  local_[0] = '\0';
  takeFrom(other);
}

String::~String() { release(); }

// NOLINTNEXTLINE(bugprone-unhandled-self-assignment): assign() handles it
String &String::operator=(const String &other) { return assign(other); }

String &String::operator=(String &&other) noexcept {
  if (this == &other) return *this;
  release();
  takeFrom(other);
  return *this;
}

String &String::assign(const char *text) {
  std::size_t length = textLength(text);
  if (length > STRING_MAX_LENGTH) throw std::bad_alloc();
  adopt(text, static_cast<unsigned>(length));
  return *this;
}

String &String::assign(const String &other) {
  if (this == &other) return *this;
  adopt(other.text_, other.length_);
  return *this;
}

/* Replaces the text with a copy of length bytes at text, which may lie in
** this string's own text. */
void String::adopt(const char *text, unsigned length) {
  std::less<const char *> before;
  bool fromOwnText = !before(text, text_) && before(text, text_ + length_ + 1);
  /* A short text from elsewhere goes straight in; one from this string's
  ** own text is copied aside first, as release() clears or frees it. */
  if (length < LOCAL_SIZE && !fromOwnText) {
    release();
    if (length > 0) std::memcpy(local_, text, length);
    local_[length] = '\0';
    length_ = length;
    return;
  }
  if (length < LOCAL_SIZE) {
    char copy[LOCAL_SIZE];
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    release();
    std::memcpy(local_, copy, length + 1);
    wipeShort(copy, length);
    length_ = length;
    return;
  }
  char *fresh = copyText(text, length);
  release();
  text_ = fresh;
  length_ = length;
}

/* Zeroes the text (it may be a secret) and leaves the string empty. */
void String::release() {
  if (text_ == local_) {
    /* An empty local text is left as it is: most strings that go are. */
    if (length_ == 0) return;
    wipeShort(local_, length_);
  } else {
    releaseText(text_);
    text_ = local_;
  }
  local_[0] = '\0';
  length_ = 0;
}

/* Takes other's text, which this string must not hold; other is left empty. */
void String::takeFrom(String &other) {
  if (other.text_ == other.local_) {
    std::memcpy(local_, other.local_, other.length_ + 1);
    text_ = local_;
    wipeShort(other.local_, other.length_);
  } else {
    text_ = other.text_;
    other.text_ = other.local_;
  }
  length_ = other.length_;
  other.local_[0] = '\0';
  other.length_ = 0;
}

/* The text and its length are read once: a store through text could
** otherwise be taken to change them. */
String &String::toLower() {
  char *text = text_;
  for (unsigned i = 0, n = length_; i < n; ++i) text[i] = asciiLower(text[i]);
  return *this;
}

String &String::toUpper() {
  char *text = text_;
  for (unsigned i = 0, n = length_; i < n; ++i) text[i] = asciiUpper(text[i]);
  return *this;
}

unsigned String::find(const String &what, unsigned from) const {
  if (from > length_) return NOT_FOUND;
  std::string_view self(text_, length_);
  std::size_t at = self.find(std::string_view(what.text_, what.length_), from);
  return at == std::string_view::npos ? NOT_FOUND : static_cast<unsigned>(at);
}

String String::substr(unsigned pos, unsigned len) const {
  String part;
  if (pos >= length_) return part;
  unsigned available = length_ - pos;
  part.adopt(text_ + pos, len < available ? len : available);
  return part;
}

unsigned String::length() const { return length_; }

bool String::empty() const { return length_ == 0; }

CharStar String::c_str() const { return CharStar(text_); }

const char *String::data() const { return text_; }

bool operator==(const String &left, const char *right) {
  const char *other = right != nullptr ? right : "";
  return std::strlen(other) == left.length() && std::memcmp(left.data(), other, left.length()) == 0;
}

bool operator==(const String &left, const String &right) {
  return left.length() == right.length() && std::memcmp(left.data(), right.data(), left.length()) == 0;
}

}  // namespace QEX
