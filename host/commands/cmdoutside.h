/*
** cmdoutside.h - a command the host has no grammar for, from a library the
** user names by path (--library or QEX_CLI_LIBRARY): its words go to the
** library unchanged, and it registers under its own name.
*/
#ifndef QEX_HOST_CMDOUTSIDE_H
#define QEX_HOST_CMDOUTSIDE_H

#include <cstddef>
#include <string>

#include "commands/hostcommand.h"

namespace qexcliapp {

/* Longest name of such a command; the name is also looked up in the
** loader's registry. */
constexpr size_t OUTSIDE_NAME_MAX = 32;

/* Lower-case letters and digits, starting with a letter, at most
** OUTSIDE_NAME_MAX: never a path or an option. */
bool IsOutsideCommandName(const std::string &word);

class OutsideCommand : public HostCommand {
 public:
  explicit OutsideCommand(const std::string &name) : name_(name) {}

  const char *Name() const override { return name_.c_str(); }
  /* Never read: the library is always the one named by path. */
  const char *LibraryFile() const override { return name_.c_str(); }
  /* Nothing tells what an outside command does: the right to change things. */
  Right NeededRight(const ParsedCommand &) const override { return RIGHT_ADD; }
  const char *Summary() const override;
  std::string Help() const override;
  bool Parse(const std::vector<std::string> &words, ParsedCommand *out,
             std::string *error) const override;
  std::string Action(const ParsedCommand &parsed, const RunFacts &facts) const override;

 private:
  std::string name_;
};

}  // namespace qexcliapp

#endif  // QEX_HOST_CMDOUTSIDE_H
