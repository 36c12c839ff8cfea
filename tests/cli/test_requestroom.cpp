/*
** test_requestroom.cpp - texts that reach the end of the host's request
** buffer: a piece that overshoots the room left by a byte or two is never
** written past the buffer, whatever the visible result.  The test host lays
** guard bytes after the buffer and checks them after every call.
*/
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qexcliapi.h"
#include "qexclihost.h"
#include "testhost.h"

using testhost::Conversation;
using testhost::deployAnswer;
using testhost::nodeProducts;

namespace {

/* Room for text in the host's buffer, its NUL excluded. */
const size_t ROOM = QEX_CLI_REQUEST_SIZE - 1;
/* Bytes a character reference for '&' takes in a statement. */
const size_t AMPERSAND_REFERENCE_BYTES = 5; /* "&amp;" */
/* Bytes a quote takes inside a literal, doubled. */
const size_t DOUBLED_QUOTE_BYTES = 2;

class RequestRoom : public ::testing::Test {
 protected:
  void SetUp() override { testhost::reset(); }
  void TearDown() override { testhost::endRunAndReset(); }

  /* Where a Zarn agent's configuration value starts in its deploy statement. */
  static size_t zarnConfigOffset() {
    const std::string marker = "ConfigValueMarker";
    Conversation probe({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=" + marker});
    probe.call();
    EXPECT_EQ(probe.call(nodeProducts({"GN"})), QEX_RC_OK);
    const size_t at = probe.text().find(marker);
    EXPECT_NE(at, std::string::npos) << probe.text().substr(0, 200);
    probe.call(deployAnswer("0", "", ""));
    return at;
  }
};

/* The value's last piece is a run of plain characters, a character
** reference or a doubled quote, and it overshoots the room it finds by one or
** two bytes: the statement is refused as too long and the buffer's end is
** never passed. */
TEST_F(RequestRoom, AStatementPieceOverTheRoomLeftIsDroppedWhole) {
  const size_t at = zarnConfigOffset();
  ASSERT_LT(at + AMPERSAND_REFERENCE_BYTES, ROOM);
  const size_t left = ROOM - at; /* room the value's first byte finds */
  struct Case {
    std::string name;
    std::string value;
  };
  std::vector<Case> cases;
  for (size_t over : {1, 2}) {
    const std::string by = " over by " + std::to_string(over);
    cases.push_back({"plain run" + by, std::string(left + over, 'c')});
    cases.push_back(
        {"reference" + by, std::string(left - AMPERSAND_REFERENCE_BYTES + over, 'c') + "&"});
    cases.push_back(
        {"doubled quote" + by, std::string(left - DOUBLED_QUOTE_BYTES + over, 'c') + "'"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Conversation run({"-n", "node1", "-t", "za", "-p", "ZA.CONFIG=" + c.value});
    run.call();
    EXPECT_EQ(run.call(nodeProducts({"GN"})), QEX_RC_REFUSED_ITEMS);
    EXPECT_FALSE(run.wrotePastBuffer());
    EXPECT_EQ(run.text(), "021E@S@1@ZA.CONFIG");
    EXPECT_FALSE(run.sent());
    EXPECT_TRUE(run.processed());
  }
}

/* A message code whose parameter overshoots the room by one or two bytes is
** cut to fill the buffer exactly, and nothing goes past it. */
TEST_F(RequestRoom, AMessageParameterOverTheRoomLeftIsCutAtTheBuffersEnd) {
  const std::string head = "016E@S@2@ab@";
  for (size_t over : {1, 2}) {
    SCOPED_TRACE("over by " + std::to_string(over));
    const std::string parameter(ROOM - head.size() + over, 'p');
    Conversation run({"-n", "node1", "-t", "ab"});
    run.call();
    run.call(nodeProducts({"GN"}));
    EXPECT_EQ(run.call(deployAnswer("19", "DPL1019E", parameter)), QEX_RC_REFUSED_NAMED);
    EXPECT_FALSE(run.wrotePastBuffer());
    EXPECT_EQ(run.text(), head + parameter.substr(0, ROOM - head.size()));
    EXPECT_TRUE(run.processed());
  }
}

}  // namespace
