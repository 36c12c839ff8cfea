/*
** deploy_test.cpp - the command table: deploys, reconfigurations, injected
** faults, stored configurations and refusals.
*/
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "srvadmin.h"
#include "srvstate.h"
#include "srvtestutil.h"

namespace {

using srvtest::lit;
using srvtest::Reply;
using Row = std::vector<std::string>;

// The helpers read agents and configurations back through the server's own SQL, so the tests judge
// what a client would see; only fileBytes() goes past the server to the disk.
class DeployTest : public srvtest::ServerTest {
 protected:
  /* The agent rows deployed through a node: NODE, PRODUCT, Q7ONLINE, VERSION. */
  std::vector<Row> agentsOf(const std::string &node) {
    // Sorted by NODE so that tests can compare the whole list without depending on storage order.
    Reply r = query("SELECT NODE, PRODUCT, Q7ONLINE, VERSION FROM Q7SRV.INODESTS WHERE THRUNODE=" +
                    lit(node) + " ORDER BY NODE");
    std::vector<Row> out;
    for (const auto &row : r.rows) {
      Row o;
      // A null becomes a visible marker, so it cannot pass for an empty string in a comparison.
      for (const auto &v : row) o.push_back(v.value_or("<null>"));
      out.push_back(o);
    }
    return out;
  }

  // Fetches the configuration with GETCONFIG, which returns the stream in RETMSGPARM, the third
  // column. An agent without a configuration gives an empty string; a refusal fails the check on
  // RETVAL.
  std::string storedConfig(const std::string &agent, const std::string &node,
                           const std::string &type) {
    Row a = command("SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE TARGETMSN = " +
                    lit(agent) + " AND NODEID = " + lit(node) + " AND PRODUCT = " + lit(type) +
                    " AND COMMAND = 'GETCONFIG'");
    EXPECT_EQ(a.size(), 3u);
    // The check above does not stop the function, so a short answer must be left here before a[2]
    // is read.
    if (a.size() != 3) return "<none>";
    EXPECT_EQ(a[0], "0") << a[1] << " " << a[2];
    return a[2];
  }

  /* The file and the write-ahead log it keeps beside it between runs. */
  std::string fileBytes() {
    std::string bytes;
    for (const char *suffix : {"", "-wal"}) {
      // A log that does not exist leaves the stream unopened, which reads as no bytes, so the
      // function works with or without one.
      std::ifstream in(dbPath_ + suffix, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
  }
};

TEST_F(DeployTest, DeployRecordsTheAgentAndKeepsSecretsEncrypted) {
  const std::string secret = "s3cr3t-Pa55";
  const std::string cipher = srvtest::encrypt(secret);
  // rfind with position 0 can only match at the start, so this tests for the prefix of an
  // encrypted value.
  ASSERT_EQ(cipher.rfind("QXS1.", 0), 0u) << cipher;
  const std::string stream =
      srvtest::configStream({{"SECT", "key", "val"}, {"db", "Admin_PASSWORD", cipher}});

  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "ab", stream)), (Row{"0", "", ""}));
  // The type was sent as "ab"; it is stored in upper case and also forms the agent's name,
  // node1:AB.
  EXPECT_EQ(agentsOf("node1"), (std::vector<Row>{{"node1:AB", "AB", "Y", "1.0.2"}}));
  Reply r = query("SELECT HOSTADDR FROM Q7SRV.INODESTS WHERE NODE='node1:AB'");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "tcp:10.0.0.11:7757<NM>node1</NM>");

  EXPECT_EQ(storedConfig("node1:AB", "node1", "ab"), stream);

  /* The write made inside the statement is durable, and only the
  ** encrypted form reached the file. */
  close();
  // The server was closed first, so the bytes are those left on disk between runs.
  std::string bytes = fileBytes();
  // Shows that the search looks in the right place. Without it, the absence of the secret would
  // also hold for an empty read.
  EXPECT_NE(bytes.find(stream), std::string::npos);
  EXPECT_EQ(bytes.find(secret), std::string::npos);
  open();
  // The second open found the existing file and did not create one, so the agent counted next
  // comes from disk.
  EXPECT_EQ(created_, 0);
  EXPECT_EQ(agentsOf("node1").size(), 1u);
}

TEST_F(DeployTest, RefusalsOfTheRealRules) {
  // Each answer carries its own parameters: 19 names the node alone, 14 the type and the node's
  // platform. The type comes back as the caller wrote it, so "RK" stays in upper case.
  const struct {
    const char *node;
    const char *type;
    Row answer;
  } cases[] = {
      {"node3", "ab", {"19", "DPL1019E", "node3"}},
      {"node1", "nb", {"14", "DPL1014E", "nb,linux"}},
      {"node2", "RK", {"14", "DPL1014E", "RK,windows"}},
      {"nosuch", "ab", {"1", "DPL1099E", "node nosuch has no operating-system agent"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(command(deploySql("DEPLOY", c.node, c.type, "")), c.answer)
        << c.node << " " << c.type;
  }
  // A refusal by these rules leaves no agent behind, unlike some injected faults, which leave one
  // offline.
  EXPECT_TRUE(agentsOf("node1").empty());
  EXPECT_TRUE(agentsOf("node2").empty());
  EXPECT_TRUE(agentsOf("node3").empty());
}

TEST_F(DeployTest, SecondDeployOfATypeIsAlreadyDeployedWhateverTheCase) {
  ASSERT_EQ(command(deploySql("DEPLOY", "node2", "AB", ""))[0], "0");
  EXPECT_EQ(command(deploySql("DEPLOY", "node2", "AB", "")), (Row{"5", "DPL1005E", "AB,node2"}));
  // The lookup ignores case, but the message repeats the type as given: "ab,node2" here,
  // "AB,node2" above.
  EXPECT_EQ(command(deploySql("DEPLOY", "node2", "ab", "")), (Row{"5", "DPL1005E", "ab,node2"}));
  EXPECT_EQ(agentsOf("node2").size(), 1u);
}

TEST_F(DeployTest, AnEmptyOrOtherTargetDoesNotHideTheDeployedAgent) {
  const std::string stream = srvtest::configStream({{"SECT", "key", "one"}});
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ud", stream))[0], "0");
  const std::string keyed = "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE ";
  // Neither value names the deployed agent node1:UD. It still has to be found by node and type,
  // otherwise a second deploy would go through.
  for (const char *target : {"''", "'other'"}) {
    EXPECT_EQ(command(keyed + "TARGETMSN = " + target +
                      " AND NODEID = 'node1' AND PRODUCT = 'ud' AND COMMAND = 'DEPLOY'"),
              (Row{"5", "DPL1005E", "ud,node1"}))
        << target;
  }
  const std::string other = srvtest::configStream({{"SECT", "key", "two"}});
  // SETCONFIG must find the agent in the same way when the target is empty, and really write to
  // it, as the read below confirms.
  EXPECT_EQ(command(keyed + "TARGETMSN = '' AND NODEID = 'node1' AND PRODUCT = 'ud' AND "
                            "COMMAND = 'SETCONFIG' AND CONTEXT = " + lit(other)),
            (Row{"0", "", ""}));
  EXPECT_EQ(storedConfig("node1:UD", "node1", "ud"), other);
}

TEST_F(DeployTest, SetConfigReplacesTheStoredConfiguration) {
  const std::string first = srvtest::configStream({{"SECT", "key", "one"}});
  const std::string second =
      srvtest::configStream({{"SECT", "key", "two"}, {"x", "password", srvtest::encrypt("pw")}});
  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ud", first))[0], "0");
  EXPECT_EQ(command(deploySql("SETCONFIG", "node1", "ud", second)), (Row{"0", "", ""}));
  EXPECT_EQ(storedConfig("node1:UD", "node1", "ud"), second);
  EXPECT_EQ(agentsOf("node1").size(), 1u);

  // No rk agent exists here. SETCONFIG refuses with 6 and does not create one, so the node still
  // has a single agent.
  EXPECT_EQ(command(deploySql("SETCONFIG", "node1", "rk", second)),
            (Row{"6", "DPL1006E", "rk,node1"}));
  EXPECT_EQ(agentsOf("node1").size(), 1u);
}

/* A configuration equal to the stored one is answered DPL1040I and not
** written; any difference, down to the order of entries or the plain text
** of a secret, is written. */
TEST_F(DeployTest, SetConfigOfTheStoredConfigurationWritesNothing) {
  const std::string secret = srvtest::encrypt("pw1");
  const struct {
    const char *name;
    std::string stored, given;
    // Selects both the expected answer and which of the two streams must be read back afterwards.
    bool same;
  } cases[] = {
      {"the same text", "V=1;I=i;S=s;E=k=v", "V=1;I=i;S=s;E=k=v", true},
      {"a secret sealed again", srvtest::configStream({{"db", "password", secret}}),
       srvtest::configStream({{"db", "password", srvtest::encrypt("pw1")}}), true},
      {"no configuration on both sides", "", "", true},
      {"another secret", srvtest::configStream({{"db", "password", secret}}),
       srvtest::configStream({{"db", "password", srvtest::encrypt("pw2")}}), false},
      {"a secret given in clear", srvtest::configStream({{"db", "password", secret}}),
       srvtest::configStream({{"db", "password", "pw1"}}), false},
      {"another instance name", "V=1;I=one;S=s;E=k=v", "V=1;I=two;S=s;E=k=v", false},
      {"another name of an instance without entries", "V=1;I=one", "V=1;I=two", false},
      {"the entries in another order", "V=1;I=;S=a;E=x=1;S=b;E=y=2", "V=1;I=;S=b;E=y=2;S=a;E=x=1",
       false},
      {"one entry more", "V=1;I=;S=a;E=x=1", "V=1;I=;S=a;E=x=1;S=a;E=y=2", false},
      {"a value with a leading equals sign", srvtest::configStream({{"a", "x", "v"}}),
       srvtest::configStream({{"a", "x", "=v"}}), false},
      {"a configuration where none was", "", "V=1;I=;S=a;E=x=1", false},
  };
  // Each round deploys the stored text, reconfigures with the given one and uninstalls, so every
  // case starts without an agent. The ASSERTs end the test when that setup fails, since later
  // rounds would then mean nothing.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ud", c.stored))[0], "0");
    EXPECT_EQ(command(deploySql("SETCONFIG", "node1", "ud", c.given)),
              c.same ? (Row{"0", "DPL1040I", "node1:UD"}) : (Row{"0", "", ""}));
    // For a secret sealed again, the stored text must still be the first sealed form, which shows
    // that the new one was not written over it. A secret given in clear counts as different even
    // though its plain text is the same.
    EXPECT_EQ(storedConfig("node1:UD", "node1", "ud"), c.same ? c.stored : c.given);
    ASSERT_EQ(command(deploySql("UNINSTALL", "node1", "ud", ""))[0], "0");
  }
}

/* A Zarn agent is never reconfigured: its stored settings given again are
** unchanged, any others stay "already deployed". */
TEST_F(DeployTest, ZarnDeployOfTheStoredSettingsIsUnchanged) {
  const std::string head =
      "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND PRODUCT "
      "= 'za' AND COMMAND = 'DEPLOY' AND ZACONFIG = 'cfg1'";
  ASSERT_EQ(command(head + " AND ZASCRIPT = 's.sh' AND CONTEXT = 'RESTART=Y'")[0], "0");
  // Kept to compare at the end, so that neither the unchanged deploy nor the refused ones can have
  // altered it.
  const std::string stored = storedConfig("node1:ZA", "node1", "za");
  EXPECT_EQ(command(head + " AND ZASCRIPT = 's.sh' AND CONTEXT = 'RESTART=Y'"),
            (Row{"0", "DPL1040I", "node1:ZA"}));
  // Each variant departs from the stored settings in one place: CONTEXT left out, ZASCRIPT left
  // out, another RESTART value, an empty script. A setting left out counts as different and is not
  // ignored.
  for (const std::string &other : {std::string(" AND ZASCRIPT = 's.sh'"),
                                   std::string(" AND CONTEXT = 'RESTART=Y'"),
                                   std::string(" AND ZASCRIPT = 's.sh' AND CONTEXT = 'RESTART=N'"),
                                   std::string(" AND ZASCRIPT = '' AND CONTEXT = 'RESTART=Y'")}) {
    EXPECT_EQ(command(head + other), (Row{"5", "DPL1005E", "za,node1"})) << other;
  }
  EXPECT_EQ(storedConfig("node1:ZA", "node1", "za"), stored);
}

TEST_F(DeployTest, ConfigurationThatFailsItsChecksIsRefusedAndNotStored) {
  const std::string good = srvtest::encrypt("pw");
  std::string tampered = good;
  size_t mid = good.rfind('.') + 8; /* well inside the encoded bytes */
  // Stops before the write below could fall outside the string.
  ASSERT_LT(mid, good.size());
  // Swapping between A and B changes the character whatever it was, and puts a plain letter there,
  // so the value is not refused merely for an odd character.
  tampered[mid] = tampered[mid] == 'A' ? 'B' : 'A';
  // Three secrets that cannot be accepted, by a different prefix, an altered character or nothing
  // after the prefix, and one text that is no stream at all. All four get the same answer, 98.
  const std::string cases[] = {
      srvtest::configStream({{"db", "password", "QXC1:default:bm90IGEgY2lwaGVy"}}),
      srvtest::configStream({{"db", "password", tampered}}),
      srvtest::configStream({{"db", "password", "QXC1:"}}),
      "this is not a configuration stream",
  };
  for (const std::string &stream : cases) {
    EXPECT_EQ(command(deploySql("DEPLOY", "node1", "ab", stream)),
              (Row{"98", "DPL1098E", "ab,node1"}))
        << stream;
  }
  EXPECT_TRUE(agentsOf("node1").empty());

  ASSERT_EQ(command(deploySql("DEPLOY", "node1", "ab", ""))[0], "0");
  // The check also guards SETCONFIG: the agent was deployed without a configuration and must still
  // have none after the refusal.
  EXPECT_EQ(command(deploySql("SETCONFIG", "node1", "ab", cases[0])),
            (Row{"98", "DPL1098E", "ab,node1"}));
  EXPECT_EQ(storedConfig("node1:AB", "node1", "ab"), "");
}

TEST_F(DeployTest, InjectedFaultsAnswerFirstAndAreUsedUp) {
  const struct {
    int code;
    Row answer;
    // Whether the failed deploy still leaves an agent, shown with Q7ONLINE "N". Here 1024 to 1026
    // do; 3 and 19 leave nothing.
    bool recordedOffline;
  } cases[] = {
      {1024, {"1024", "DPL1024E", "ab,node1"}, true},
      {1025, {"1025", "DPL1025E", "ab,node1"}, true},
      {1026, {"1026", "DPL1026E", "ab,node1"}, true},
      {3, {"3", "DPL1001E", "ab,node1,injected fault"}, false},
      {19, {"19", "DPL1019E", "node1"}, false},
  };
  for (const auto &c : cases) {
    // Armed for "AB" while the deploy sends "ab", so the match has to ignore case.
    armFault("node1", "AB", "DEPLOY", c.code);
    EXPECT_EQ(command(deploySql("DEPLOY", "node1", "ab", "")), c.answer) << c.code;
    std::vector<Row> agents = agentsOf("node1");
    if (c.recordedOffline) {
      EXPECT_EQ(agents, (std::vector<Row>{{"node1:AB", "AB", "N", "1.0.2"}})) << c.code;
    } else {
      EXPECT_TRUE(agents.empty()) << c.code;
    }
    /* Used up: the real rules answer the next deploy. */
    Row next = command(deploySql("DEPLOY", "node1", "ab", ""));
    // An agent left offline still counts as deployed, so the next deploy answers 5. After 3 or 19
    // the node is empty and the deploy succeeds with 0.
    EXPECT_EQ(next[0], c.recordedOffline ? "5" : "0") << c.code;
    // Either way an agent exists by now, from the fault or from the second deploy, so the removal
    // succeeds and clears the node for the next code.
    ASSERT_EQ(command(deploySql("UNINSTALL", "node1", "ab", ""))[0], "0");
  }
}

TEST_F(DeployTest, FaultMatchingWildcardsCountsAndOwnMessage) {
  // The count of 2 belongs to the rule, not to a node or type: node2 with ud and node1 with rk use
  // it up, and the third deploy gets through.
  armFault("*", "*", "DEPLOY", 1025, 2);
  EXPECT_EQ(command(deploySql("DEPLOY", "node2", "ud", ""))[0], "1025");
  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "rk", ""))[0], "1025");
  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "ud", ""))[0], "0");

  qexsrv::FaultRule f;
  f.node = "node1";
  f.product = "ab";
  f.command = "SETCONFIG";
  f.code = 42;
  // The flags say that the message id and its parameters were given; the answer below then carries
  // these texts as they stand.
  f.hasMsgid = true;
  f.msgid = "DPL1001E";
  f.hasParm = true;
  f.parm = "ab,node1,disk full";
  std::string error;
  ASSERT_TRUE(qexsrv::addFault(server_->state, f, &error)) << error;
  /* Only the command it names. */
  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "ab", ""))[0], "0");
  // Without the fault this would answer 0 with DPL1040I, because the stored and the given
  // configuration are both empty. The fault therefore comes before that comparison.
  EXPECT_EQ(command(deploySql("SETCONFIG", "node1", "ab", "")),
            (Row{"42", "DPL1001E", "ab,node1,disk full"}));
}

/* Settings that look like separators read back as they were stored. */
TEST_F(DeployTest, ZarnSettingsReadBackWhateverTheyHold) {
  EXPECT_EQ(command("SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' "
                    "AND PRODUCT = 'zm' AND COMMAND = 'DEPLOY' AND ZACONFIG = 'a;ZASCRIPT=b'"),
            (Row{"0", "", ""}));
  // The semicolon and equals sign inside the value are stored as %3B and %3D. Unescaped,
  // "a;ZASCRIPT=b" would be split at the semicolon when the stream is read.
  EXPECT_EQ(storedConfig("node1:ZM", "node1", "zm"), "V=1;I=;S=ZA;E=CONFIG=a%3BZASCRIPT%3Db");
}

TEST_F(DeployTest, ZarnAgentsStoreTheirSettings) {
  const std::string sql =
      "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND PRODUCT = "
      "'za' AND COMMAND = 'DEPLOY' AND ZACONFIG = 'cfg1' AND ZASCRIPT = 's.sh' AND CONTEXT = "
      "'RESTART=Y'";
  EXPECT_EQ(command(sql), (Row{"0", "", ""}));
  // The three settings become entries of one section, ZA, in the order CONFIG, SCRIPT, RESTART.
  EXPECT_EQ(storedConfig("node1:ZA", "node1", "za"),
            "V=1;I=;S=ZA;E=CONFIG=cfg1;E=SCRIPT=s.sh;E=RESTART=Y");

  // The first gives no ZACONFIG; the second gives RESTART=yes, where the deploy above was accepted
  // with RESTART=Y.
  const std::string refused[] = {
      "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND PRODUCT = "
      "'zm' AND COMMAND = 'DEPLOY'",
      "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1' AND PRODUCT = "
      "'zm' AND COMMAND = 'DEPLOY' AND ZACONFIG = 'c' AND CONTEXT = 'RESTART=yes'",
  };
  for (const std::string &s : refused) {
    EXPECT_EQ(command(s), (Row{"98", "DPL1098E", "zm,node1"})) << s;
  }
  // The one agent is the ZA from above, so neither refused ZM deploy left anything.
  EXPECT_EQ(agentsOf("node1").size(), 1u);
}

TEST_F(DeployTest, CommandsOutsideTheVocabularyAndMissingArguments) {
  EXPECT_EQ(command(deploySql("MAINT", "node1", "ab", "")),
            (Row{"1", "DPL1099E", "command MAINT is not supported"}));
  EXPECT_EQ(command("SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE NODEID = 'node1'"
                    " AND PRODUCT = 'ab'"),
            (Row{"1", "DPL1099E", "no command given"}));
  // The node is missing here. Only the message id at index 1 is checked, so the wording of the
  // refusal is left open.
  EXPECT_EQ(command("SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE COMMAND = "
                    "'DEPLOY' AND PRODUCT = 'ab'")[1],
            "DPL1099E");
  /* A plan without arguments still runs, and refuses. */
  EXPECT_EQ(command("SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY")[1], "DPL1099E");
  EXPECT_TRUE(agentsOf("node1").empty());
}

/* Arguments that come from another table still reach the command. */
TEST_F(DeployTest, ArgumentsFromAJoinedTable) {
  ASSERT_EQ(command(deploySql("DEPLOY", "node2", "ab", ""))[0], "0");
  // NODEID comes from the joined row, so the command has to run again for each node. The THRUNODE
  // condition keeps to the three nodes and leaves out the agent node2:AB, which was deployed
  // through node2.
  Reply r = query(
      "SELECT i.NODE, d.RETVAL, d.RETMSGID FROM Q7SRV.INODESTS i, QEX.QEXDPLY d"
      " WHERE d.NODEID = i.NODE AND d.PRODUCT = 'ab' AND d.COMMAND = 'GETCONFIG'"
      " AND i.THRUNODE = 'qexsrv-relay' ORDER BY i.NODE");
  ASSERT_FALSE(r.fault) << r.faultString;
  ASSERT_EQ(r.rows.size(), 3u);
  // Only node2 has an ab agent, so its GETCONFIG answers 0 and the other two answer 6.
  const Row expected[] = {{"node1", "6", "DPL1006E"}, {"node2", "0", ""}, {"node3", "6", "DPL1006E"}};
  for (size_t i = 0; i < 3; ++i) {
    Row got;
    for (const auto &v : r.rows[i]) got.push_back(v.value_or("<null>"));
    EXPECT_EQ(got, expected[i]);
  }

  /* Arguments that can never all be bound still make a plan. */
  r = query(
      "SELECT a.RETVAL FROM QEX.QEXDPLY a, QEX.QEXDPLY b"
      " WHERE a.NODEID = b.RETMSGID AND b.NODEID = a.RETMSGID AND a.COMMAND = 'GETCONFIG'");
  // Each side takes its node from the other side's result, so whichever runs first has no NODEID.
  // The query must still be planned and run without a fault.
  EXPECT_FALSE(r.fault) << r.faultString;
  EXPECT_TRUE(r.rows.empty());
}

TEST_F(DeployTest, UnauthorisedSessionCannotChangeState) {
  char *token = nullptr;
  // Starts at -1, so the 0 checked below must have been written by the login.
  int may = -1;
  ASSERT_EQ(QSRV_Login(server_, "visitor", &token, &may), QSRV_OK);
  EXPECT_EQ(may, 0);
  // From here on requests are sent as visitor; the text is copied before the buffer is released.
  token_ = token;
  QSRV_Free(token);
  EXPECT_EQ(status(deploySql("DEPLOY", "node1", "ab", "")), QSRV_ERR_RIGHT);

  std::string error;
  // The same token is used afterwards without a new login, so the right has to be looked up for
  // each request and not fixed when the session starts.
  ASSERT_TRUE(qexsrv::grantUserRight(server_->state, "visitor", qexsrv::kRightAdd, nullptr, &error))
      << error;
  EXPECT_EQ(command(deploySql("DEPLOY", "node1", "ab", ""))[0], "0");
}

TEST_F(DeployTest, UninstallRemovesTheAgentAndItsConfiguration) {
  ASSERT_EQ(
      command(deploySql("DEPLOY", "node1", "ab", srvtest::configStream({{"s", "k", "v"}})))[0],
      "0");
  EXPECT_EQ(command(deploySql("UNINSTALL", "node1", "ab", "")), (Row{"0", "", ""}));
  EXPECT_TRUE(agentsOf("node1").empty());
  // A second removal finds nothing and answers 6, so removing is not silently repeatable.
  EXPECT_EQ(command(deploySql("UNINSTALL", "node1", "ab", "")), (Row{"6", "DPL1006E", "ab,node1"}));
  // Answers 6 rather than 0 with an empty stream, which is what an agent without a configuration
  // would give.
  EXPECT_EQ(command("SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE TARGETMSN = "
                    "'node1:AB' AND NODEID = 'node1' AND PRODUCT = 'ab' AND COMMAND = 'GETCONFIG'"),
            (Row{"6", "DPL1006E", "ab,node1"}));
}

}  // namespace

