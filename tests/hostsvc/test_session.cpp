/*
** test_session.cpp - authorisation answered from the host's session.
*/
#include <gtest/gtest.h>

#include <string>

#include "qexhost.h"

namespace {

class Session : public testing::Test {
 protected:
  // The session is kept by the host, not by this object, so it is cleared both before and after
  // each test.
  void SetUp() override { QEXH_ClearSession(); }
  void TearDown() override { QEXH_ClearSession(); }
};

TEST_F(Session, WithoutASessionNobodyIsAuthorised) { EXPECT_EQ(getUserAuthorization(), 0); }

TEST_F(Session, FollowsThePermissionOfTheSession) {
  struct Case {
    int mayAddSystems;
    int authorised;
  };
  // A nonzero permission is reduced to 1: 42 and -1 both come back as 1.
  const Case cases[] = {{1, 1}, {0, 0}, {42, 1}, {-1, 1}};
  for (const Case &c : cases) {
    ASSERT_EQ(QEXH_SetSession("admin", c.mayAddSystems), QEXH_OK);
    EXPECT_EQ(getUserAuthorization(), c.authorised) << "permission " << c.mayAddSystems;
  }
  QEXH_ClearSession();
  EXPECT_EQ(getUserAuthorization(), 0);
}

// The refused calls ask for permission 0, so one that took effect would turn the 1 into 0. A name
// of 256 characters is accepted, and that call replaces the session.
TEST_F(Session, RefusedSessionsLeaveTheCurrentOneInPlace) {
  ASSERT_EQ(QEXH_SetSession("admin", 1), QEXH_OK);
  EXPECT_EQ(QEXH_SetSession(nullptr, 0), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(QEXH_SetSession("", 0), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(QEXH_SetSession(std::string(257, 'u').c_str(), 0), QEXH_ERR_ARGUMENT);
  EXPECT_EQ(getUserAuthorization(), 1);
  EXPECT_EQ(QEXH_SetSession(std::string(256, 'u').c_str(), 0), QEXH_OK);
  EXPECT_EQ(getUserAuthorization(), 0);
}

}  // namespace
