/*
** srvtopology.h - the user's own nodes: adding, removing and taking them
** on and off line, each checked against the field widths and the
** characters the command library's lookups give a meaning to.
*/
#ifndef SRVTOPOLOGY_H
#define SRVTOPOLOGY_H

#include <string>
#include <vector>

#include "srvstate.h"

namespace qexsrv {

/* The library's field widths. */
constexpr size_t kMaxNodeNameBytes = 64;
constexpr size_t kMaxHostNameBytes = 32;
/* Nodes one import may add. */
constexpr size_t kMaxImportNodes = 100000;

constexpr const char *kDefaultNodeAddress = "tcp:127.0.0.1:7757";
constexpr const char *kDefaultNodeOs = "GN";
constexpr const char *kDefaultNodeVersion = "1.0.1";

struct NodeEntry {
  std::string name;
  std::string host;
  std::string address = kDefaultNodeAddress; /* tcp:A.B.C.D:PORT */
  std::string os = kDefaultNodeOs;           /* WS, YP or GN */
  std::string version = kDefaultNodeVersion;
  bool online = true;
};

/* The products of a comma-separated list such as QEX_OS_AGENT_TYPES, in order. */
std::vector<std::string> productsOf(const char *list);

/* True when the list names product exactly. */
bool listsProduct(const char *list, const std::string &product);

/* Why n cannot be a node (empty when it can). */
std::string nodeEntryProblem(const NodeEntry &n);

/* The host address as the node table holds it: ADDR<NM>HOST</NM>. */
std::string hostAddress(const NodeEntry &n);

/* All or nothing, with one audit record per node (detail: how they came).
** *refused is set (and false returned) when a node is refused: an entry
** that breaks a rule (named by its index from 1 when there are several), or
** a name already taken. */
bool addNodes(ServerState &st, const std::vector<NodeEntry> &nodes, const char *how,
              bool *refused, std::string *error);

enum class NodeChange { kDone, kNoSuchNode, kHasAgents };

/* Removes the node; with its agents and their configurations only when
** withAgents, else kHasAgents while any is deployed on it. */
bool removeNode(ServerState &st, const std::string &name, bool withAgents, NodeChange *result,
                std::string *error);

/* Marks the node's operating-system agent on or off line. */
bool setNodeOnline(ServerState &st, const std::string &name, bool online, NodeChange *result,
                   std::string *error);

}  // namespace qexsrv

#endif /* SRVTOPOLOGY_H */
