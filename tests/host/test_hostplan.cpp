/*
** test_hostplan.cpp - the reader of the server's plan record, and the plan
** a dry run shows from its steps.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/hostplanview.h"
#include "transport/hostplan.h"

using qexcliapp::PlanEntry;
using qexcliapp::PlanStatus;
using qexcliapp::PlanStep;
using qexcliapp::ReadPlanRecord;

namespace {

// The envelope declares both the soap and qex prefixes, so the header text passed in can use them
// without declaring them. The declaration must stay at the very start, because WithProlog and the
// version rows count characters from there.
std::string Answer(const std::string &header) {
  return "<?xml version=\"1.0\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:qex=\"urn:qex:monitoring:1\">" +
         header + "<soap:Body/></soap:Envelope>";
}

// Wraps the steps in a plan record inside the SOAP header; an empty string gives a plan that is
// present but has no steps.
std::string Planned(const std::string &steps) {
  return Answer("<soap:Header><qex:Plan>" + steps + "</qex:Plan></soap:Header>");
}

/* An answer with an empty plan, its elements nested depth deep in all. */
std::string NestedAnswer(int depth) {
  std::string open, close;
  // Counting starts at 2 because Envelope and Header are already two levels. A depth of 257
  // therefore adds 255 nested elements, and the deepest one sits at level 257.
  for (int i = 2; i < depth; i++) {
    open += "<a>";
    close += "</a>";
  }
  return Answer("<soap:Header><qex:Plan/>" + open + close + "</soap:Header>");
}

/* The answer with prolog between its declaration and its envelope. */
std::string WithProlog(const std::string &prolog, const std::string &answer) {
  const std::string declaration = "<?xml version=\"1.0\"?>";
  // Cuts off as many characters as the declaration has and puts the declaration back in front of
  // the prolog. This works only for an answer that begins with exactly that declaration, as those
  // from Answer do.
  return declaration + prolog + answer.substr(declaration.size());
}

// The first step is a refusal without entries, the second a reconfiguration with one entry before
// and one after. The secret entry carries only the mark "changed" and no text.
TEST(HostPlan, ReadsStepsWithTheirEntriesAndSecretsAsMarksOnly) {
  std::vector<PlanStep> steps;
  ASSERT_EQ(ReadPlanRecord(Planned("<qex:Step action=\"refused\" agent=\"n:AB\" retval=\"5\" "
                                   "msgid=\"DPL1005E\"/>"
                                   "<qex:Step action=\"reconfigure\" agent=\"n:AB\" retval=\"0\" "
                                   "msgid=\"\"><qex:Before><qex:Entry instance=\"\" section=\"s\" "
                                   "key=\"k\">a &amp; b</qex:Entry></qex:Before><qex:After>"
                                   "<qex:Entry instance=\"i\" section=\"db\" key=\"password\" "
                                   "secret=\"changed\"/></qex:After></qex:Step>"),
                           &steps),
            PlanStatus::OK);
  // The count is asserted because the lines below index into the vector; the same goes for the
  // before and after lists.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].msgid, "DPL1005E");
  // A flag of its own records whether the step had a Before element, which an empty list alone
  // could not tell from a Before without entries.
  EXPECT_FALSE(steps[0].hasBefore);
  ASSERT_EQ(steps[1].before.size(), 1u);
  // The text must arrive with its XML entity resolved, so "&amp;" comes out as a plain ampersand.
  EXPECT_EQ(steps[1].before[0].value, "a & b");
  ASSERT_EQ(steps[1].after.size(), 1u);
  EXPECT_TRUE(steps[1].after[0].secret);
  EXPECT_TRUE(steps[1].after[0].secretChanged);
  // The name is built as instance, colon, section, dot, key, here from "i", "db" and "password".
  EXPECT_EQ(qexcliapp::PlanEntryName(steps[1].after[0]), "i:db.password");
}

TEST(HostPlan, AnAnswerWithoutARecordOrWithABrokenOneIsNoPlan) {
  // A missing plan and a broken one give different results, while an empty plan is valid. The
  // namespace address counts and not the prefix: qex bound to urn:other is no plan, while an
  // unprefixed Plan in the right namespace is one. In the version rows, offset 15 is where "1.0"
  // starts in the declaration.
  const struct {
    const char *name;
    std::string response;
    PlanStatus status;
  } cases[] = {
      {"no header", Answer(""), PlanStatus::NO_PLAN},
      {"a header without a plan", Answer("<soap:Header/>"), PlanStatus::NO_PLAN},
      {"an empty plan", Planned(""), PlanStatus::OK},
      {"not XML", "<soap:Envelope", PlanStatus::MALFORMED},
      {"an unknown action", Planned("<qex:Step action=\"explode\"/>"), PlanStatus::MALFORMED},
      {"a step without an action", Planned("<qex:Step agent=\"a\"/>"), PlanStatus::MALFORMED},
      {"a secret with a value",
       Planned("<qex:Step action=\"deploy\"><qex:After><qex:Entry section=\"db\" key=\"password\" "
               "secret=\"changed\">clear</qex:Entry></qex:After></qex:Step>"),
       PlanStatus::MALFORMED},
      {"an entry without its key",
       Planned("<qex:Step action=\"deploy\"><qex:After><qex:Entry section=\"s\"/></qex:After>"
               "</qex:Step>"),
       PlanStatus::MALFORMED},
      {"something else among the steps", Planned("<qex:Other/>"), PlanStatus::MALFORMED},
      {"a step whose prefix nothing declares", Planned("<u:Step action=\"deploy\"/>"),
       PlanStatus::MALFORMED},
      {"a plan under a prefix bound elsewhere",
       Answer("<soap:Header><qex:Plan xmlns:qex=\"urn:other\"/></soap:Header>"),
       PlanStatus::NO_PLAN},
      {"a plan in the default namespace",
       Answer("<soap:Header><Plan xmlns=\"urn:qex:monitoring:1\"/></soap:Header>"),
       PlanStatus::OK},
      {"257 deep", NestedAnswer(257), PlanStatus::OK},
      {"258 deep", NestedAnswer(258), PlanStatus::MALFORMED},
      {"a document type", WithProlog("<!DOCTYPE soap:Envelope>", Planned("")),
       PlanStatus::MALFORMED},
      {"version 1.1", WithProlog("", Planned("")).replace(15, 3, "1.1"), PlanStatus::OK},
      {"version 2.0", WithProlog("", Planned("")).replace(15, 3, "2.0"), PlanStatus::MALFORMED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The vector starts with one step in it, so the check for emptiness shows that the reader
    // clears old content whatever status it returns. The rows that expect OK hold plans without
    // steps, so they must come out empty as well.
    std::vector<PlanStep> steps{PlanStep()};
    EXPECT_EQ(ReadPlanRecord(c.response, &steps), c.status);
    EXPECT_TRUE(steps.empty());
  }
  std::string many;
  // The "<=" makes one step more than PLAN_STEPS_MAX. Too many steps make the whole record
  // malformed rather than a shortened plan.
  for (size_t i = 0; i <= qexcliapp::PLAN_STEPS_MAX; ++i) many += "<qex:Step action=\"deploy\"/>";
  std::vector<PlanStep> steps;
  EXPECT_EQ(ReadPlanRecord(Planned(many), &steps), PlanStatus::MALFORMED);
}

PlanEntry Clear(const std::string &section, const std::string &key, const std::string &value) {
  PlanEntry e;
  e.section = section;
  e.key = key;
  e.value = value;
  return e;
}

// The value is left unset, matching the reader's rule that a secret has a mark but no text. The
// section is fixed to "db", so the token entry shows up as db.token.
PlanEntry Secret(const std::string &key, bool changed) {
  PlanEntry e;
  e.section = "db";
  e.key = key;
  e.secret = true;
  e.secretChanged = changed;
  return e;
}

// Steps are built by hand here, without XML, so this test covers only the way from steps to shown
// lines.
TEST(HostPlan, TheLastStepDecidesAndAReconfigurationIsADiff) {
  PlanStep refusedDeploy;
  refusedDeploy.action = qexcliapp::PLAN_REFUSED;
  refusedDeploy.msgid = "DPL1005E";
  PlanStep reconfigure;
  reconfigure.action = qexcliapp::PLAN_RECONFIGURE;
  reconfigure.agent = "n:AB";
  // Against the after list below, net.port goes from 1 to 2, db.token has its secret changed, a.b
  // is new and net.host is gone. The password is in both lists with no change marked and must not
  // appear. Changed and added lines keep the order of the after list, and the removed one comes
  // last.
  reconfigure.before = {Clear("net", "port", "1"), Clear("net", "host", "h"),
                        Secret("password", false), Secret("token", false)};
  reconfigure.after = {Clear("net", "port", "2"), Secret("password", false), Secret("token", true),
                       Clear("a", "b", "c")};
  // The earlier refusal does not count, since the reconfiguration is the last step and the exit
  // code is 0. The agent shown is the step's own n:AB, not the x:Y passed in.
  const qexoutput::Plan plan = qexcliapp::PlanOfRun({refusedDeploy, reconfigure}, 0, "x:Y");
  EXPECT_EQ(plan.action, "reconfigure");
  EXPECT_EQ(plan.agent, "n:AB");
  EXPECT_EQ(
      qexcliapp::PlanLines(plan, 0),
      (std::vector<std::string>{"reconfigure n:AB", "  ~ net.port: 1 -> 2",
                                "  ~ db.token: (secret changed)", "  + a.b = c", "  - net.host"}));

  /* The run's own refusal wins over what the steps said. */
  const qexoutput::Plan refused = qexcliapp::PlanOfRun({refusedDeploy}, 7, "n:ZA");
  // The step names no agent, so the n:ZA passed in is shown. The exit code comes from the run and
  // the message id from the refused step.
  EXPECT_EQ(
      qexcliapp::PlanLines(refused, 7),
      std::vector<std::string>{"refused n:ZA: the run would end with exit code 7 (DPL1005E)"});
  // A run that fails before any step was recorded still gives a plan, with the action "refused".
  EXPECT_EQ(qexcliapp::PlanOfRun({}, 9, "nosuch:AB").action, "refused");
}

}  // namespace
