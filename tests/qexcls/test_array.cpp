/*
** test_array.cpp - QEX::Array: growth, copying, insert/remove/shift, the
** failed bounds checks and the index exception.
*/
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "agt_cfg/qexstring.h"
#include "qexarryi"

namespace {

using StrArray = QEX::Array<QEX::String>;

// Every item goes through append, so a list of up to eight items leaves the array at its starting
// capacity of 8. Later tests count on that when they expect an untouched capacity or a forced
// reallocation.
StrArray make(const std::vector<std::string> &items) {
  StrArray a;
  for (const std::string &s : items) a.append(QEX::String(s.c_str()));
  return a;
}

// Reads by the const operator[] and stops at getSize, so values left in slots past the size do not
// show up here; a test that wants those has to go through getData.
std::vector<std::string> contents(const StrArray &a) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < a.getSize(); ++i) out.push_back(a[i].data());
  return out;
}

/* An element that can only be assigned, never copy-constructed; counts
** assignments so the copying rule is visible. */
struct AssignOnly {
  // Shared by every AssignOnly, so a test must set it to zero right before the step it measures.
  static int assignments;
  int value = 0;
  AssignOnly() = default;
  // With the copy constructor deleted, an Array member used here that copy-constructs an element
  // would fail to compile, so building the test is part of the check.
  AssignOnly(const AssignOnly &) = delete;
  AssignOnly &operator=(const AssignOnly &other) {
    ++assignments;
    value = other.value;
    return *this;
  }
};
int AssignOnly::assignments = 0;

TEST(ArrayGrowth, ExactFitFromTheNinthAppend) {
  StrArray a;
  EXPECT_EQ(a.getSize(), 0u);
  EXPECT_EQ(a.getCapacity(), 8u);
  // Kept to show that the first eight appends fill the storage already there and do not move the
  // elements.
  const QEX::String *first = a.getData();
  for (std::uint32_t k = 1; k <= 12; ++k) {
    a.append(QEX::String(std::to_string(k).c_str()));
    EXPECT_EQ(a.getSize(), k);
    // Past eight the capacity follows the size one by one: the ninth append gives 9 and the
    // twelfth gives 12, with no spare slots.
    EXPECT_EQ(a.getCapacity(), k <= 8 ? 8u : k) << "after " << k << " appends";
    if (k <= 8) {
      EXPECT_EQ(a.getData(), first);
    }
  }
  for (std::uint32_t i = 0; i < a.getSize(); ++i) EXPECT_EQ(a[i], std::to_string(i + 1).c_str());
}

TEST(ArrayGrowth, SizedConstructionClearReserveAndGrow) {
  StrArray sized(3);
  EXPECT_EQ(sized.getSize(), 3u);
  // The sized constructor leaves ten slots beyond the three asked for, unlike append and grow,
  // which fit exactly.
  EXPECT_EQ(sized.getCapacity(), 13u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(sized[i].empty());

  StrArray a = make({"a", "b"});
  // Five is below the present capacity of 8, so the request changes nothing.
  a.reserveCapacity(5);
  EXPECT_EQ(a.getCapacity(), 8u);
  a.reserveCapacity(20);
  EXPECT_EQ(a.getCapacity(), 20u);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "b"}));
  a.reserveCapacity(10);
  EXPECT_EQ(a.getCapacity(), 20u) << "reserve never shrinks";
  // Clearing also takes the capacity from 20 back to 8, so a pointer from getData should not be
  // kept across it.
  a.clear();
  EXPECT_EQ(a.getSize(), 0u);
  EXPECT_EQ(a.getCapacity(), 8u);

  /* grow reuses the slots past the size, old values included. */
  QEX::Array<int> n;
  for (int v : {1, 2, 3}) n.append(v);
  // Leaves size 1 with 2 and 3 still in slots 1 and 2; growing by 2 then brings both back into
  // view.
  n.remove(1, 2);
  n.grow(2);
  ASSERT_EQ(n.getSize(), 3u);
  EXPECT_EQ(n[1], 2);
  EXPECT_EQ(n[2], 3);
  // 3 in use plus 8 more is 11, which is over the capacity of 8, so the storage is replaced and
  // fitted to exactly 11.
  n.grow(8);
  EXPECT_EQ(n.getSize(), 11u);
  EXPECT_EQ(n.getCapacity(), 11u);
  EXPECT_EQ(n[10], 0) << "fresh slots of a scalar array read as zero";
}

TEST(ArrayCopy, CopyKeepsCapacityAndSelfAssignmentChangesNothing) {
  StrArray a = make({"x", "y"});
  a.reserveCapacity(30);
  StrArray copy(a);
  // The copy takes over the capacity of 30, not just room for the two elements in use.
  EXPECT_EQ(copy.getCapacity(), 30u);
  EXPECT_EQ(contents(copy), contents(a));
  EXPECT_NE(copy.getData(), a.getData());

  const QEX::String *before = a.getData();
  // Assigning through a reference hides the self-assignment from compilers that warn about a plain
  // a = a.
  StrArray &self = a;
  a = self;
  EXPECT_EQ(a.getData(), before);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"x", "y"}));

  StrArray other = make({"p", "q", "r", "s"});
  // The target starts with four elements and capacity 8; both its size and its capacity are
  // replaced by those of the source.
  other = a;
  EXPECT_EQ(contents(other), contents(a));
  EXPECT_EQ(other.getCapacity(), 30u);
  a[0].assign("changed");
  EXPECT_EQ(other[0], "x") << "a copy does not share elements";
}

TEST(ArrayCopy, ElementsAreOnlyAssigned) {
  QEX::Array<AssignOnly> a;
  AssignOnly item;
  for (int v = 0; v < 8; ++v) {
    item.value = v;
    a.append(item);
  }
  // The eight appends above assigned elements too, so the count starts again here.
  AssignOnly::assignments = 0;
  a.reserveCapacity(20);
  EXPECT_EQ(AssignOnly::assignments, 8) << "one assignment per element in use";
  QEX::Array<AssignOnly> b(a);
  // A running total: 8 from the reserve and 8 from the copy. Unused slots are not copied, though
  // the capacity is 20.
  EXPECT_EQ(AssignOnly::assignments, 16);
  for (std::uint32_t i = 0; i < b.getSize(); ++i) EXPECT_EQ(b[i].value, static_cast<int>(i));
}

TEST(ArrayCopy, CopyMemAssignsInAscendingOrder) {
  int v[] = {1, 2, 3, 4};
  // Source and target overlap. Going upwards, each value is read before it is overwritten and
  // gives 2, 3, 4; going downwards would spread the last value and give 4, 4, 4, 4.
  QEX::CopyMem(v, v + 1, 3);
  EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{2, 3, 4, 4}));
}

TEST(ArrayEdit, InsertRemovePrependAndShift) {
  StrArray a = make({"a", "b", "c"});
  QEX::String xy[] = {"x", "y"};
  a.insert(1, xy, 2);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "x", "y", "b", "c"}));
  a.remove(1, 2);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "b", "c"}));

  // An index equal to the size is allowed for insert and adds at the end; one more than that is a
  // failed check.
  a.insert(3, QEX::String("d"));
  a.prepend(QEX::String("z"));
  a.insert(2, QEX::String("m"));
  EXPECT_EQ(contents(a), (std::vector<std::string>{"z", "a", "m", "b", "c", "d"}));
  a.remove(0);
  // After the first removal the list is a, m, b, c, d, so index 1 now means "m".
  a.remove(1);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "b", "c", "d"}));

  /* Removing the tail only lowers the size; the slot keeps its value. */
  a.remove(2, 2);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "b"}));
  // Read through getData because a[2] would throw now that the size is 2.
  EXPECT_EQ(a.getData()[2], "c");

  StrArray empty;
  // A count of zero at index 0 is accepted even on an empty array, where no element exists at that
  // index.
  empty.remove(0, 0);
  empty.insert(0, xy, 0);
  EXPECT_EQ(empty.getSize(), 0u);

  QEX::Array<int> n;
  for (int v : {0, 1, 2, 3, 4, 5}) n.append(v);
  // The arguments are target, source and count. The target lies above the source and overlaps it,
  // so the copy has to run downwards; upwards it would give 0, 1, 0, 1, 0, 1.
  n.shift(2, 0, 4);
  EXPECT_EQ(std::vector<int>(n.getData(), n.getData() + 6), (std::vector<int>{0, 1, 0, 1, 2, 3}));
  // The opposite case: the target lies below the source, so this copy has to run upwards.
  n.shift(0, 2, 4);
  EXPECT_EQ(std::vector<int>(n.getData(), n.getData() + 6), (std::vector<int>{0, 1, 2, 3, 2, 3}));
  n.shift(1, 1, 3);
  EXPECT_EQ(std::vector<int>(n.getData(), n.getData() + 6), (std::vector<int>{0, 1, 2, 3, 2, 3}));
}

TEST(ArrayEdit, OwnElementsAsSource) {
  /* Full storage, so each call below must reallocate before copying. */
  StrArray a = make({"0", "1", "2", "3", "4", "5", "6", "7"});
  // The argument refers into the storage that this call replaces, so its value must still be
  // readable after the new storage is made.
  a.append(a[0]);
  EXPECT_EQ(a[8], "0");
  a.insert(0, a[8]);
  a.prepend(a[a.getSize() - 1]);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"0", "0", "0", "1", "2", "3", "4", "5", "6", "7", "0"}));

  StrArray b = make({"a", "b", "c"});
  // 3 + 3 fits into 8 slots, so here the source stays in place while the elements are added behind
  // it.
  b.append(b.getData(), b.getSize());
  EXPECT_EQ(contents(b), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
  // 6 + 3 needs a ninth slot, and the source lies behind the insertion point, so the elements
  // being copied are also among those that move up.
  b.insert(1, b.getData() + 3, 3);
  EXPECT_EQ(contents(b), (std::vector<std::string>{"a", "a", "b", "c", "b", "c", "a", "b", "c"}));
}

struct FailCase {
  const char *name;
  std::function<void(StrArray &)> call;
};

TEST(ArrayChecks, FailedCheckPrintsThrowsAndLeavesArrayAlone) {
  QEX::String item("x");
  // Each call starts from three elements in eight slots. The large counts are chosen so that a
  // 32-bit sum wraps to something that seems to fit: 3 + 0xFFFFFFFE gives 1 and 1 + 0xFFFFFFFF
  // gives 0. The last two cases end at 6 + 3 = 9, one past the storage.
  const std::vector<FailCase> cases = {
      {"index at size", [](StrArray &a) { (void)a[3]; }},
      {"index inside capacity only", [](StrArray &a) { (void)a[7]; }},
      {"const index", [](StrArray &a) { (void)static_cast<const StrArray &>(a)[3]; }},
      {"insert past size", [&](StrArray &a) { a.insert(4, item); }},
      {"prepend of a wrapping count", [&](StrArray &a) { a.prepend(&item, 0xFFFFFFFEu); }},
      {"insert of a wrapping count", [&](StrArray &a) { a.insert(1, &item, 0xFFFFFFFFu); }},
      {"remove past size", [](StrArray &a) { a.remove(2, 2); }},
      {"remove at size", [](StrArray &a) { a.remove(3); }},
      {"remove with wrapping end", [](StrArray &a) { a.remove(1, 0xFFFFFFFFu); }},
      {"append of a wrapping count", [&](StrArray &a) { a.append(&item, 0xFFFFFFFDu); }},
      {"append from null", [](StrArray &a) { a.append(nullptr, 1); }},
      {"grow that wraps", [](StrArray &a) { a.grow(0xFFFFFFFFu); }},
      {"shift out of storage", [](StrArray &a) { a.shift(6, 0, 3); }},
      {"own run past storage", [](StrArray &a) { a.append(a.getData() + 6, 3); }},
  };
  // The first group is the path, which must end in the header's name, and the second is the line.
  // The whole output has to match, so a failed check prints exactly one line.
  const std::regex line("IndexOutOfBoundsException (.*qexarryi):([0-9]+)\n");
  for (const FailCase &c : cases) {
    SCOPED_TRACE(c.name);
    StrArray a = make({"a", "b", "c"});
    const QEX::String *data = a.getData();
    std::string message;
    testing::internal::CaptureStdout();
    try {
      c.call(a);
      ADD_FAILURE() << "no exception";
    } catch (const QEX::IndexOutOfBoundsException &e) {
      // Copied out because the exception object is gone once the handler ends.
      message = e.getMessage();
    }
    std::string printed = testing::internal::GetCapturedStdout();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(printed, m, line)) << printed;
    // The message carries the same file and line as the printed text, in the opposite order.
    EXPECT_EQ(message, "line: " + m[2].str() + ", file: " + m[1].str());
    EXPECT_EQ(a.getSize(), 3u);
    EXPECT_EQ(a.getCapacity(), 8u);
    // An unchanged pointer shows that the check came before any reallocation.
    EXPECT_EQ(a.getData(), data);
    EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "b", "c"}));
  }
}

TEST(ArrayChecks, SizedConstructionThatWrapsFails) {
  testing::internal::CaptureStdout();
  // With ten spare slots added, 0xFFFFFFF8 would wrap to 2, so the constructor has to refuse the
  // size before it allocates.
  EXPECT_THROW(StrArray a(0xFFFFFFF8u), QEX::IndexOutOfBoundsException);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("IndexOutOfBoundsException "), std::string::npos);
}

TEST(IndexException, MessageIsBounded) {
  QEX::IndexOutOfBoundsException shortName(42, "file.h");
  EXPECT_STREQ(shortName.getMessage(), "line: 42, file: file.h");

  std::string longName(2000, 'n');
  QEX::IndexOutOfBoundsException longOne(7, longName.c_str());
  std::string message = longOne.getMessage();
  // The text is cut to fit the fixed buffer, whose last byte is the terminating NUL.
  EXPECT_EQ(message.size(), QEX::INDEX_EXCEPTION_MESSAGE_SIZE - 1);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(message.rfind("line: 7, file: nnn", 0), 0u);

  QEX::IndexOutOfBoundsException noName(-1, nullptr);
  EXPECT_STREQ(noName.getMessage(), "line: -1, file: ");
}

}  // namespace
