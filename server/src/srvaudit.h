/*
** srvaudit.h - the audit trail: one row per state-changing request or
** administrative change, whether it changed state, was refused or failed.
*/
#ifndef SRVAUDIT_H
#define SRVAUDIT_H

#include <string>
#include <vector>

#include "srvstate.h"

namespace qexsrv {

/* seconds since 1970 as YYYY-MM-DDTHH:MM:SSZ. */
std::string utcTime(long long seconds);

/* YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ: the forms --since takes; both compare
** with stored times as text. */
bool validAuditTime(const std::string &text);

/* The name of the operating-system user running this process. */
std::string localUser();

/* A record of an administrative change by this process's user about
** subject, outcome ok. */
AuditRecord adminRecord(const char *action, const std::string &subject);

/* r as refused, in a transaction of its own (the change's was rolled back
** or never begun); a failure to write it is not the caller's to report. */
void writeRefusal(ServerState &st, AuditRecord r);

/* Inserts r, stamped now, in the transaction the caller holds. */
bool writeAudit(ServerState &st, const AuditRecord &r, std::string *error);

/* The request's pending records (st.audit), written in the transaction
** the caller holds and then commits; they stay pending until it clears them. */
bool writePendingAudit(ServerState &st, std::string *error);

/* After the request's rollback: the pending records in a transaction of
** their own, what had succeeded marked failed, as it was undone. */
bool writeAuditAfterRollback(ServerState &st, std::string *error);

}  // namespace qexsrv

#endif /* SRVAUDIT_H */
