/*
** xmltext.h - XML character data for the answers that test hosts and fuzz
** targets build.
*/
#ifndef TESTS_SUPPORT_XMLTEXT_H
#define TESTS_SUPPORT_XMLTEXT_H

#include <string>

namespace xmltext {

/* text with &, < and > written as XML character data. */
inline std::string escape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace xmltext

#endif /* TESTS_SUPPORT_XMLTEXT_H */
