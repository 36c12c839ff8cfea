/*
** hostcommands.cpp - the table of commands the host runs.
*/
#include "hostcommands.h"

namespace qexhost {
namespace {

constexpr const char *SIBLING_CATALOG = "tovsiblingErr.xml";

const CommandSpec COMMANDS[] = {
    {"addsystem", "libaddsystem.so", "tovaddsystemErr.xml"},
    {"listsystems", "liblistsystems.so", SIBLING_CATALOG},
    {"showconfig", "libshowconfig.so", SIBLING_CATALOG},
    {"removesystem", "libremovesystem.so", SIBLING_CATALOG},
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
