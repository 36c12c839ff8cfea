/*
** hostanswer.cpp - reads an answer through the host services' one reader
** of response envelopes and says what is wrong with it.
*/
#include "transport/hostanswer.h"

#include <cstdlib>

#include "qexhost.h"

namespace qexcliapp {
namespace {

/* The fault's words on one line, cut to what a line shows: they come from
** the other end and may hold anything. */
std::string Shown(const char *text) {
  std::string shown;
  for (const char *p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    /* Cut only before a character's first byte: the line stays UTF-8. */
    if (shown.size() >= FAULT_TEXT_SHOWN_MAX && (c & 0xC0) != 0x80) break;
    shown.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  }
  if (text[shown.size()] != '\0') shown += "...";
  return shown;
}

}  // namespace

std::string AnswerProblem(const std::string &response) {
  char *fault = nullptr;
  const int rc = QEXH_CheckAnswer(response.c_str(), &fault);
  std::string problem;
  switch (rc) {
    case QEXH_OK:
    case QEXH_NO_DATA:
      break;
    case QEXH_ERR_FAULT:
      problem = fault != nullptr && fault[0] != '\0'
                    ? "the server answered with a fault: " + Shown(fault)
                    : std::string("the server answered with a fault that gives no reason");
      break;
    case QEXH_ERR_LIMIT:
      problem = "the answer is larger or more deeply nested than a response may be";
      break;
    case QEXH_ERR_MEMORY:
      problem = "the host ran out of memory reading it";
      break;
    default:
      problem = "it is not a well-formed response envelope";
      break;
  }
  std::free(fault);
  return problem;
}

}  // namespace qexcliapp
