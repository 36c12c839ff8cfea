/*
** srvvfs.h - the file layer of the server's connection: SQLite's own for
** the platform, but a write-ahead log that exists already is opened
** without being created again.
*/
#ifndef SRVVFS_H
#define SRVVFS_H

namespace qexsrv {

/* The name to open the connection with, or nullptr (SQLite's default)
** when the layer cannot be registered.  Registers it on first use. */
const char *serverVfsName();

}  // namespace qexsrv

#endif /* SRVVFS_H */
