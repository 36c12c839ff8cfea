/*
** loader_test.cpp - registering component contents and finding entries.
**
** The registry lives for the whole process, so each test uses library
** names of its own; filling it up runs in a fresh child process.
*/
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zabc.h"

namespace {

// The tests compare these functions by address and do not call them; the address tells which
// registration a lookup returned.
void f1() {}
void f2() {}
void f3() {}
void f4() {}

// Gives both sides of a comparison the registry's function type.
CNT1_Function fn(void (*f)()) { return f; }

/* A contents descriptor with its own entry storage. */
struct Contents {
  // Zeroed first, so copying at most size - 1 characters leaves the name terminated.
  CNT1_Contents record{};
  // record.entries points into this vector. Adding entries after construction could move the
  // storage, and a copied Contents would still point at the original's entries.
  std::vector<CNT1_Entry> entries;

  Contents(const std::string &library, const std::vector<std::pair<std::string, CNT1_Function>> &list) {
    // A longer name is cut without notice, so tests of overlong names pass them to the lookup
    // instead.
    strncpy(record.libraryName, library.c_str(), sizeof record.libraryName - 1);
    for (const auto &item : list) {
      CNT1_Entry e{};
      strncpy(e.name, item.first.c_str(), sizeof e.name - 1);
      e.function = item.second;
      entries.push_back(e);
    }
    // Taken after the loop, because push_back may reallocate. An empty list becomes a null pointer
    // with count 0, which the registry accepts.
    record.entries = entries.empty() ? nullptr : entries.data();
    record.entryCount = static_cast<int32_t>(entries.size());
  }
};

CNT1_Function find(const std::string &library, const std::string &entry, int *rc = nullptr) {
  // Starting from a real function shows whether a failed lookup writes null or leaves the variable
  // alone.
  CNT1_Function f = fn(f4); /* must be cleared on failure */
  int r = ZABC_FindEntry(library.c_str(), entry.c_str(), &f);
  if (rc != nullptr) *rc = r;
  if (r != ZABC_OK) {
    EXPECT_EQ(f, nullptr) << "function left set after " << r;
  }
  return r == ZABC_OK ? f : nullptr;
}

TEST(Loader, RegistersAndFindsByExactName) {
  Contents c("libfind", {{"addsystem", fn(f1)}, {"listsystems", fn(f2)}});
  ASSERT_EQ(zabcnmnt(&c.record, 0), ZABC_OK);
  EXPECT_EQ(find("libfind", "addsystem"), fn(f1));
  EXPECT_EQ(find("libfind", "listsystems"), fn(f2));

  struct Miss {
    const char *library;
    const char *entry;
  };
  // The near misses are one character short, one too long, in another case or empty, for the
  // library and the entry alike, so prefix or case-insensitive matching would fail here.
  const Miss misses[] = {{"libfind", "addsyste"}, {"libfind", "addsystemx"}, {"libfind", "ADDSYSTEM"},
                         {"libfin", "addsystem"}, {"LIBFIND", "addsystem"}, {"nolib", "addsystem"},
                         {"libfind", ""},         {"", "addsystem"}};
  for (const Miss &m : misses) {
    SCOPED_TRACE(std::string(m.library) + "/" + m.entry);
    int rc = -1;
    EXPECT_EQ(find(m.library, m.entry, &rc), nullptr);
    EXPECT_EQ(rc, ZABC_ERR_NOT_FOUND);
  }

  /* The registry holds a copy: the caller's records may change or go away. */
  c.entries[0].function = fn(f3);
  strcpy(c.record.libraryName, "changed");
  EXPECT_EQ(find("libfind", "addsystem"), fn(f1));
}

// Registering a name again replaces its whole set of entries and does not merge: one and two
// disappear when three arrives. The neighbour also has an entry called one, which shows that
// replacement goes by library name.
TEST(Loader, SameLibraryNameReplacesItsEntries) {
  Contents first("libreplace", {{"one", fn(f1)}, {"two", fn(f2)}});
  Contents second("libreplace", {{"three", fn(f3)}});
  Contents neighbour("libneighbour", {{"one", fn(f4)}});
  ASSERT_EQ(zabcnmnt(&first.record, 0), ZABC_OK);
  ASSERT_EQ(zabcnmnt(&neighbour.record, 0), ZABC_OK);
  ASSERT_EQ(zabcnmnt(&second.record, 0), ZABC_OK);
  EXPECT_EQ(find("libreplace", "one"), nullptr);
  EXPECT_EQ(find("libreplace", "two"), nullptr);
  EXPECT_EQ(find("libreplace", "three"), fn(f3));
  EXPECT_EQ(find("libneighbour", "one"), fn(f4)) << "other libraries untouched";

  // An empty registration is a replacement too, and takes three away.
  Contents empty("libreplace", {});
  ASSERT_EQ(zabcnmnt(&empty.record, 0), ZABC_OK) << "no entries is allowed";
  EXPECT_EQ(find("libreplace", "three"), nullptr);
}

TEST(Loader, NamesUpToTheirFieldWidth) {
  // The longest names that still leave room for the terminator in their fields.
  const std::string longLib(CNT1_LIBRARY_NAME_SIZE - 1, 'L');
  const std::string longEntry(CNT1_ENTRY_NAME_SIZE - 1, 'e');
  Contents c(longLib, {{longEntry, fn(f2)}});
  ASSERT_EQ(zabcnmnt(&c.record, 0), ZABC_OK);
  EXPECT_EQ(find(longLib, longEntry), fn(f2));
  int rc = -1;
  // One character more must miss; a lookup that cut its argument to the field width would wrongly
  // match.
  EXPECT_EQ(find(longLib, longEntry + "e", &rc), nullptr);
  EXPECT_EQ(rc, ZABC_ERR_NOT_FOUND);
  EXPECT_EQ(find(longLib + "L", longEntry, &rc), nullptr);
  EXPECT_EQ(rc, ZABC_ERR_NOT_FOUND);
}

TEST(Loader, RefusesMalformedContentsAndKeepsWhatWasThere) {
  const CNT1_Function good = fn(f1);
  struct Case {
    const char *label;
    std::function<void(Contents &)> spoil;
  };
  // Each change is made to a valid two-entry record after construction. Several spoil entry 1 and
  // leave entry 0 valid, so storing entries while still checking would leave alpha behind. The
  // oversized counts must be refused before reading beyond the two entries that exist.
  const Case cases[] = {
      {"empty library name", [](Contents &c) { c.record.libraryName[0] = '\0'; }},
      {"library name without NUL",
       [](Contents &c) { memset(c.record.libraryName, 'x', sizeof c.record.libraryName); }},
      {"negative count", [](Contents &c) { c.record.entryCount = -1; }},
      {"huge count", [](Contents &c) { c.record.entryCount = INT32_MAX; }},
      {"count past any sane component", [](Contents &c) { c.record.entryCount = 100000; }},
      {"no entry list", [](Contents &c) { c.record.entries = nullptr; }},
      {"empty entry name", [](Contents &c) { c.entries[1].name[0] = '\0'; }},
      {"entry name without NUL",
       [](Contents &c) { memset(c.entries[1].name, 'n', sizeof c.entries[1].name); }},
      {"null function", [](Contents &c) { c.entries[0].function = nullptr; }},
      {"duplicate entry name", [](Contents &c) { strcpy(c.entries[1].name, c.entries[0].name); }},
  };
  // Registered under the same name as the spoiled records, so a refusal that had already removed
  // the old entries would lose keep.
  Contents original("librefuse", {{"keep", good}});
  ASSERT_EQ(zabcnmnt(&original.record, 0), ZABC_OK);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    Contents c("librefuse", {{"alpha", fn(f2)}, {"beta", fn(f3)}});
    k.spoil(c);
    EXPECT_EQ(zabcnmnt(&c.record, 0), ZABC_ERR_ARGUMENT);
    EXPECT_EQ(find("librefuse", "keep"), good);
    EXPECT_EQ(find("librefuse", "alpha"), nullptr);
  }
  // The record is valid here, so the flags alone cause the refusal.
  Contents valid("librefuse-flags", {{"alpha", fn(f2)}});
  EXPECT_EQ(zabcnmnt(&valid.record, 1), ZABC_ERR_ARGUMENT) << "flags must be 0";
  EXPECT_EQ(find("librefuse-flags", "alpha"), nullptr);
  EXPECT_EQ(zabcnmnt(nullptr, 0), ZABC_ERR_ARGUMENT);
}

TEST(Loader, FindRefusesNullArguments) {
  // Set to a function before each call, because the result must be cleared even when another
  // argument is null.
  CNT1_Function f = fn(f1);
  EXPECT_EQ(ZABC_FindEntry(nullptr, "x", &f), ZABC_ERR_ARGUMENT);
  EXPECT_EQ(f, nullptr);
  f = fn(f1);
  EXPECT_EQ(ZABC_FindEntry("x", nullptr, &f), ZABC_ERR_ARGUMENT);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(ZABC_FindEntry("x", "y", nullptr), ZABC_ERR_ARGUMENT);
}

// Both versions contain run, so a lookup must succeed with f1 or f2 at any moment. Not finding it
// would mean that a reader saw the gap between removing one version and storing the other.
TEST(Loader, LookupsDuringReplacementSeeOneWholeVersion) {
  Contents a("libbusy", {{"run", fn(f1)}, {"a-only", fn(f1)}});
  Contents b("libbusy", {{"run", fn(f2)}, {"b-only", fn(f2)}});
  // Registered before the readers start, otherwise their first lookups could miss and count as
  // bad.
  ASSERT_EQ(zabcnmnt(&a.record, 0), ZABC_OK);
  std::atomic<bool> stop{false};
  // Atomic because four readers and the registering thread may all increase it.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        CNT1_Function f = nullptr;
        if (ZABC_FindEntry("libbusy", "run", &f) != ZABC_OK || (f != fn(f1) && f != fn(f2))) ++bad;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // Even rounds store b and odd rounds store a, so each of the 2000 calls changes the version.
    if (zabcnmnt(i % 2 ? &a.record : &b.record, 0) != ZABC_OK) ++bad;
  }
  stop = true;
  // Joined before the count is read and before the variables the readers hold by reference go out
  // of scope.
  for (std::thread &th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(Loader, FullRegistryRefusesNewLibrariesOnly) {
  // In this style the child runs the test program anew instead of continuing from a fork, so it
  // starts without the libraries other tests registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The full registry disappears with the child. Success needs exit code 0 and an empty stderr, so
  // a printed problem fails the test and shows up in its report.
  EXPECT_EXIT(
      {
        /* Far more than a registry should hold; we stop at the first refusal. */
        constexpr int kTries = 100000;
        int stored = 0;
        int rc = ZABC_OK;
        std::vector<std::unique_ptr<Contents>> all;
        for (; stored < kTries; ++stored) {
          all.push_back(std::make_unique<Contents>("cap" + std::to_string(stored),
                                                   std::vector<std::pair<std::string, CNT1_Function>>{
                                                       {"e", fn(f1)}}));
          rc = zabcnmnt(&all.back()->record, 0);
          // Leaving here skips the increment, so stored is both the number of libraries held and
          // the index of the refused one. If cap5 is refused, cap0 to cap4 are stored.
          if (rc != ZABC_OK) break;
        }
        const char *problem = nullptr;
        if (rc != ZABC_ERR_FULL) problem = "never full, or refused for another reason";
        else if (stored == 0) problem = "nothing could be stored";
        Contents replacement("cap0", {{"new", fn(f2)}});
        CNT1_Function f = nullptr;
        if (!problem && zabcnmnt(&replacement.record, 0) != ZABC_OK) problem = "replace refused when full";
        if (!problem && (ZABC_FindEntry("cap0", "new", &f) != ZABC_OK || f != fn(f2))) problem = "replacement lost";
        if (!problem && ZABC_FindEntry(("cap" + std::to_string(stored)).c_str(), "e", &f) != ZABC_ERR_NOT_FOUND) {
          problem = "refused library was stored";
        }
        for (int i = 1; !problem && i < stored; ++i) {
          // Starts at 1 because cap0 was replaced and no longer has an entry e.
          if (ZABC_FindEntry(("cap" + std::to_string(i)).c_str(), "e", &f) != ZABC_OK) problem = "lost a library";
        }
        if (problem) fprintf(stderr, "%s\n", problem);
        fflush(stderr);
        _exit(problem ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
