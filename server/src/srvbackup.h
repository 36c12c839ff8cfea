/*
** srvbackup.h - a copy of the server's state that can be put back: the
** database through SQLite's online backup, consistent while others write,
** and the key store beside it, owner-only.
*/
#ifndef SRVBACKUP_H
#define SRVBACKUP_H

#include <string>

#include "srvstate.h"

namespace qexsrv {

/* Names inside a backup directory. */
constexpr const char *kBackupDatabase = "server.db";
constexpr const char *kBackupKeys = "keys";

/* Writes dir/server.db and dir/keys/ (each key file of keyStore, which may
** be missing: keys/ is then empty).  dir is created 0700 when missing and
** must not hold either name already. */
bool backupState(ServerState &st, const std::string &dir, const std::string &keyStore,
                 std::string *error);

/* The folder the key store is in (QEX_KEYSTORE, else the per-user one). */
bool keyStoreDir(std::string *dir, std::string *error);

/* A new folder name for the backup a reset writes first, beside the
** database: backups/reset-YYYYMMDDTHHMMSSZ, with -N added when taken. */
std::string resetBackupDir(const ServerState &st, long long now);

}  // namespace qexsrv

#endif /* SRVBACKUP_H */
