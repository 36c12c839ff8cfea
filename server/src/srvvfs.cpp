/*
** srvvfs.cpp - a thin layer over SQLite's default file layer.  SQLite opens
** a write-ahead log as if it were new every time, and then syncs the
** folder with the log's first sync so that the new name survives a crash.
** The log is kept between runs, so that would cost every run a second
** sync.  Opened without the create flag when it is there, the name is the
** one an earlier run created and synced; it is created only when missing.
*/
#include "srvvfs.h"

#include <sqlite3.h>
#include <unistd.h>

namespace qexsrv {

namespace {

constexpr const char *kVfsName = "qexsrv";

sqlite3_vfs gLayer;
sqlite3_vfs *gBase = nullptr;

int openFile(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
  if ((flags & SQLITE_OPEN_WAL) != 0 && name != nullptr && access(name, F_OK) == 0) {
    int rc = gBase->xOpen(gBase, name, file, flags & ~SQLITE_OPEN_CREATE, outFlags);
    if (rc != SQLITE_CANTOPEN) return rc;
    /* Gone since it was looked at (another program folded and removed it). */
  }
  return gBase->xOpen(gBase, name, file, flags, outFlags);
}

/* Every other method is the base layer's own, which reads the same
** application data. */
const char *registerLayer() {
  gBase = sqlite3_vfs_find(nullptr);
  if (gBase == nullptr) return nullptr;
  gLayer = *gBase;
  gLayer.pNext = nullptr;
  gLayer.zName = kVfsName;
  gLayer.xOpen = openFile;
  return sqlite3_vfs_register(&gLayer, 0) == SQLITE_OK ? kVfsName : nullptr;
}

}  // namespace

const char *serverVfsName() {
  static const char *const kName = registerLayer();
  return kName;
}

}  // namespace qexsrv
