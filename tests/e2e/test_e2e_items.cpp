/*
** test_e2e_items.cpp - property items through -p, --property-file and a
** Zarn agent's settings: each is stored exactly as the item rule reads it
** (a value keeps every '=' after the one that ends its key), or refused
** before anything is sent, naming the item's place and never its text.
*/
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.h"

using e2e::Count;
using e2e::Describe;
using e2e::Outcome;
using e2e::Sandbox;

namespace {

/* A text that stands in every secret value below, so that a run's output
** can be searched for it. */
constexpr const char *SECRET = "Hunter22";

enum class Source { OPTION, FILE };

struct ItemCase {
  const char *name;
  const char *type;
  Source source;
  std::vector<std::string> lines; /* the items, or the file's lines */
  int exitCode;
  /* Accepted: the entries showconfig --reveal lists, "section.key=value",
  ** in order.  Refused: a text the refusal must hold. */
  std::vector<std::string> stored;
  std::string refusal;
};

const std::string S = SECRET;

const ItemCase ITEM_CASES[] = {
    /* leading '=' of a value are the value's own */
    {"secret with one leading equals sign",
     "ab",
     Source::OPTION,
     {"db.password==" + S + "=1"},
     0,
     {"db.password==" + S + "=1"},
     ""},
    {"several leading equals signs", "ab", Source::OPTION, {"s.v===a==b="}, 0, {"s.v===a==b="}, ""},
    {"equals signs inside a value", "ab", Source::OPTION, {"s.e=a=b"}, 0, {"s.e=a=b"}, ""},
    {"leading equals signs of the item are skipped",
     "ab",
     Source::OPTION,
     {"==k.x=v"},
     0,
     {"k.x=v"},
     ""},
    {"a value of equals signs only", "ab", Source::OPTION, {"s.eq=="}, 0, {"s.eq=="}, ""},
    {"an item of -p may leave out the value", "ab", Source::OPTION, {"s.bare"}, 0, {"s.bare="}, ""},
    {"file: a secret with a leading equals sign",
     "ab",
     Source::FILE,
     {"# secrets", "", "db.password==" + S},
     0,
     {"db.password==" + S},
     ""},
    /* refused before anything is sent */
    {"a blank for the equals sign",
     "ab",
     Source::OPTION,
     {"a.b=1", "db.password " + S},
     64,
     {},
     "item 2 of -p/--property has white space in its key"},
    {"white space inside a key",
     "ab",
     Source::OPTION,
     {"db pass.word=" + S},
     64,
     {},
     "item 1 of -p/--property has white space in its key"},
    {"equals signs only",
     "ab",
     Source::OPTION,
     {"a.b=1", "==="},
     64,
     {},
     "item 2 of -p/--property has no key"},
    {"an empty item", "ab", Source::OPTION, {""}, 64, {}, "item 1 of -p/--property has no key"},
    {"file: a blank for the equals sign",
     "ab",
     Source::FILE,
     {"# the database", "", "db.password " + S},
     64,
     {},
     "line 3 of the property file FILE has white space in its key"},
    {"file: a line without an equals sign",
     "ab",
     Source::FILE,
     {"a.b=1", "db.password" + S},
     64,
     {},
     "line 2 of the property file FILE has no '=' between key and value"},
    {"file: equals signs only",
     "ab",
     Source::FILE,
     {"=="},
     64,
     {},
     "line 1 of the property file FILE has no key"},
    /* a Zarn agent's settings read the same way */
    {"Zarn: a configuration with leading equals signs",
     "za",
     Source::OPTION,
     {"ZA.CONFIG==c=" + S, "ZA.SCRIPT===s.sh"},
     0,
     {"ZA.CONFIG==c=" + S, "ZA.SCRIPT===s.sh"},
     ""},
    {"Zarn: leading equals signs of the item are skipped",
     "zm",
     Source::OPTION,
     {"=ZA.CONFIG=c", "ZA.RESTART=N"},
     0,
     {"ZA.CONFIG=c", "ZA.RESTART=N"},
     ""},
    {"Zarn: a restart choice with an equals sign",
     "za",
     Source::OPTION,
     {"ZA.CONFIG=c", "ZA.RESTART==Y"},
     6,
     {},
     "QEXA012E"},
    {"Zarn: white space in the key",
     "za",
     Source::OPTION,
     {"ZA.CONFIG =" + S},
     64,
     {},
     "item 1 of -p/--property has white space in its key"},
    {"Zarn file: a line without an equals sign",
     "za",
     Source::FILE,
     {"ZA.CONFIG" + S},
     64,
     {},
     "line 1 of the property file FILE has no '=' between key and value"},
};

/* The entries showconfig --reveal lists, "section.key=value". */
std::vector<std::string> Revealed(const Sandbox &box, const std::string &type) {
  Outcome o = box.Cli({"--output", "json", "showconfig", "-n", "node1", "-t", type, "--reveal"});
  EXPECT_EQ(o.exitCode, 0) << Describe(o);
  std::vector<std::string> entries;
  nlohmann::json doc = nlohmann::json::parse(o.out, nullptr, false);
  if (doc.is_discarded() || !doc.contains("items")) {
    ADD_FAILURE() << Describe(o);
    return entries;
  }
  for (const auto &item : doc.at("items")) {
    entries.push_back(item.at("section").get<std::string>() + "." +
                      item.at("key").get<std::string>() + "=" +
                      item.at("value").get<std::string>());
  }
  return entries;
}

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Items, AreStoredExactlyOrRefusedNamingTheirPlace) {
  for (const ItemCase &c : ITEM_CASES) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::vector<std::string> words = {"-n", "node1", "-t", c.type};
    const std::string file = box.dir() + "/items.txt";
    if (c.source == Source::OPTION) {
      words.push_back("-p");
      words.insert(words.end(), c.lines.begin(), c.lines.end());
    } else {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      for (const std::string &line : c.lines) out << line << "\n";
      words.insert(words.end(), {"--property-file", file});
    }
    Outcome o = box.Addsystem(words);
    EXPECT_EQ(o.exitCode, c.exitCode) << Describe(o);
    EXPECT_EQ(o.all().find(SECRET), std::string::npos) << Describe(o);
    if (c.exitCode == 0) {
      EXPECT_EQ(Revealed(box, c.type), c.stored);
      continue;
    }
    EXPECT_EQ(Count(o.all(), Replaced(c.refusal, "FILE", file)), 1) << Describe(o);
    if (c.exitCode == 64) {
      EXPECT_NE(o.err.find("nothing was sent"), std::string::npos) << Describe(o);
      /* Refused before the server: it was not even made. */
      if (!box.network()) {
        EXPECT_FALSE(std::ifstream(box.db()).good());
      }
    }
    EXPECT_TRUE(box.Configs().empty());
  }
}

}  // namespace
