/*
** hostenvelope.h - writes the SOAP request envelope that carries one
** statement and the session token to the monitoring server.
*/
#ifndef QEX_HOST_HOSTENVELOPE_H
#define QEX_HOST_HOSTENVELOPE_H

#include <string>

namespace qexcliapp {

enum class EnvelopeStatus {
  OK,
  NOT_XML_TEXT,  /* invalid UTF-8, or a character XML 1.0 cannot carry */
  NOT_CHARACTER_DATA, /* the statement holds markup: a raw '<', a stray '&', "]]>" */
  TOO_LONG,      /* the statement or token exceeds the limits below */
  WRITER_FAILED, /* no room for the envelope, or no place given for it */
};

/* A request runs for real, or as a plan: the server then runs it in a
** transaction it always rolls back, and answers with a plan record. */
enum class RequestMode { RUN, PLAN };

/* Longest statement and token the host will wrap; the command's request
** buffer is far smaller, so these only guard against a runaway caller. */
constexpr size_t ENVELOPE_STATEMENT_MAX = 1u << 20;
constexpr size_t ENVELOPE_TOKEN_MAX = 4096;

/* True when text is well-formed UTF-8 made only of characters that XML 1.0
** character data can carry. */
bool IsXmlText(const std::string &text);

/* True when statement is well-formed XML character data as it stands: no
** raw '<', no "]]>", and every '&' starts one of the five predefined entity
** references or a character reference to a character XML can carry.  The
** command writes its statements so; the server decodes them exactly once. */
bool IsCharacterData(const std::string &statement);

/* Writes the request envelope for statement and token into *out.  The
** statement goes into the body as the character data it is; the token is
** escaped as text; a plan is marked in the header. */
EnvelopeStatus WriteRequestEnvelope(const std::string &statement, const std::string &token,
                                    RequestMode mode, std::string *out);

const char *EnvelopeStatusText(EnvelopeStatus status);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTENVELOPE_H
