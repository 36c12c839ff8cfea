/*
** hostanswer.h - what the host tells of a server's answer that a command
** could not use: a fault in the server's own words, or an answer that is
** no readable response envelope.  A command maps such an answer to its own
** message, which may name another cause (an unknown node); the host says
** what the answer was.
*/
#ifndef QEX_HOST_HOSTANSWER_H
#define QEX_HOST_HOSTANSWER_H

#include <string>

namespace qexcliapp {

/* Longest part of a fault's text that a line shows; the rest is cut. */
constexpr size_t FAULT_TEXT_SHOWN_MAX = 400;

/* Why the answer cannot be read, in words for a line ("the server
** answered with a fault: ..."), or "" when it is a readable response. */
std::string AnswerProblem(const std::string &response);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTANSWER_H
