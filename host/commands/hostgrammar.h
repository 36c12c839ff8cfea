/*
** hostgrammar.h - the building blocks of a command's grammar: options read
** with CLI11, each word checked, and every refusal worded the same way.
** The parser stays behind the Grammar: commands and their tests compile
** without its headers.
**
** A command declares its options on a Grammar, then parses its words.
** Option names are matched in any case, as the command libraries do.
*/
#ifndef QEX_HOST_HOSTGRAMMAR_H
#define QEX_HOST_HOSTGRAMMAR_H

#include <memory>
#include <string>
#include <vector>

#include "run/hostinput.h"

namespace qexcliapp {

/* Why a value cannot go into a statement; empty when it can.  Values must
** be valid UTF-8 without control characters (XML cannot carry them). */
std::string TextProblem(const std::string &value);

/* The character no product type holds: the message codes that name a type
** use it to separate their parts, so a type holding it would garble them. */
constexpr char TYPE_FORBIDDEN_CHARACTER = '@';

/* Why a product type given to -t/--type is refused, in the words of a
** usage message; empty when it is not. */
std::string ProductTypeProblem(const std::string &type);

/* Reads items from a file, one a line: blank lines and lines starting
** with '#' are skipped, "-" is standard input, the line break is not part
** of the item.  False with *error set when it cannot be read.  With
** places, each item's place ("line 4 of the property file F") is added
** there, for messages that must not repeat the item. */
bool ReadItemFile(const std::string &path, std::vector<std::string> *items, std::string *error,
                  std::vector<std::string> *places = nullptr);

/* A host option that a grammar takes out of the command's words: its
** name ("--output") and whether the word after it is its value. */
struct HostOptionName {
  std::string name;
  bool takesValue;
};

/* Where grammars learn the host options' names; asked only for a line that
** has a word beginning with "--".  Unset, no word is taken for the host. */
void SetHostOptionSource(const std::vector<HostOptionName> &(*source)());

class Grammar {
 public:
  explicit Grammar(const std::string &command);
  ~Grammar();
  Grammar(const Grammar &) = delete;
  Grammar &operator=(const Grammar &) = delete;

  /* An option given at most once, with one value that must not begin
  ** with '-' ("-n,--node", "NODE"). */
  void Single(const std::string &names, const std::string &label, std::string *value);
  /* An option given at most once naming a file; "-" may be among its
  ** values. */
  void Path(const std::string &names, const std::string &label, std::string *value);
  /* An option given at most once whose one value may begin with '-': a
  ** key fingerprint, whose alphabet holds '-'. */
  void Token(const std::string &names, const std::string &label, std::string *value);
  /* A flag without a value. */
  void Flag(const std::string &names, bool *value);
  /* At most one word that names no option ("logout URL"); left as it was
  ** when none is given. */
  void Word(std::string *value);
  /* A repeatable option taking one or more items each time; all of them
  ** are merged in the order typed. */
  void Items(const std::string &names, const std::string &label, std::vector<std::string> *items);

  /* True when the words fit.  *helpAsked is set for -h/--help.  On false,
  ** *error names the word or option at fault and where help is.  A grammar
  ** reads one command line; the options are built for it here.  Host
  ** options among the words are taken out first (HostWords), except where
  ** the grammar reads a word as an option's value; a host option ends a
  ** list of items. */
  bool Parse(const std::vector<std::string> &words, bool *helpAsked, std::string *error);

  /* The host options (each with its value) Parse took out, in order; also
  ** after a refusal. */
  const std::vector<std::string> &HostWords() const;

  /* A usage message in the common form, for a command's own checks. */
  std::string Refusal(const std::string &what) const;

  /* Whether an option of this grammar was given; name is one of its
  ** names as declared. */
  bool Given(const std::string &name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTGRAMMAR_H
