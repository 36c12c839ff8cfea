/*
** srvadmin.h - what the administration command reads and changes in the
** state file, returned as plain tables of text.
*/
#ifndef SRVADMIN_H
#define SRVADMIN_H

#include <string>
#include <vector>

#include "srvrights.h"
#include "srvstate.h"

namespace qexsrv {

struct TextTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

enum class Listing { kNodes, kAgents, kConfigs, kUsers, kFaults, kDepot };

bool listState(ServerState &st, Listing what, TextTable *out, std::string *error);

/* Each with its audit record, in one transaction; *changed (may be null)
** tells whether the rights moved (see srvrights.h for what each does). */
bool grantUserRight(ServerState &st, const std::string &user, Right right, bool *changed,
                    std::string *error);
bool revokeUserRights(ServerState &st, const std::string &user, unsigned rights, bool *changed,
                      std::string *error);

/* Empty fields do not filter; since is a time as validAuditTime takes. */
struct AuditFilter {
  std::string since, user, node;
};

/* The audit trail, oldest first (the newest kMaxAuditRows at most). */
bool listAudit(ServerState &st, const AuditFilter &filter, TextTable *out, std::string *error);

struct FaultRule {
  std::string node = "*";
  std::string product = "*";
  std::string command = "DEPLOY";
  int code = 0;
  bool hasMsgid = false, hasParm = false;
  std::string msgid, parm;
  int times = 1;
};

bool addFault(ServerState &st, const FaultRule &f, std::string *error);
bool clearFaults(ServerState &st, std::string *error);

/* Most nodes seedNodes adds in one call. */
constexpr long long kMaxSeedNodes = 1000000;

/* Adds nodes host000001 ... to the state, for measuring a large server;
** nodes already there are kept.  Leaves the write-ahead log folded into
** the file. */
bool seedNodes(ServerState &st, long long nodes, std::string *error);

}  // namespace qexsrv

#endif /* SRVADMIN_H */
