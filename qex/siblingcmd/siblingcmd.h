/*
** siblingcmd.h - what the sibling commands (listsystems, showconfig,
** removesystem) share: their words, the run's request record, message codes
** in the host's buffer, the host's failed-request status, the deploy table's
** answer and the loader registration.
**
** Built only on the exported interface of libaddsystem.so and the platform
** layers, as any outside command would be.
*/
#ifndef QEX_SIBLINGCMD_SIBLINGCMD_H
#define QEX_SIBLINGCMD_SIBLINGCMD_H

#include <string>

#include "qexcliapi.h"
#include "qexclihost.h"
#include "zabc.h"

namespace qexsib {

/* The sibling commands' own message catalogue: the file of their "@S" codes. */
constexpr const char *CATALOG = "tovsiblingErr.xml";

/* The message number processGetNodeHostnameQuery writes for an unknown node
** or one without its operating-system agent. */
constexpr const char *NODE_NOT_FOUND_KEY = "009E";

/* The words a sibling command reads from the host's canonical line. */
struct Words {
  std::string node;
  std::string type;
  bool yes = false;     /* -y, --yes */
  bool dryRun = false;  /* --dry-run */
  bool reveal = false;  /* --reveal */
};

/* Reads argv from word 2 on; option names compare without case and a later
** option replaces an earlier one, as addsystem reads its own. */
Words scanWords(int argc, const char **argv);

/* One command's steps.  start gets the words once the run's request record
** is allocated and initialised; answer gets each response that came back
** without a failure.  Both return a result; they raise the flags they are
** handed as the library's functions do.  reset forgets the run's own state. */
struct Steps {
  int (*start)(const Words &words, char **pSelectRequest, char *processed, char *sendSoapReq);
  int (*answer)(const char *response, char **pSelectRequest, char *processed, char *sendSoapReq);
  void (*reset)();
};

/* One call of a sibling command's entry.  A call that neither fails nor
** places a request ends the run: the record is released, the run's state
** reset and the finished flag raised. */
int step(const Steps &steps, int argc, const char **argv, char **pSelectRequest,
         const char *response, int statusCode, int *continuation, char *processed,
         char *sendSoapReq);

/* Copies value into a record field; false, field untouched, when it does not
** fit with its NUL. */
bool setField(char *field, size_t size, const std::string &value);
template <size_t N>
bool setField(char (&field)[N], const std::string &value) {
  return setField(field, N, value);
}

/* Copies the node and type words into the run's record; false, with the
** code of the word that does not fit written, when one is too long. */
bool setRecordNodeAndType(const Words &words, char **pSelectRequest);

/* Checks that both -t and -n are given and fit, and takes them into the
** record: QEX_RC_OK, or the result with its code written. */
int takeNodeAndType(const Words &words, char **pSelectRequest);

/* The node's host name (request 4's answer), stored in the record:
** QEX_RC_OK, or QEX_RC_REFUSED_NAMED with the code naming the node written.
** The library tells a node without rows by 8 from an unreadable answer by 9;
** both name the node, and addsystem reports either as 9. */
int takeNodeHostname(const char *response, char **pSelectRequest, char *processed,
                     char *sendSoapReq);

/* The lookup of the record's type on its node: the answer to request 4
** places request 6; the answer to request 6 stores the managed system and
** sets *found.  QEX_RC_OK, or the processors' failure with their code. */
int lookUpSystem(const char *response, char **pSelectRequest, char *processed, char *sendSoapReq,
                 bool *found);

/* Replaces the host's request text; false, text emptied, when it does not fit. */
bool writeRequest(char **pSelectRequest, const std::string &text);

/* "NNNL@S" with one parameter, or none when param is null. */
std::string messageCode(const char *idAndFile, const char *param = nullptr);

/* Writes a message code over the request text and returns result. */
int writeCode(char **pSelectRequest, const std::string &code, int result);

/* True when type names an operating-system agent (case does not matter). */
bool isOsAgentType(const std::string &type);

/* The deploy table's one-row answer. */
struct DeployAnswer {
  std::string retval, msgId, msgParm;
  bool succeeded() const { return retval == "0"; }
};

/* Reads the deploy table's answer to the run's request: QEX_RC_OK with
** *out read when the server did what was asked.  Otherwise the run ends
** here: a refusal is shown as addsystem shows one (020E, then the deploy
** component's message; QEX_RC_DEPLOY_REFUSED), and an answer that is a
** fault, cannot be read or is not one row writes unreadableCode
** (QEX_RC_FAILURE).  Both commands of the deploy table read it so. */
int takeDeployAnswer(const char *response, char **pSelectRequest,
                     const std::string &unreadableCode, DeployAnswer *out);

/* Writes into the host's buffer the deploy table query of the run's record
** for command (a ready SQL literal such as "'UNINSTALL'") and asks the host
** to send it. */
void placeDeployTableQuery(char **pSelectRequest, char *sendSoapReq, const char *command);

}  // namespace qexsib

/* The loader registration of a command library named like its one entry. */
#define QEXSIB_REGISTRATION(name)                                                       \
  static CNT1_Entry CNT1_entryList[] = {{#name, reinterpret_cast<CNT1_Function>(&(name))}}; \
  static CNT1_Contents CNT1_contents = {#name, CNT1_entryList, 1};                       \
  __attribute__((used)) static void *CNT1_ContentsHeader = zabcnt1h;                   \
  extern "C" QEX_EXPORT void cnt1entd(void) { zabcnmnt(&CNT1_contents, 0); }

/* The calling contract's entry of a sibling command. */
#define QEXSIB_ENTRY(name)                                                                \
  extern "C" QEX_EXPORT int name(int argc, const char **argv, char **pSelectRequest,      \
                                 const char *response, int statusCode, int *continuation, \
                                 char *processed, char *sendSoapReq)

#endif /* QEX_SIBLINGCMD_SIBLINGCMD_H */
