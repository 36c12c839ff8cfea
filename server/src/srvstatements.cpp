/*
** srvstatements.cpp - the text of the statements the server runs for a
** request.  Each one reaches the rows it needs through a key or an index.
*/
#include "srvstatements.h"

namespace qexsrv {
namespace sql {

// Holds the SQL texts run for requests and two arrays that list them, one for the request work and
// one for the transaction bounds. StatementCache::open makes an entry for each listed text, and
// take() later finds it by its address. Callers must therefore pass these constants themselves, as
// an equal string elsewhere is prepared afresh. Parameters are numbered, and a number used twice
// in a text is bound once.
const char kFindOsAgent[] =
    "SELECT INODESTS.NODE, INODESTS.PRODUCT, INODESTS.HOSTADDR, INODESTS.Q7ONLINE,"
    " OSPLATFORMS.PLATFORM"
    " FROM Q7SRV.INODESTS JOIN Q7SRV.OSPLATFORMS ON OSPLATFORMS.PRODUCT = INODESTS.PRODUCT"
    " WHERE INODESTS.NODE = ?1 ORDER BY INODESTS.PRODUCT LIMIT 1";

/* Agents name the node they were deployed through in THRUNODE. */
const char kFindAgentOfNode[] =
    "SELECT NODE, PRODUCT, THRUNODE FROM Q7SRV.INODESTS"
    " WHERE THRUNODE = ?1 AND upper(PRODUCT) = upper(?2)"
    " AND PRODUCT NOT IN (SELECT PRODUCT FROM Q7SRV.OSPLATFORMS)"
    " ORDER BY NODE LIMIT 1";

// Narrows kFindAgentOfNode to the agent named in ?3. The product is compared without regard to
// case, so two rows may match; the order makes the choice between them stable.
const char kFindAgentByName[] =
    "SELECT NODE, PRODUCT, THRUNODE FROM Q7SRV.INODESTS"
    " WHERE NODE = ?3 AND THRUNODE = ?1 AND upper(PRODUCT) = upper(?2)"
    " AND PRODUCT NOT IN (SELECT PRODUCT FROM Q7SRV.OSPLATFORMS)"
    " ORDER BY PRODUCT LIMIT 1";

const char kFindBundle[] =
    "SELECT VERSION FROM Q7SRV.DEPOT WHERE PRODUCT = ?1 AND PLATFORM = ?2";

// ?4 is the value that stands for any node or any product. A comparison yields 0 or 1, so exact
// matches sort first and the node weighs more: a row with the exact node and ?4 as product sorts
// as (0, 1), ahead of ?4 as node with the exact product, (1, 0). The lowest ID breaks ties.
const char kFindFault[] =
    "SELECT ID, RETVAL, MSGID, MSGPARM FROM Q7SRV.FAULTS"
    " WHERE (NODE = ?1 OR NODE = ?4) AND (upper(PRODUCT) = upper(?2) OR PRODUCT = ?4)"
    " AND upper(COMMAND) = upper(?3) AND REMAINING > 0"
    " ORDER BY NODE = ?4, PRODUCT = ?4, ID LIMIT 1";

// Stops at 1: a count of 3 goes to 2, then 1, and a further run changes no row. Using up the last
// one is left to kDeleteFault.
const char kCountDownFault[] =
    "UPDATE Q7SRV.FAULTS SET REMAINING = REMAINING - 1 WHERE ID = ?1 AND REMAINING > 1";

const char kDeleteFault[] = "DELETE FROM Q7SRV.FAULTS WHERE ID = ?1";

// REPLACE removes a conflicting row and inserts a new one, so nothing of the old configuration
// remains.
const char kStoreConfig[] =
    "INSERT OR REPLACE INTO Q7SRV.CONFIGS"
    "(AGENT, THRUNODE, PRODUCT, STREAM, ZACONFIG, ZASCRIPT, ZARESTART, UPDATED)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// For an agent already recorded only Q7ONLINE changes; the address, version and THRUNODE bound
// here are then dropped. The conflict clause needs a unique key over NODE and PRODUCT.
const char kRecordAgent[] =
    "INSERT INTO Q7SRV.INODESTS(NODE, PRODUCT, HOSTADDR, Q7ONLINE, VERSION, RESERVED, THRUNODE)"
    " VALUES (?1, ?2, ?3, ?4, ?5, '', ?6)"
    " ON CONFLICT(NODE, PRODUCT) DO UPDATE SET Q7ONLINE = excluded.Q7ONLINE";

const char kDeleteAgent[] = "DELETE FROM Q7SRV.INODESTS WHERE NODE = ?1 AND PRODUCT = ?2";

const char kDeleteConfig[] = "DELETE FROM Q7SRV.CONFIGS WHERE AGENT = ?1";

const char kReadConfig[] =
    "SELECT STREAM, ZACONFIG, ZASCRIPT, ZARESTART FROM Q7SRV.CONFIGS WHERE AGENT = ?1";

const char kUserRights[] = "SELECT RIGHT FROM Q7SRV.RIGHTS WHERE NAME = ?1";

const char kAddAudit[] =
    "INSERT INTO Q7SRV.AUDIT"
    "(TIME, USER, PEER, ACTION, NODE, PRODUCT, AGENT, SUBJECT, DETAIL, OUTCOME, MSGID)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// Complements kFindSession when both get the same limit: with 1000, a session created at 999 is
// deleted and one created at 1000 is kept and still found.
const char kPurgeSessions[] = "DELETE FROM Q7SRV.SESSIONS WHERE CREATED < ?1";

const char kAddSession[] =
    "INSERT INTO Q7SRV.SESSIONS(TOKENHASH, USER, CREATED) VALUES (?1, ?2, ?3)";

const char kFindSession[] =
    "SELECT USER FROM Q7SRV.SESSIONS WHERE TOKENHASH = ?1 AND CREATED >= ?2";

const char kEndSession[] = "DELETE FROM Q7SRV.SESSIONS WHERE TOKENHASH = ?1";

const char kFindPassword[] = "SELECT HASH FROM Q7SRV.PASSWORDS WHERE NAME = ?1";

// A text missing here still works but is prepared anew at each use. The order does not matter,
// since lookup is by address.
const char *const kRequestStatements[] = {
    kFindOsAgent,  kFindAgentOfNode, kFindAgentByName, kFindBundle,    kFindFault,
    kCountDownFault, kDeleteFault,   kStoreConfig,     kRecordAgent,   kDeleteAgent,
    kDeleteConfig, kReadConfig,      kUserRights,    kAddAudit,       kPurgeSessions, kAddSession,
    kFindSession,  kEndSession,      kFindPassword,
};
// Counted here because the header declares the array without a size, where sizeof cannot be
// applied.
const size_t kRequestStatementCount = sizeof kRequestStatements / sizeof kRequestStatements[0];

// Takes no lock until a statement first touches the database, unlike BEGIN IMMEDIATE.
const char kBegin[] = "BEGIN";
const char kBeginWrite[] = "BEGIN IMMEDIATE";
const char kCommit[] = "COMMIT";
const char kRollback[] = "ROLLBACK";

const char *const kTransactionStatements[] = {kBegin, kBeginWrite, kCommit, kRollback};
const size_t kTransactionStatementCount =
    sizeof kTransactionStatements / sizeof kTransactionStatements[0];

}  // namespace sql
}  // namespace qexsrv
