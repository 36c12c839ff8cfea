/*
** srvimport.h - reads the node file of qexsrv import: a JSON array of
** objects, one per node.
*/
#ifndef SRVIMPORT_H
#define SRVIMPORT_H

#include <string>
#include <vector>

#include "srvtopology.h"

namespace qexsrv {

/* Largest node file read. */
constexpr size_t kMaxNodeFileBytes = 16u << 20;

/* The nodes of text; false with why naming the entry (from 1) at fault.
** Keys: name and host (required), address, os, version, online. */
bool parseNodeFile(const std::string &text, std::vector<NodeEntry> *nodes, std::string *why);

/* The same from a file (at most kMaxNodeFileBytes). */
bool readNodeFile(const std::string &path, std::vector<NodeEntry> *nodes, std::string *why);

}  // namespace qexsrv

#endif /* SRVIMPORT_H */
