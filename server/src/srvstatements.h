/*
** srvstatements.h - every statement the server prepares while it answers a
** request, in one place, so that a test can look at the plan of each: none
** may scan a table that grows with the nodes, agents, configurations or
** sessions.
*/
#ifndef SRVSTATEMENTS_H
#define SRVSTATEMENTS_H

#include <stddef.h>

namespace qexsrv {
namespace sql {

/* Commands of the command table. */
extern const char kFindOsAgent[];
extern const char kFindAgentOfNode[];
extern const char kFindAgentByName[];
extern const char kFindBundle[];
extern const char kFindFault[];
extern const char kCountDownFault[];
extern const char kDeleteFault[];
extern const char kStoreConfig[];
extern const char kRecordAgent[];
extern const char kDeleteAgent[];
extern const char kDeleteConfig[];
extern const char kReadConfig[];

/* Sessions, rights and the audit trail. */
extern const char kUserRights[];
extern const char kAddAudit[];
extern const char kPurgeSessions[];
extern const char kAddSession[];
extern const char kFindSession[];
extern const char kEndSession[];
extern const char kFindPassword[];

/* All of the above. */
extern const char *const kRequestStatements[];
extern const size_t kRequestStatementCount;

/* The bounds of every request's transaction. */
extern const char kBegin[];
extern const char kBeginWrite[];
extern const char kCommit[];
extern const char kRollback[];

extern const char *const kTransactionStatements[];
extern const size_t kTransactionStatementCount;

}  // namespace sql
}  // namespace qexsrv

#endif /* SRVSTATEMENTS_H */
