/*
** testsibling.h - conversations of the sibling commands through the
** recording test host: the statements they send, the request numbers they
** wait on, the answers the server gives, and the tables released.
*/
#ifndef TESTS_SUPPORT_TESTSIBLING_H
#define TESTS_SUPPORT_TESTSIBLING_H

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qexcliapi.h"
#include "testhost.h"

/* The entries of the three sibling command libraries. */
extern "C" {
int listsystems(int argc, const char **argv, char **pSelectRequest, const char *response,
                int statusCode, int *continuation, char *processed, char *sendSoapReq);
int showconfig(int argc, const char **argv, char **pSelectRequest, const char *response,
               int statusCode, int *continuation, char *processed, char *sendSoapReq);
int removesystem(int argc, const char **argv, char **pSelectRequest, const char *response,
                 int statusCode, int *continuation, char *processed, char *sendSoapReq);
}

namespace testsibling {

inline const char *const OS_RESTRICTION =
    " AND (PRODUCT = 'WS' OR PRODUCT = 'YP' OR PRODUCT = 'GN')";

inline std::string hostaddr(const std::string &host) {
  return "tcp:10.0.0.11:7757<NM>" + host + "</NM>";
}

/* Request 4 and its answer. */
inline std::string hostnameQuery(const std::string &node) {
  return "SELECT HOSTADDR FROM Q7SRV.INODESTS WHERE NODE='" + node + "'" + OS_RESTRICTION;
}
inline std::string hostnameAnswer(const std::string &host) {
  return testhost::table({"HOSTADDR"}, {{hostaddr(host)}});
}

/* Request 6 and its answer. */
inline std::string agentSystemQuery(const std::string &host, const std::string &upperType) {
  return "SELECT NODE, Q7ONLINE, VERSION FROM Q7SRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;" +
         host + "&lt;/NM&gt;*' AND PRODUCT = '" + upperType + "'";
}
inline std::string agentSystemAnswer(const std::string &msn, const std::string &online,
                                     const std::string &version) {
  return testhost::table({"NODE", "Q7ONLINE", "VERSION"}, {{msn, online, version}});
}

/* A query of the deploy table. */
inline std::string deployQuery(const std::string &msn, const std::string &node,
                               const std::string &type, const std::string &command) {
  return "SELECT RETVAL, RETMSGID, RETMSGPARM FROM QEX.QEXDPLY WHERE TARGETMSN = '" + msn +
         "' AND NODEID = '" + node + "' AND PRODUCT = '" + type + "' AND COMMAND = '" + command +
         "'";
}

/* Answers to a deploy table query that hold no one-row answer of it: the
** commands that read the deploy table refuse each of them alike. */
struct UnreadableAnswer {
  const char *name;
  std::string answer;
};
inline std::vector<UnreadableAnswer> unreadableDeployAnswers() {
  const std::vector<std::string> columns = {"RETVAL", "RETMSGID", "RETMSGPARM"};
  return {
      {"a fault", testhost::fault("no such column: RETVAL")},
      {"not an envelope", "<not"},
      {"no rows", testhost::table(columns, {})},
      {"two rows", testhost::table(columns, {{"0", "", ""}, {"0", "", ""}})},
      {"another shape", testhost::table({"RETVAL"}, {{"0"}})},
      {"no table", "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                   "<soap:Body/></soap:Envelope>"},
  };
}

inline std::string noRows(const std::vector<std::string> &columns) {
  return testhost::table(columns, {});
}

/* One round trip: the statement the command must send, the request number
** it must wait on, and the answer it gets. */
struct Trip {
  std::string statement;
  int request;
  std::string answer;
};

/* Starts the run and plays the trips; returns the result of the call that
** received the last answer. */
inline int play(testhost::Conversation &run, const std::vector<Trip> &trips) {
  int rc = run.call();
  for (size_t i = 0; i < trips.size(); ++i) {
    SCOPED_TRACE("round trip " + std::to_string(i + 1));
    EXPECT_EQ(rc, QEX_RC_OK);
    EXPECT_TRUE(run.sent());
    EXPECT_FALSE(run.processed());
    EXPECT_EQ(run.text(), trips[i].statement);
    EXPECT_EQ(m_currentQueryType, trips[i].request);
    if (!run.sent() || run.processed()) return rc;
    rc = run.call(trips[i].answer);
  }
  return rc;
}

/* The element counts of the tables released, in order (detail trace on). */
inline std::vector<int> releasedTables() {
  std::vector<int> sizes;
  const std::string head = "arraySize [";
  for (const testhost::TraceLine &line : testhost::traces) {
    if (line.point == "deleteValuesArray" && line.kind == -1 && line.text.rfind(head, 0) == 0) {
      sizes.push_back(std::stoi(line.text.substr(head.size())));
    }
  }
  return sizes;
}

/* The calls the command made to show something, by function and key. */
inline std::vector<std::string> shown() {
  std::vector<std::string> out;
  for (const testhost::HostCall &c : testhost::calls) out.push_back(c.function + " " + c.key);
  return out;
}

/* The end of a run: finished, nothing left to send, the record released. */
inline void expectEnded(const testhost::Conversation &run, const std::string &code) {
  EXPECT_TRUE(run.processed());
  EXPECT_EQ(run.text(), code);
  EXPECT_EQ(m_currentAgentInfo, nullptr);
}

/* Detail tracing on, so that released tables can be counted. */
constexpr int TRACE_DETAIL = 0xC1;

/* A fresh test host with detail tracing, and runs of one command entry. */
class CommandTest : public ::testing::Test {
 protected:
  CommandTest(QEX_CLI_CommandEntry entry, const char *command)
      : entry_(entry), command_(command) {}
  void SetUp() override {
    testhost::reset();
    testhost::setTraceLevel(TRACE_DETAIL);
  }
  testhost::Conversation run(std::vector<std::string> words) const {
    return testhost::Conversation(entry_, command_, std::move(words));
  }

 private:
  QEX_CLI_CommandEntry entry_;
  const char *command_;
};

/* Words 0 and 1 belong to the host: given as allWords, a run's first call
** must do just what it does with the same words after the host's own, words
** 0 and 1 left out (alike).  The option moved into them is then missing. */
struct HostWordsCase {
  const char *name;
  std::vector<std::string> allWords;
  std::vector<std::string> alike; /* command words after "qexcli <command>" */
};

/* The first call of a run, as far as the host sees it. */
struct FirstCall {
  int result;
  std::string text;
  bool sent, processed;
  bool operator==(const FirstCall &o) const {
    return result == o.result && text == o.text && sent == o.sent && processed == o.processed;
  }
};

inline std::ostream &operator<<(std::ostream &os, const FirstCall &c) {
  return os << "result " << c.result << ", sent " << c.sent << ", processed " << c.processed
            << ", text [" << c.text << "]";
}

/* Plays the first call and ends the run if it placed a request. */
inline FirstCall firstCall(testhost::Conversation &run) {
  FirstCall c;
  c.result = run.call();
  c.text = run.text();
  c.sent = run.sent();
  c.processed = run.processed();
  if (run.sent()) run.call("", 1);
  return c;
}

/* The options given in a run's proper words must place its first request,
** and the cases, with an option in the host's words, behave as their alike. */
inline void expectHostWordsAreNoOptions(QEX_CLI_CommandEntry entry, const char *command,
                                        const std::vector<std::string> &proper,
                                        const std::vector<HostWordsCase> &cases) {
  testhost::Conversation properRun(entry, command, proper);
  ASSERT_TRUE(firstCall(properRun).sent) << "the proper words must place a request";
  for (const HostWordsCase &c : cases) {
    SCOPED_TRACE(c.name);
    testhost::Conversation given = testhost::Conversation::withAllWords(entry, c.allWords);
    testhost::Conversation alike(entry, command, c.alike);
    const FirstCall expected = firstCall(alike);
    EXPECT_FALSE(expected.sent) << "the alike run must lack an option";
    EXPECT_EQ(firstCall(given), expected);
  }
}

/* The table the command showed, or null. */
inline const testhost::HostCall *tableShown() {
  for (const testhost::HostCall &c : testhost::calls) {
    if (c.function == "QEXH_ShowTable") return &c;
  }
  return nullptr;
}

}  // namespace testsibling

#endif
