/*
** srvhostindex.h - host-name lookups of client statements answered from
** the node table's host-name index.
*/
#ifndef SRVHOSTINDEX_H
#define SRVHOSTINDEX_H

#include <string>

namespace qexsrv {

/* The statement with each HOSTADDR LIKE '*<NM>name</NM>*' (no other star,
** no ESCAPE) narrowed to the rows the host-name index gives, the LIKE kept
** so the answer is the scan's; empty when nothing qualifies. */
std::string withHostNameIndex(const std::string &sql);

}  // namespace qexsrv

#endif /* SRVHOSTINDEX_H */
