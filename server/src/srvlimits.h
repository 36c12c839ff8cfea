/*
** srvlimits.h - every bound the monitoring server enforces, in one place.
*/
#ifndef SRVLIMITS_H
#define SRVLIMITS_H

#include <stddef.h>

#include "qexcommon.h"

namespace qexsrv {

/* A request envelope larger than this is not read at all. */
constexpr size_t kMaxRequestBytes = 1u << 20;
/* Statement text as the envelope's parser delivers it. */
constexpr int kMaxStatementBytes = 256 * 1024;
/* Rows a client statement may return before it is refused. */
constexpr int kMaxResultRows = 10000;
/* Columns of a client result. */
constexpr int kMaxResultColumns = 64;
/* Bytes of one response envelope; the host's reader refuses far less than
** its own hard limit, so stay well below it. */
constexpr size_t kMaxResponseBytes = 8u << 20;
/* Largest text or blob the connection will build. */
constexpr int kMaxValueBytes = 1 << 20;
/* Work a client statement may do before it is interrupted: virtual machine
** steps (counted every kProgressInterval steps) plus the bytes each LIKE,
** instr or replace goes through and the characters each trim compares. */
constexpr int kProgressInterval = 1000;
constexpr long long kMaxClientWork = 100000LL * kProgressInterval;
/* Milliseconds a client statement may run once its transaction has begun,
** whatever its work: a step can copy or compare long texts, which the count
** above does not see.  Checked where the work is counted. */
constexpr int kMaxStatementMillis = 5000;
/* A client statement still running this long is a long one; one user may
** run at most so many long ones at once, and the next is refused, so that
** one user's slow listings cannot take every reading connection. */
constexpr int kLongStatementMillis = 100;
constexpr int kMaxLongStatementsPerUser = 2;
/* A LIKE pattern longer than this is an error, not a slow match. */
constexpr size_t kMaxLikePatternBytes = 50000;
/* Milliseconds to wait for a lock held by another process; after that the
** request is answered "busy". */
constexpr int kBusyTimeoutMs = 10000;

/* Arguments of the command table. */
constexpr size_t kMaxNameBytes = 256; /* node, product, agent, user names */
constexpr size_t kMaxContextBytes = 64 * 1024;
constexpr size_t kMaxReasonBytes = 512;

/* Sessions. */
constexpr size_t kTokenBytes = 32; /* random bytes behind a token */
constexpr long kSessionLifetimeSeconds = 12L * 60 * 60;
/* Embedded sessions one open server keeps at most (oldest go first). */
constexpr size_t kMaxMemorySessions = 64;

/* Passwords of network users: Argon2id at libsodium's interactive cost. */
constexpr unsigned long long kPasswordOpsLimit = 2;        /* crypto_pwhash_OPSLIMIT_INTERACTIVE */
constexpr size_t kPasswordMemLimit = 64u * 1024 * 1024;    /* crypto_pwhash_MEMLIMIT_INTERACTIVE */
constexpr size_t kMinPasswordBytes = 8;
constexpr size_t kMaxPasswordBytes = QEX_PASSWORD_BYTES_MAX;

/* The network service (qexsrv serve); each is also a setting of its own.
** Every timeout bounds a whole phase, not one read. */
constexpr int kHttpWorkers = 8;               /* requests answered at once */
constexpr int kHttpQueuedRequests = 64;       /* complete requests waiting for a worker */
constexpr int kHttpHeaderTimeoutSeconds = 10; /* the whole head of a request */
constexpr int kHttpBodyTimeoutSeconds = 30;   /* the whole body, once the head is in */
constexpr int kHttpTlsTimeoutSeconds = 10;    /* the whole TLS handshake */
constexpr int kHttpWriteTimeoutSeconds = 10;  /* the whole answer */
constexpr int kHttpIdleTimeoutSeconds = 5;    /* a kept-alive connection with no request */
constexpr int kHttpRequestsPerConnection = 100;
constexpr int kHttpMaxConnections = 512;      /* open at once, all peers */
constexpr int kHttpMaxConnectionsPerPeer = 64; /* open at once from one address */
/* Longest wait of a request for the writer, which answers one at a time,
** or for a reading connection; the statement itself is bounded by the
** progress budget above. */
constexpr int kHttpServerWaitSeconds = 30;
/* Reading connections of the service beside its one writer: one per
** worker and no more than the cores, never more than this. */
constexpr int kHttpMaxReaders = 64;
/* A health probe waits no longer than a statement may run. */
constexpr int kHttpHealthWaitSeconds = 5;
constexpr size_t kMaxLoginBodyBytes = 4096;
/* Fixed bounds of the front, not settings. */
constexpr size_t kHttpMaxHeadBytes = 16 * 1024;  /* request line and headers */
/* The front's one read buffer for heads: a TLS record's whole plaintext,
** so that OpenSSL never keeps part of one (and a record buffer with it). */
constexpr size_t kHttpReadScratchBytes = 16 * 1024;
constexpr int kHttpListenBacklog = 128;
constexpr int kHttpAcceptRetryMilliseconds = 100; /* after a failed accept (no descriptor) */
constexpr int kHttpSpareDescriptors = 64;        /* the database, logs, the listener */
/* A closing connection reads what the client still sends this long, at
** most this much, so the answer is not lost to a reset. */
constexpr int kHttpLingerMilliseconds = 2000;
constexpr size_t kHttpMaxLingerBytes = 64 * 1024;

/* Failed logins, counted per user name and per peer address and kept in
** the database.  After the free failures each further one doubles the
** wait, never past the longest. */
constexpr int kLoginFreeFailures = 3;
constexpr long kLoginFirstDelaySeconds = 1;
constexpr long kLoginMaxDelaySeconds = 30;
constexpr long kLoginForgetSeconds = 60L * 60; /* no failure for this long: forgotten */
constexpr long long kLoginMaxKeys = 4096;      /* the oldest key goes beyond this */

/* Rows one listing of the audit trail shows at most (the newest). */
constexpr long long kMaxAuditRows = 100000;

/* Database file. */
constexpr size_t kMaxPathBytes = 4096;
/* Databases the connection attaches besides its main one: the file. */
constexpr int kMaxAttachedDatabases = 1;
/* Pages the write-ahead log may keep between runs.  Each open of the file by
** its only user reads the whole log back, so past this the commit that
** grew it folds it into the database (two more syncs, and one for the next
** writer to start the log again). */
constexpr int kMaxLogPages = 32;
/* 2 added the indexes, 3 the rights, the audit trail and the login
** throttle, 4 the indexed host name of each node; an older file is brought
** up to date on open. */
constexpr int kSchemaVersion = 4;

}  // namespace qexsrv

#endif /* SRVLIMITS_H */
