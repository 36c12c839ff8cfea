/*
** hostcommands.cpp - the list of commands the host can run.
*/
#include "commands/hostcommand.h"

#include "commands/cmdaddsystem.h"
#include "commands/cmdsession.h"
#include "commands/cmdsiblings.h"
#include "hostexit.h"

namespace qexcliapp {
namespace {

/* Wide enough for the longest command name in the help list. */
constexpr size_t NAME_COLUMN = 14;

}  // namespace

// The order here is the order of the help list. The vector holds addresses of objects that live
// until the program ends, so callers may keep the pointers.
const std::vector<const HostCommand *> &Commands() {
  static const std::vector<const HostCommand *> commands = {
      &AddsystemCommand(),
      &ListsystemsCommand(),
      &ShowconfigCommand(),
      &RemovesystemCommand(),
      &LoginCommand(),
      &LogoutCommand(),
      &UseCommand(),
      &StatusCommand(),
      &SessionsCommand(),
  };
  return commands;
}

const HostCommand *FindCommand(const std::string &name) {
  for (const HostCommand *command : Commands()) {
    if (name == command->Name()) return command;
  }
  return nullptr;
}

std::string CommandListHelp() {
  std::string text;
  for (const HostCommand *command : Commands()) {
    std::string name = command->Name();
    // Pads only: without the test, resize would cut a name longer than the column. The name use
    // gets 11 spaces.
    if (name.size() < NAME_COLUMN) name.resize(NAME_COLUMN, ' ');
    text += "  " + name + " " + command->Summary() + "\n";
  }
  return text;
}

// Success has no case here, so a caller tests for EXIT_DONE first; a new exit code counts as
// failed until it is listed.
std::string FailureAction(int exitCode) {
  switch (exitCode) {
    case EXIT_OPTION_MISSING:
    case EXIT_NOT_AUTHORISED:
    case EXIT_ITEMS_REFUSED:
    case EXIT_DEPLOY_REFUSED:
    case EXIT_NAMED_REFUSAL:
    case EXIT_USAGE:
      return ACTION_REFUSED;
    default:
      return ACTION_FAILED;
  }
}

std::string FieldOf(const ParsedCommand &parsed, const std::string &name) {
  // The first match wins, and an empty result may also be a field held with an empty value.
  for (const auto &field : parsed.fields) {
    if (field.first == name) return field.second;
  }
  return std::string();
}

}  // namespace qexcliapp
