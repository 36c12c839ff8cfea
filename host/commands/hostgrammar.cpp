/*
** hostgrammar.cpp - command grammars over CLI11, and the checks every value
** passes before a command library sees it.
*/
#include "commands/hostgrammar.h"

#include <strings.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>

#include "trc1.h"

namespace qexcliapp {
namespace {

/* Longest item file read; far beyond any request the commands can send. */
constexpr size_t ITEM_FILE_MAX = 1u << 20;
constexpr size_t ITEM_FILE_CHUNK = 4096;
constexpr const char *HELP_NAMES = "-h,--help";
constexpr const char *END_OF_OPTIONS = "--";
/* Some editors begin a UTF-8 file with it; it is no part of the first item. */
constexpr const char *BYTE_ORDER_MARK = "\xEF\xBB\xBF";
/* Every host option's name begins so; a line without such a word has none. */
constexpr const char *LONG_OPTION = "--";

const std::vector<HostOptionName> &(*g_hostOptionSource)() = nullptr;

std::string Hex(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02x", c);
  return text;
}

/* Length of the UTF-8 sequence starting at text[at], 0 when it is not a
** well-formed one (overlong forms, surrogates, beyond U+10FFFF). */
size_t Utf8Length(const std::string &text, size_t at, unsigned *codePoint) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length;
  unsigned value, least;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; i++) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

bool IsControl(unsigned codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

std::string JoinNames(const std::string &names) {
  std::string shown = names;
  for (char &c : shown) {
    if (c == ',') c = '/';
  }
  return shown;
}

bool StartsWithDash(const std::string &word) { return !word.empty() && word[0] == '-'; }

/* A word as a refusal may repeat it: a secret-looking one only up to its
** first '=', since what follows may be the secret. */
std::string ShownWord(const std::string &word) {
  const size_t equals = word.find('=');
  if (equals == std::string::npos || TRC1_LooksSecret(word.c_str()) == 0) return word;
  return word.substr(0, equals + 1) + "...";
}

/* The names of "-n,--node". */
std::vector<std::string> NamesOf(const std::string &names) {
  std::vector<std::string> split;
  for (size_t start = 0; start <= names.size();) {
    size_t end = names.find(',', start);
    if (end == std::string::npos) end = names.size();
    split.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  return split;
}

bool MayNameHostOption(const std::vector<std::string> &words) {
  for (const std::string &word : words) {
    if (word.size() > std::strlen(LONG_OPTION) && word.rfind(LONG_OPTION, 0) == 0) return true;
  }
  return false;
}

/* The host option word names: "--output" or, for one with a value,
** "--output=json"; null for none. */
const HostOptionName *HostOptionOf(const std::vector<HostOptionName> &hosts,
                                   const std::string &word) {
  for (const HostOptionName &host : hosts) {
    if (word == host.name) return &host;
    if (host.takesValue && word.size() > host.name.size() && word.rfind(host.name, 0) == 0 &&
        word[host.name.size()] == '=') {
      return &host;
    }
  }
  return nullptr;
}

}  // namespace

void SetHostOptionSource(const std::vector<HostOptionName> &(*source)()) {
  g_hostOptionSource = source;
}

std::string ProductTypeProblem(const std::string &type) {
  const size_t at = type.find(TYPE_FORBIDDEN_CHARACTER);
  if (at == std::string::npos) return std::string();
  return std::string("the TYPE given to -t/--type contains '") + TYPE_FORBIDDEN_CHARACTER +
         "' (at position " + std::to_string(at + 1) + "), which no product type holds";
}

std::string TextProblem(const std::string &value) {
  for (size_t at = 0; at < value.size();) {
    unsigned codePoint = 0;
    const size_t length = Utf8Length(value, at, &codePoint);
    if (length == 0) {
      return "is not valid UTF-8 (byte " + Hex(static_cast<unsigned char>(value[at])) +
             " at position " + std::to_string(at + 1) + ")";
    }
    if (IsControl(codePoint)) {
      return "contains a control character (" +
             (codePoint < 0x80 ? Hex(static_cast<unsigned char>(codePoint))
                               : "U+00" + Hex(static_cast<unsigned char>(codePoint)).substr(2)) +
             " at position " + std::to_string(at + 1) + ")";
    }
    at += length;
  }
  return std::string();
}

bool ReadItemFile(const std::string &path, std::vector<std::string> *items, std::string *error,
                  std::vector<std::string> *places) {
  std::ifstream file;
  const bool fromInput = path == STANDARD_INPUT;
  if (!fromInput) {
    file.open(path, std::ios::binary);
    if (!file.is_open()) {
      *error = "cannot open the property file " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  std::istream &in = fromInput ? std::cin : file;
  const std::string shownName = fromInput ? "standard input" : path;
  /* Read in bounded pieces: a file without line breaks, or an endless one,
  ** must not grow one line without limit. */
  std::string content;
  char chunk[ITEM_FILE_CHUNK];
  errno = 0;
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
    content.append(chunk, static_cast<size_t>(in.gcount()));
    if (content.size() > ITEM_FILE_MAX) {
      *error = "the property file " + shownName + " is longer than " +
               std::to_string(ITEM_FILE_MAX) + " bytes";
      return false;
    }
  }
  /* Standard input reports a failed read only through its stdio stream. */
  const int cause = errno;
  if (in.bad() || (fromInput && std::ferror(stdin) != 0)) {
    *error = "cannot read the property file " + shownName +
             (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string());
    return false;
  }
  size_t start = content.rfind(BYTE_ORDER_MARK, 0) == 0 ? std::strlen(BYTE_ORDER_MARK) : 0;
  for (int number = 1; start < content.size(); number++) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    /* A file written with CRLF line ends: the CR belongs to the line break. */
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    const std::string problem = StartsWithDash(line) ? "begins with '-'" : TextProblem(line);
    if (!problem.empty()) {
      /* The line itself is not repeated: it may hold a secret. */
      *error = "line " + std::to_string(number) + " of the property file " + shownName + " " +
               problem;
      return false;
    }
    items->push_back(line);
    if (places != nullptr) {
      places->push_back("line " + std::to_string(number) + " of the property file " + shownName);
    }
  }
  return true;
}

/* The parser and what it fills; the options reach the parser only once
** the words are known, since they decide whether names match case-blind. */
struct Grammar::Impl {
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

  explicit Impl(const std::string &command) : command_(command), app_("", command) {
    app_.allow_extras(true);
  }

  /* Whether a word that may be an option spells its name with a capital
  ** letter, so that only a case-blind match can find it. */
  static bool SpellsNameWithCapital(const std::vector<std::string> &words);
  /* Whether text holds a capital letter before position end. */
  static bool HasCapital(const std::string &text, size_t end);
  void Build(bool caseBlind);
  void Remember(const std::string &names, CLI::Option *option, bool caseBlind);
  void AddSingle(const std::string &names, const std::string &label, std::string *value,
                 bool dashAllowed);
  void Flag(const std::string &names, bool *value);
  void Items(const std::string &names, const std::string &label, std::vector<std::string> *items);
  bool CheckValues(std::string *error);
  /* Whether word names an option of this grammar whose next word is its value. */
  bool TakesNextWord(const std::string &word) const;
  /* Moves the host options of words to hostWords_, the rest to *own. */
  bool TakeHostWords(const std::vector<std::string> &words, std::vector<std::string> *own,
                     std::string *error);
  /* The refusal of a word that stands where no option or value may. */
  std::string StrayWord(const std::string &word, bool afterEnd) const;
  bool Parse(const std::vector<std::string> &words, bool *helpAsked, std::string *error);
  std::string Refusal(const std::string &what) const;
  bool Given(const std::string &name) const;

  std::string command_;
  CLI::App app_;
  std::vector<std::unique_ptr<SingleOption>> singles_;
  std::vector<ItemsOption> items_;
  std::vector<NamedOption> named_; /* each name of each option, for Given */
  std::vector<std::string> valueNames_; /* names whose next word is a value */
  std::vector<std::string> hostWords_;
  /* The options in the order declared, added to app_ when the words are known. */
  std::vector<std::function<void(bool caseBlind)>> declared_;
  bool built_ = false;
  bool namesHaveCapital_ = false; /* then every line is matched case-blind */
  std::string *word_ = nullptr;   /* the one word that is no option, when the grammar takes one */
};

void Grammar::Impl::Remember(const std::string &names, CLI::Option *option, bool caseBlind) {
  if (caseBlind) option->ignore_case();
  for (size_t start = 0; start <= names.size();) {
    size_t end = names.find(',', start);
    if (end == std::string::npos) end = names.size();
    named_.push_back(NamedOption{names.substr(start, end - start), option});
    start = end + 1;
  }
}

void Grammar::Impl::AddSingle(const std::string &names, const std::string &label,
                              std::string *value, bool dashAllowed) {
  namesHaveCapital_ = namesHaveCapital_ || HasCapital(names, names.size());
  for (const std::string &name : NamesOf(names)) valueNames_.push_back(name);
  singles_.push_back(
      std::make_unique<SingleOption>(SingleOption{names, label, {}, value, dashAllowed}));
  SingleOption *single = singles_.back().get();
  declared_.push_back([this, single](bool caseBlind) {
    Remember(single->names,
             app_.add_option(single->names, single->values)
                 ->expected(1)
                 ->allow_extra_args(false)
                 ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                 ->type_name(single->label),
             caseBlind);
  });
}

void Grammar::Impl::Flag(const std::string &names, bool *value) {
  namesHaveCapital_ = namesHaveCapital_ || HasCapital(names, names.size());
  declared_.push_back([this, names, value](bool caseBlind) {
    Remember(names, app_.add_flag(names, *value)->disable_flag_override(), caseBlind);
  });
}

void Grammar::Impl::Items(const std::string &names, const std::string &label,
                          std::vector<std::string> *items) {
  namesHaveCapital_ = namesHaveCapital_ || HasCapital(names, names.size());
  /* The word after the name is the first item, whatever it looks like. */
  for (const std::string &name : NamesOf(names)) valueNames_.push_back(name);
  items_.push_back(ItemsOption{names, items});
  declared_.push_back([this, names, label, items](bool caseBlind) {
    Remember(names,
             app_.add_option(names, *items)
                 ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                 ->type_name(label),
             caseBlind);
  });
}

bool Grammar::Impl::HasCapital(const std::string &text, size_t end) {
  for (size_t i = 0; i < std::min(end, text.size()); i++) {
    if (text[i] >= 'A' && text[i] <= 'Z') return true;
  }
  return false;
}

bool Grammar::Impl::SpellsNameWithCapital(const std::vector<std::string> &words) {
  for (const std::string &word : words) {
    if (StartsWithDash(word) && HasCapital(word, word.find('='))) return true;
  }
  return false;
}

void Grammar::Impl::Build(bool caseBlind) {
  Remember(HELP_NAMES, app_.set_help_flag(HELP_NAMES), caseBlind);
  for (const auto &declare : declared_) declare(caseBlind);
}

std::string Grammar::Impl::Refusal(const std::string &what) const {
  return command_ + ": " + what + "; see qexcli " + command_ + " --help";
}

bool Grammar::Impl::Given(const std::string &name) const {
  /* CLI11's own lookup would lower-case every name of every option. */
  for (const NamedOption &named : named_) {
    if (named.name == name) return named.option->count() > 0;
  }
  return false;
}

bool Grammar::Impl::CheckValues(std::string *error) {
  for (const auto &single : singles_) {
    const std::string shown = JoinNames(single->names);
    if (single->values.size() > 1) {
      std::string values;
      for (const auto &v : single->values) values += (values.empty() ? "\"" : ", \"") + v + "\"";
      *error = Refusal(shown + " given more than once (" + values + ")");
      return false;
    }
    if (single->values.empty()) continue;
    const std::string &value = single->values.front();
    std::string problem =
        StartsWithDash(value) && !single->dashAllowed ? "begins with '-'" : TextProblem(value);
    if (!problem.empty()) {
      *error = Refusal("the " + single->label + " given to " + shown + " " + problem);
      return false;
    }
    *single->target = value;
  }
  for (const auto &option : items_) {
    const std::string shown = JoinNames(option.names);
    for (size_t i = 0; i < option.target->size(); i++) {
      const std::string &item = (*option.target)[i];
      if (StartsWithDash(item)) {
        *error = Refusal("the item " + ShownWord(item) + " of " + shown +
                         " begins with '-'; give an option after its items, not in their place");
        return false;
      }
      const std::string problem = TextProblem(item);
      if (!problem.empty()) {
        *error = Refusal("item " + std::to_string(i + 1) + " of " + shown + " " + problem);
        return false;
      }
    }
  }
  return true;
}

bool Grammar::Impl::TakesNextWord(const std::string &word) const {
  for (const std::string &name : valueNames_) {
    if (strcasecmp(name.c_str(), word.c_str()) == 0) return true;
  }
  return false;
}

bool Grammar::Impl::TakeHostWords(const std::vector<std::string> &words,
                                  std::vector<std::string> *own, std::string *error) {
  hostWords_.clear();
  if (g_hostOptionSource == nullptr || !MayNameHostOption(words)) {
    *own = words;
    return true;
  }
  const std::vector<HostOptionName> &hosts = g_hostOptionSource();
  bool afterEnd = false;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string &word = words[i];
    afterEnd = afterEnd || word == END_OF_OPTIONS;
    /* An option's value is the command's, even one spelled like a host option. */
    if (!afterEnd && TakesNextWord(word)) {
      own->push_back(word);
      if (i + 1 < words.size()) own->push_back(words[++i]);
      continue;
    }
    const HostOptionName *host = afterEnd ? nullptr : HostOptionOf(hosts, word);
    if (host == nullptr) {
      own->push_back(word);
      continue;
    }
    hostWords_.push_back(word);
    if (host->takesValue && word == host->name) {
      /* Read before the name, the command's name would become its value. */
      if (i + 1 == words.size()) {
        *error = Refusal("the host option " + word + " needs a value");
        return false;
      }
      hostWords_.push_back(words[++i]);
    }
    /* A host option ends a list of items: a word after it that names no
    ** option is the command's, and stands where nothing of it may. */
    if (i + 1 < words.size() && !StartsWithDash(words[i + 1])) {
      *error = StrayWord(words[i + 1], false);
      return false;
    }
  }
  return true;
}

std::string Grammar::Impl::StrayWord(const std::string &word, bool afterEnd) const {
  const std::string problem = TextProblem(word);
  if (!problem.empty()) return Refusal("an unexpected word " + problem);
  /* Only the name: a value glued to a mistyped option may be a secret. */
  if (StartsWithDash(word) && !afterEnd) {
    return Refusal("unknown option " + word.substr(0, word.find('=')));
  }
  return Refusal("unexpected word \"" + ShownWord(word) + "\"");
}

bool Grammar::Impl::Parse(const std::vector<std::string> &words, bool *helpAsked,
                          std::string *error) {
  *helpAsked = false;
  if (built_) {
    *error = Refusal("the command line was read twice");
    return false;
  }
  built_ = true;
  std::vector<std::string> own;
  if (!TakeHostWords(words, &own, error)) return false;
  /* With every name declared and typed in lower case, a case-blind match
  ** finds what an exact one finds; CLI11's lower-cases every name of every
  ** option at each comparison, so it is kept for the lines that need it. */
  Build(namesHaveCapital_ || SpellsNameWithCapital(own));
  std::vector<std::string> reversed(own.rbegin(), own.rend());
  try {
    app_.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    *helpAsked = true;
    return true;
  } catch (const CLI::ParseError &e) {
    *error = Refusal(e.what());
    return false;
  }
  /* An option's value first: a missing one takes the next option as its
  ** value, and the word after it would be blamed instead. */
  if (!CheckValues(error)) return false;
  std::vector<std::string> rest = app_.remaining();
  /* After "--" every word is a stray one; name the first of them.  A
  ** "--" that ends the line ends nothing and is harmless. */
  const bool afterEnd = !rest.empty() && rest.front() == END_OF_OPTIONS;
  if (afterEnd) rest.erase(rest.begin());
  if (word_ != nullptr && !afterEnd && !rest.empty() && !StartsWithDash(rest.front()) &&
      TextProblem(rest.front()).empty()) {
    *word_ = rest.front();
    rest.erase(rest.begin());
  }
  if (!rest.empty()) {
    *error = StrayWord(rest.front(), afterEnd);
    return false;
  }
  return true;
}

Grammar::Grammar(const std::string &command) : impl_(std::make_unique<Impl>(command)) {}

Grammar::~Grammar() = default;

void Grammar::Single(const std::string &names, const std::string &label, std::string *value) {
  impl_->AddSingle(names, label, value, false);
}

void Grammar::Path(const std::string &names, const std::string &label, std::string *value) {
  impl_->AddSingle(names, label, value, true);
}

void Grammar::Token(const std::string &names, const std::string &label, std::string *value) {
  impl_->AddSingle(names, label, value, true);
}

void Grammar::Flag(const std::string &names, bool *value) { impl_->Flag(names, value); }

void Grammar::Word(std::string *value) { impl_->word_ = value; }

void Grammar::Items(const std::string &names, const std::string &label,
                    std::vector<std::string> *items) {
  impl_->Items(names, label, items);
}

bool Grammar::Parse(const std::vector<std::string> &words, bool *helpAsked, std::string *error) {
  return impl_->Parse(words, helpAsked, error);
}

std::string Grammar::Refusal(const std::string &what) const { return impl_->Refusal(what); }

bool Grammar::Given(const std::string &name) const { return impl_->Given(name); }

const std::vector<std::string> &Grammar::HostWords() const { return impl_->hostWords_; }

}  // namespace qexcliapp
