/*
** cmdoutside.cpp - a command from a library named by path.
*/
#include "commands/cmdoutside.h"

#include "hostexit.h"

namespace qexcliapp {
namespace {

const char *const ACTION_DONE = "done";

}  // namespace

bool IsOutsideCommandName(const std::string &word) {
  if (word.empty() || word.size() > OUTSIDE_NAME_MAX || word[0] < 'a' || word[0] > 'z') {
    return false;
  }
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

const char *OutsideCommand::Summary() const {
  return "a command of a library named with --library";
}

std::string OutsideCommand::Help() const {
  return "Usage: qexcli --library PATH " + name_ +
         " [WORDS ...]\n\nThe host has no grammar for " + name_ +
         ": its words go to the library's own command unchanged.\n";
}

bool OutsideCommand::Parse(const std::vector<std::string> &words, ParsedCommand *out,
                           std::string *error) const {
  (void)error;
  out->words = words;
  return true;
}

std::string OutsideCommand::Action(const ParsedCommand &parsed, const RunFacts &facts) const {
  (void)parsed;
  return facts.exitCode == EXIT_DONE ? ACTION_DONE : FailureAction(facts.exitCode);
}

}  // namespace qexcliapp
