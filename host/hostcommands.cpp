/*
** hostcommands.cpp - the table of commands the host runs.
*/
#include "hostcommands.h"

#include "hostcycle.h"

namespace qexhost {
namespace {

constexpr const char *SIBLING_CATALOG = "tovsiblingErr.xml";

/* listsystems asks two questions per system of the node, so its bound is
** the host's largest. */
const CommandSpec COMMANDS[] = {
    {"addsystem", "libaddsystem.so", "tovaddsystemErr.xml", ROUND_TRIPS_DEFAULT},
    {"listsystems", "liblistsystems.so", SIBLING_CATALOG, ROUND_TRIPS_MAX},
    {"showconfig", "libshowconfig.so", SIBLING_CATALOG, ROUND_TRIPS_DEFAULT},
    {"removesystem", "libremovesystem.so", SIBLING_CATALOG, ROUND_TRIPS_DEFAULT},
};

}  // namespace

const CommandSpec *FindCommand(const std::string &name) {
  for (const CommandSpec &spec : COMMANDS) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

std::string CommandNames() {
  std::string names;
  for (const CommandSpec &spec : COMMANDS) {
    if (!names.empty()) names += ", ";
    names += spec.name;
  }
  return names;
}

}  // namespace qexhost
