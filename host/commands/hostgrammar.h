/*
** hostgrammar.h - the building blocks of a command's grammar: options read
** with CLI11, each word checked, and every refusal worded the same way.
**
** A command declares its options on a Grammar, then parses its words.
** Option names are matched in any case, as the command libraries do.
*/
#ifndef QEX_HOST_HOSTGRAMMAR_H
#define QEX_HOST_HOSTGRAMMAR_H

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/hostinput.h"

namespace qexcliapp {

/* Why a value cannot go into a statement; empty when it can.  Values must
** be valid UTF-8 without control characters (XML cannot carry them). */
std::string TextProblem(const std::string &value);

/* Reads items from a file, one a line: blank lines and lines starting
** with '#' are skipped, "-" is standard input, the line break is not part
** of the item.  False with *error set when it cannot be read. */
bool ReadItemFile(const std::string &path, std::vector<std::string> *items, std::string *error);

class Grammar {
 public:
  explicit Grammar(const std::string &command);

  /* An option given at most once, with one value that must not begin
  ** with '-' ("-n,--node", "NODE"). */
  void Single(const std::string &names, const std::string &label, std::string *value);
  /* An option given at most once naming a file; "-" may be among its
  ** values. */
  void Path(const std::string &names, const std::string &label, std::string *value);
  /* A flag without a value. */
  void Flag(const std::string &names, bool *value);
  /* A repeatable option taking one or more items each time; all of them
  ** are merged in the order typed. */
  void Items(const std::string &names, const std::string &label, std::vector<std::string> *items);

  /* True when the words fit.  *helpAsked is set for -h/--help.  On false,
  ** *error names the word or option at fault and where help is.  A grammar
  ** reads one command line; the options are built for it here. */
  bool Parse(const std::vector<std::string> &words, bool *helpAsked, std::string *error);

  /* A usage message in the common form, for a command's own checks. */
  std::string Refusal(const std::string &what) const;

  /* Whether an option of this grammar was given; name is one of its
  ** names as declared. */
  bool Given(const std::string &name) const;

 private:
  struct SingleOption {
    std::string names, label;
    std::vector<std::string> values;
    std::string *target;
    bool dashAllowed;
  };
  struct ItemsOption {
    std::string names;
    std::vector<std::string> *target;
  };

  struct NamedOption {
    std::string name;
    const CLI::Option *option;
  };

  /* Whether a word that may be an option spells its name with a capital
  ** letter, so that only a case-blind match can find it. */
  static bool SpellsNameWithCapital(const std::vector<std::string> &words);
  /* Whether text holds a capital letter before position end. */
  static bool HasCapital(const std::string &text, size_t end);
  void Build(bool caseBlind);
  void Remember(const std::string &names, CLI::Option *option, bool caseBlind);
  void AddSingle(const std::string &names, const std::string &label, std::string *value,
                 bool dashAllowed);
  bool CheckValues(std::string *error);

  std::string command_;
  CLI::App app_;
  std::vector<std::unique_ptr<SingleOption>> singles_;
  std::vector<ItemsOption> items_;
  std::vector<NamedOption> named_; /* each name of each option, for Given */
  /* The options in the order declared, added to app_ when the words are known. */
  std::vector<std::function<void(bool caseBlind)>> declared_;
  bool built_ = false;
  bool namesHaveCapital_ = false; /* then every line is matched case-blind */
};

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTGRAMMAR_H
