/*
** qexcliapi.h - the exported interface of the addsystem command library.
**
** Hosts call addsystem through the loader's registry; sibling commands of
** the same host call the utilities below by name.  Everything is exported
** with C linkage under these plain names.
*/
#ifndef QEX_CLI_QEXCLIAPI_H
#define QEX_CLI_QEXCLIAPI_H

#include "qexarryi"
#include "agt_cfg/qexstring.h"
#include "qexclirunreport.h"

#define QEX_EXPORT __attribute__((visibility("default")))

#define AGENTINFO_MSN_SIZE          65
#define AGENTINFO_NODE_SIZE         65
#define AGENTINFO_HOSTNAME_SIZE     33
#define AGENTINFO_CONTEXT_SIZE      3073
#define AGENTINFO_VERSION_SIZE      13
#define AGENTINFO_MSLIST_SIZE       6401
#define AGENTINFO_TYPE_SIZE         33

/* The request record of a run; each text is NUL-terminated within its field. */
struct AgentInfo {
  char msn[AGENTINFO_MSN_SIZE];
  char node[AGENTINFO_NODE_SIZE];
  char hostname[AGENTINFO_HOSTNAME_SIZE];
  char context[AGENTINFO_CONTEXT_SIZE];
  char version[AGENTINFO_VERSION_SIZE];
  char managedSystemList[AGENTINFO_MSLIST_SIZE];
  char type[AGENTINFO_TYPE_SIZE];
  char online;
};

/* Hosts read the record to the byte: its fields one after the other, no padding. */
static_assert(sizeof(AgentInfo) == AGENTINFO_MSN_SIZE + AGENTINFO_NODE_SIZE +
                                       AGENTINFO_HOSTNAME_SIZE + AGENTINFO_CONTEXT_SIZE +
                                       AGENTINFO_VERSION_SIZE + AGENTINFO_MSLIST_SIZE +
                                       AGENTINFO_TYPE_SIZE + sizeof(char),
              "the request record is its fields, in order, without padding");

/* Request numbers held in m_currentQueryType. */
#define QEX_REQUEST_NONE                          0
#define QEX_REQUEST_GET_MANAGED_SYSTEM_INFO       1
/* One request under two names: a node status lookup restricted to the
** operating-system agents, addsystem's first and the sibling commands'
** follow-up on a managed system's host. */
#define QEX_REQUEST_OS_AGENT_LOOKUP               2
#define QEX_REQUEST_GET_MANAGED_OS_INFO           QEX_REQUEST_OS_AGENT_LOOKUP
#define QEX_REQUEST_NODE_OS_LOOKUP                QEX_REQUEST_OS_AGENT_LOOKUP
#define QEX_REQUEST_GET_NODE_HOSTNAME             4
#define QEX_REQUEST_GET_AGENT_MANAGED_SYSTEM_INFO 6
#define QEX_REQUEST_GET_SYSTEMS_MANAGED_BY_AGENT  7
#define QEX_REQUEST_DEPLOY                        15

/* The run report and the item rule (C types, for hosts in any language). */
static_assert(QEX_RUN_REPORT_STREAM_SIZE == AGENTINFO_CONTEXT_SIZE,
              "the report holds any stream the request record holds");

/* Results shared by the library's functions. */
#define QEX_RC_OK              0
#define QEX_RC_MISSING_OPTION  1
#define QEX_RC_NOT_AUTHORISED  2
#define QEX_RC_NO_OS_AGENT     5
#define QEX_RC_REFUSED_ITEMS   6
#define QEX_RC_DEPLOY_REFUSED  7
#define QEX_RC_FAILURE         8
#define QEX_RC_REFUSED_NAMED   9

extern "C" {

/* Process-wide state of the request cycle. */
QEX_EXPORT extern int m_currentQueryType;
QEX_EXPORT extern AgentInfo *m_currentAgentInfo;
QEX_EXPORT extern char **m_paramList;
QEX_EXPORT extern int m_paramCount;
QEX_EXPORT extern int m_paramListIndex;
QEX_EXPORT extern bool m_systemIsZA;

/* Command entry, registration and build information. */
QEX_EXPORT int addsystem(int argc, const char **argv, char **pSelectRequest, const char *response,
                         int statusCode, int *continuation, char *processed, char *sendSoapReq);
QEX_EXPORT void cnt1entd(void);
QEX_EXPORT void bqbld00(void **out);

/* The run report and the item rule: qexclirunreport.h. */
QEX_EXPORT int getRunReport(QexRunReport *report);
QEX_EXPORT int splitPropertyItem(const char *item, QexItemParts *parts);

/* Request record and command-line scanners. */
QEX_EXPORT void initAgentInfoStruct(void);
QEX_EXPORT void getCmdLineArgs(int argc, const char **argv, const char **options, int optionCount,
                               const char ***values, int *valueCount);
QEX_EXPORT void getCmdLineArgsArray(int argc, const char **argv, QEX::Array<QEX::String> *options,
                                    QEX::Array<QEX::String> *values, bool toUpperCase);

/* Node product lookup. */
QEX_EXPORT void appendProductTypesQuery(const char *productList, char **pSelectRequest);
QEX_EXPORT int doesEntityExist(const char *response);
QEX_EXPORT void setProductTypeCase(const char *response);
QEX_EXPORT int deleteValuesArray(char **values, int count);

/* Deploy requests and their answer. */
QEX_EXPORT int setupStandardAgentDeployQuery(char **pSelectRequest, char *sendSoapReq);
QEX_EXPORT void setStandardAgentDeployRequestString(char **pSelectRequest, const char *command);
QEX_EXPORT int setupZarnAgentDeployQuery(char **pSelectRequest, char *sendSoapReq);
QEX_EXPORT int processDeployAgentQueryResponse(const char *response, char **pSelectRequest,
                                               char *processed, char *sendSoapReq);

/* Message display. */
QEX_EXPORT void displayUnindentedMessage(const char *text, int passThrough);
QEX_EXPORT void displayOneParamMessage(const char *p1, const char *msgKey, const char *msgFile,
                                       bool flag);
QEX_EXPORT void displayTwoParamMessage(const char *p1, const char *p2, const char *msgKey,
                                       const char *msgFile, bool flag);
QEX_EXPORT void displayThreeParamMessage(const char *p1, const char *p2, const char *p3,
                                         const char *msgKey, const char *msgFile, bool flag);
QEX_EXPORT void displayDeploymentErrorMessage(const char *msgId, char *paramList);

/* Secret property values. */
QEX_EXPORT int encryptString(const QEX::String &in, QEX::String &out, char **pSelectRequest);
QEX_EXPORT int decryptString(const QEX::String &in, QEX::String &out, char **pSelectRequest);

/* Managed-system queries for sibling commands.  The builders that do not
** authorise (createDeployTableQuery, setupGetAgentManagedSystemInfoQuery,
** setupGetSystemsManagedByAgent) expect the sibling command to have called an
** authorising builder, or getUserAuthorization, first. */
QEX_EXPORT void createDeployTableQuery(char **pSelectRequest, const char *command);
QEX_EXPORT int setupGetNodeHostnameQuery(char **pSelectRequest, char *sendSoapReq, char *processed);
QEX_EXPORT int setupGetManagedSystemInfoQuery(char **pSelectRequest, char *sendSoapReq,
                                              char *processed);
QEX_EXPORT void setupGetAgentManagedSystemInfoQuery(char **pSelectRequest, char *sendSoapReq);
QEX_EXPORT void setupGetSystemsManagedByAgent(char **pSelectRequest, char *sendSoapReq,
                                              const char *agentName);
QEX_EXPORT int getHostnameFromHostaddrResponse(const char *hostaddr, char **hostname);
QEX_EXPORT int processGetNodeHostnameQuery(const char *response, char **pSelectRequest,
                                           char *sendSoapReq, char *processed, const char *msgKey);
QEX_EXPORT int processGetManagedSystemInfoQuery(const char *response, char **pSelectRequest,
                                                char *sendSoapReq, char *processed);
QEX_EXPORT int isManagedSystemOnline(const char *response, int *online, int columnCount,
                                     int onlineColumn);
QEX_EXPORT int processGetManagedOSInfoQuery(const char *response, char **pSelectRequest,
                                            char *sendSoapReq, char *processed, const char *msgKey);
QEX_EXPORT int processGetAgentManagedSystemInfoQuery(const char *response, char **pSelectRequest,
                                                     char *sendSoapReq, char *processed);
QEX_EXPORT int processGetSystemsManagedByAgent(const char *response, char **pSelectRequest,
                                               char *sendSoapReq, char *processed);
QEX_EXPORT bool confirmCommandExection(const char *msgKey, const char *msgFile);

} /* extern "C" */

#endif /* QEX_CLI_QEXCLIAPI_H */
