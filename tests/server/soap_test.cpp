/*
** soap_test.cpp - the request envelope reader and the answer writer: the
** bytes every answer is written as, and what a request may not be.
*/
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "srvlimits.h"
#include "srvsoap.h"

namespace {

using qexsrv::Cell;
using qexsrv::FaultSide;
using qexsrv::PlanEntry;
using qexsrv::PlanStep;
using qexsrv::ResultTable;

/* Each answer paired with a name; "refused" when the writer refuses it. */
std::vector<std::pair<std::string, std::string>> writerCases() {
  using namespace qexsrv;  // NOLINT(google-build-using-namespace)
  // Each name added here is looked up in kWritten by the test below, so a new case needs an entry
  // of the same name there.
  std::vector<std::pair<std::string, std::string>> out;
  // The text is taken by reference on purpose. The callers pass s in the same call that fills it,
  // and the arguments may be evaluated in either order; a copy could be made before the writer has
  // run, a reference is read only here in the body.
  auto add = [&](const char *what, bool ok, const std::string &text) {
    // On failure whatever the writer left in the string is dropped, so the expected value does not
    // depend on half-written output.
    out.emplace_back(what, ok ? text : "refused");
  };
  {
    ResultTable t;
    // Only the first name and the fourth can be element names. "9a" starts with a digit, "x y"
    // holds a blank, the fifth starts with a combining accent and "a:b" would read as a prefix, so
    // those four are expected as qex:Column with a name attribute. The accent is a literal of its
    // own because the hex escape \x81 would otherwise take the following "a" as another digit.
    t.columns = {"NODENAME", "9a", "x y", "\xC3\xA9t\xC3\xA9", std::string("\xCC\x81") + "a",
                 "a:b"};
    // Two rows of six columns need twelve cells.
    t.rows = 2;
    // The cells run row by row, the first six for row one. Null and empty text must stay apart:
    // Cell{true, ""} is written with qex:null="true", Cell{false, ""} as an open and a close tag
    // with nothing between. In the first cell the carriage return becomes &#13;, since an XML
    // parser would turn a raw one into a line feed; tab and line feed stay raw in element text.
    t.cells = {Cell{false, "n<1>&\"'\t\r\n"},
               Cell{true, ""},
               Cell{false, ""},
               Cell{false, "\xE2\x82\xAC"},
               Cell{false, "]]>"},
               Cell{true, ""},
               Cell{false, "plain"},
               Cell{false, "2"},
               Cell{true, ""},
               Cell{false, "\xF0\x9F\x98\x80"},
               Cell{false, " "},
               Cell{false, "c"}};
    std::string s, why;
    add("result table", writeResultEnvelope(t, nullptr, &s, &why), s);
  }
  {
    // With neither columns nor rows the Result element still states both counts as 0 and closes
    // itself.
    ResultTable t;
    std::string s, why;
    add("empty result", writeResultEnvelope(t, nullptr, &s, &why), s);
  }
  {
    // The smallest useful table, one column and one cell; both plan cases below carry it, so their
    // answers differ only in the header.
    ResultTable t;
    t.columns = {"RETVAL"};
    t.rows = 1;
    t.cells = {Cell{false, "0"}};
    PlanStep step;
    step.action = "reconfigure";
    step.agent = "ab";
    step.retval = "0";
    // An empty msgid is still written, as msgid="", and not left out.
    step.msgid = "";
    // These flags bring the Before and After elements into the step. The step named bare sets
    // neither and is expected as a single self-closed element.
    step.hasBefore = step.hasAfter = true;
    PlanEntry clear;
    clear.instance = "";
    clear.section = "sect";
    clear.key = "key";
    // An entry's value is element text: the tab and the line feed stay as they are, while the
    // carriage return, the quote and the markup characters are escaped.
    clear.value = "a\tb\nc\r\"<&>";
    PlanEntry secret;
    // Instance, section and key are attribute values, where a parser turns a raw tab or line feed
    // into a blank. So the line feed here is expected as &#10; and the tab in the key as &#9;,
    // unlike the same characters in the value above.
    secret.instance = "i\n1";
    secret.section = "s\"q";
    secret.key = "pw\t";
    // A secret entry is written without any value. All the answer tells is secret="changed" or
    // secret="same", chosen by the changed flag.
    secret.secret = true;
    secret.changed = true;
    step.before = {clear};
    // The same entry with its value emptied, which is expected as an open and close pair; the
    // self-closed form is kept for secrets.
    PlanEntry after = clear;
    after.value = "";
    // Differs from secret in the flag alone, so the two entries in the answer differ only in the
    // word "changed" or "same".
    PlanEntry same = secret;
    same.changed = false;
    // The entries are expected in this order, so the writer must not sort or merge them, even
    // though the last two share instance, section and key.
    step.after = {after, secret, same};
    PlanStep bare;
    bare.action = "deploy";
    // A character beyond ASCII goes into an attribute as its raw UTF-8 bytes, not as a numeric
    // reference.
    bare.agent = "\xC3\xA9";
    bare.retval = "";
    bare.msgid = "QEX1";
    std::vector<PlanStep> plan = {step, bare};
    std::string s, why;
    add("plan record", writeResultEnvelope(t, &plan, &s, &why), s);
    // An empty plan is not the same as no plan. The null pointer of the table cases gives no
    // header at all, the address of an empty vector gives a header holding <qex:Plan/>.
    std::vector<PlanStep> none;
    // s still holds the previous answer here. The expected text is one document, so the writer has
    // to start the string afresh and not append to it.
    add("empty plan", writeResultEnvelope(t, &none, &s, &why), s);
  }
  {
    std::string s;
    add("client fault", writeFaultEnvelope(FaultSide::kClient, "bad \x01\xFF<x>&\xC3", &s), s);
    // The plan form of a fault carries the empty plan mark in its header, and an empty reason
    // still gives a faultstring element.
    add("server fault to a plan", writePlanFaultEnvelope(FaultSide::kServer, "", &s), s);
  }
  {
    ResultTable t;
    t.columns = {"A"};
    t.rows = 1;
    // ED A0 80 is the three-byte pattern of U+D800, the first surrogate, which XML cannot carry.
    // In a result cell this refuses the whole answer; replacing it as a fault does would silently
    // change data.
    t.cells = {Cell{false, "\xED\xA0\x80"}};
    std::string s, why;
    add("surrogate refused", writeResultEnvelope(t, nullptr, &s, &why), s);
  }
  return out;
}

/* The bytes clients have always been sent: escapes in text and in
** attribute values, the column form for names that cannot be elements,
** empty elements, the plan record, faults with unsafe bytes replaced. */
const std::map<std::string, std::string> kWritten = {
    {"result table",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<soap:Envelope xmlns:qex=\"urn:qex:monitoring:1\" "
     "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><qex:Result "
     "columns=\"6\" rows=\"2\"><qex:Row><NODENAME>n&lt;1&gt;&amp;&quot;'\t&#13;\n"
     "</NODENAME><qex:Column name=\"9a\" qex:null=\"true\"/><qex:Column name=\"x "
     "y\"></qex:Column><\xC3"
     "\xA9"
     "t\xC3"
     "\xA9"
     ">\xE2"
     "\x82"
     "\xAC"
     "</\xC3"
     "\xA9"
     "t\xC3"
     "\xA9"
     "><qex:Column name=\"\xCC"
     "\x81"
     "a\">]]&gt;</qex:Column><qex:Column name=\"a:b\" "
     "qex:null=\"true\"/></qex:Row><qex:Row><NODENAME>plain</NODENAME><qex:Column "
     "name=\"9a\">2</qex:Column><qex:Column name=\"x y\" qex:null=\"true\"/><\xC3"
     "\xA9"
     "t\xC3"
     "\xA9"
     ">\xF0"
     "\x9F"
     "\x98"
     "\x80"
     "</\xC3"
     "\xA9"
     "t\xC3"
     "\xA9"
     "><qex:Column name=\"\xCC"
     "\x81"
     "a\"> </qex:Column><qex:Column "
     "name=\"a:b\">c</qex:Column></qex:Row></qex:Result></soap:Body></soap:Envelope>\n"},
    {"empty result",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<soap:Envelope xmlns:qex=\"urn:qex:monitoring:1\" "
     "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><qex:Result "
     "columns=\"0\" rows=\"0\"/></soap:Body></soap:Envelope>\n"},
    {"plan record",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<soap:Envelope xmlns:qex=\"urn:qex:monitoring:1\" "
     "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header><qex:Plan><qex:Step "
     "action=\"reconfigure\" agent=\"ab\" retval=\"0\" msgid=\"\"><qex:Before><qex:Entry "
     "instance=\"\" section=\"sect\" key=\"key\">a\tb\n"
     "c&#13;&quot;&lt;&amp;&gt;</qex:Entry></qex:Before><qex:After><qex:Entry instance=\"\" "
     "section=\"sect\" key=\"key\"></qex:Entry><qex:Entry instance=\"i&#10;1\" "
     "section=\"s&quot;q\" key=\"pw&#9;\" secret=\"changed\"/><qex:Entry instance=\"i&#10;1\" "
     "section=\"s&quot;q\" key=\"pw&#9;\" secret=\"same\"/></qex:After></qex:Step><qex:Step "
     "action=\"deploy\" agent=\"\xC3"
     "\xA9"
     "\" retval=\"\" msgid=\"QEX1\"/></qex:Plan></soap:Header><soap:Body><qex:Result columns=\"1\" "
     "rows=\"1\"><qex:Row><RETVAL>0</RETVAL></qex:Row></qex:Result></soap:Body></soap:Envelope>\n"},
    {"empty plan",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<soap:Envelope xmlns:qex=\"urn:qex:monitoring:1\" "
     "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header><qex:Plan/></"
     "soap:Header><soap:Body><qex:Result columns=\"1\" "
     "rows=\"1\"><qex:Row><RETVAL>0</RETVAL></qex:Row></qex:Result></soap:Body></soap:Envelope>\n"},
    {"client fault",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<soap:Envelope xmlns:qex=\"urn:qex:monitoring:1\" "
     "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/"
     "\"><soap:Body><soap:Fault><faultcode>soap:Client</faultcode><faultstring>bad "
     "??&lt;x&gt;&amp;?</faultstring></soap:Fault></soap:Body></soap:Envelope>\n"},
    {"server fault to a plan",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<soap:Envelope xmlns:qex=\"urn:qex:monitoring:1\" "
     "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header><qex:Plan/></"
     "soap:Header><soap:Body><soap:Fault><faultcode>soap:Server</faultcode><faultstring></"
     "faultstring></soap:Fault></soap:Body></soap:Envelope>\n"},
    {"surrogate refused", "refused"},
};

TEST(SoapWriter, AnswersAreWrittenByteForByte) {
  // The writer's cases drive the loop, and the name is printed with each mismatch because the
  // compared texts are long.
  for (const auto &[what, written] : writerCases()) {
    auto expected = kWritten.find(what);
    // This has to be an ASSERT: the next line reads through the iterator, which must not be the
    // end of the map.
    ASSERT_NE(expected, kWritten.end()) << what;
    EXPECT_EQ(written, expected->second) << what;
  }
}

// These three are plain pointers, and two pointers cannot be added. An expression that joins them
// needs a std::string among its first two operands, which is why the cases below wrap one of them.
const char *const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Both prefixes are bound on the envelope itself, so a case can use them anywhere inside or bind
// them anew on an inner element.
const char *const kHead =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:qex=\"urn:qex:monitoring:1\">";
const char *const kBody =
    "<soap:Body><qex:Query><qex:SQL>SELECT 1</qex:SQL></qex:Query></soap:Body>";

/* A request around inside; prolog goes between the declaration and the
** envelope. */
std::string request(const std::string &inside, const std::string &prolog = "") {
  // The prolog stands where XML allows a document type declaration, before the root element.
  return kDeclaration + prolog + kHead + inside + "</soap:Envelope>";
}

/* What parseRequest makes of text: the reason it refuses, or what it read. */
std::string readRequest(const std::string &text) {
  // Fresh for each call, so nothing read from an earlier request can show up in a later one.
  qexsrv::SoapRequest r;
  std::string why;
  // The length is passed along with the pointer, so the reader is given the whole text, not just
  // the part before a NUL.
  if (!qexsrv::parseRequest(text.data(), text.size(), &r, &why)) return "refused: " + why;
  // The brackets keep an empty session, "session []", apart from a missing one, "session none",
  // and make blanks at the ends of the statement visible.
  return "session " + (r.hasSession ? "[" + r.session + "]" : std::string("none")) +
         (r.plan ? " plan" : "") + " sql [" + r.sql + "]";
}

// Gives depth elements one inside the other, so nested(2) is <a><a></a></a>, and 0 gives an empty
// string.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; i++) {
    open += "<a>";
    close += "</a>";
  }
  return open + close;
}

TEST(SoapReader, ReadsTheFewPartsOfARequestAndRefusesTheRest) {
  // Each entity repeats the one before it ten times: a is 10 characters, b 100, c 1,000, d 10,000
  // and e 100,000. The case that uses it names e five times, so a request of under a thousand
  // characters would grow to 500,000.
  const std::string lol =
      "<!DOCTYPE soap:Envelope [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
      "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>";
  // When several reasons apply, the cases fix which one is told. A document type in a text that
  // also fails to parse is reported as not well-formed; the document type reason is expected only
  // where the rest of the text parses.
  const struct {
    // Two cases mark the depth limit. The envelope, the body and the query are three levels, hence
    // the "- 3": nested(254) makes 257 levels and is read, nested(255) makes 258 and is refused.
    const char *what;
    // Names are matched by namespace and not by prefix: a Body in a default namespace or an
    // m:Query bound to the right URI is read, while qex bound to "urn:other" no longer names a
    // query. Unknown elements are skipped, but a query inside one of them does not count.
    std::string text;
    // The exact text readRequest must return. An element inside a session makes it "session none",
    // whereas an element inside the SQL text refuses the request. Sessions, plan marks, headers,
    // bodies and queries given twice are refused and never resolved by taking the first.
    const char *read;
  } cases[] = {
      {"plain",
       request("<soap:Header><qex:Session>t&amp;1</qex:Session></soap:Header>" +
               std::string(kBody)),
       "session [t&1] sql [SELECT 1]"},
      {"no header", request(kBody), "session none sql [SELECT 1]"},
      {"plan mark, CDATA and comments",
       request("<soap:Header><qex:Plan/></soap:Header><soap:Body><qex:Query><qex:SQL>"
               "<![CDATA[a<b]]><!-- c -->&#13;&lt;</qex:SQL></qex:Query></soap:Body>"),
       "session none plan sql [a<b\r<]"},
      {"a session holding an element is no session",
       request("<soap:Header><qex:Session><x/>t</qex:Session></soap:Header>" + std::string(kBody)),
       "session none sql [SELECT 1]"},
      {"other elements are passed over",
       request("<x/><soap:Body><y><qex:Query/></y><qex:Query><z/><qex:SQL>q</qex:SQL>"
               "</qex:Query></soap:Body>"),
       "session none sql [q]"},
      {"not XML", "SELECT 1", "refused: not well-formed XML"},
      {"not closed", std::string(kDeclaration) + kHead + kBody, "refused: not well-formed XML"},
      {"undeclared entity",
       request("<soap:Body><qex:Query><qex:SQL>&e;</qex:SQL></qex:Query></soap:Body>"),
       "refused: not well-formed XML"},
      {"document type", request(kBody, "<!DOCTYPE soap:Envelope>"),
       "refused: document type declarations are not accepted"},
      {"declared entity",
       request("<soap:Body><qex:Query><qex:SQL>&e;</qex:SQL></qex:Query></soap:Body>",
               "<!DOCTYPE soap:Envelope [<!ENTITY e \"SELECT 1\">]>"),
       "refused: document type declarations are not accepted"},
      {"external entity",
       request("<soap:Body><qex:Query><qex:SQL>&e;</qex:SQL></qex:Query></soap:Body>",
               "<!DOCTYPE soap:Envelope [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"),
       "refused: document type declarations are not accepted"},
      {"amplified entities",
       request("<soap:Body><qex:Query z=\"&e;&e;&e;\"><qex:SQL>&e;&e;</qex:SQL>"
               "</qex:Query></soap:Body>",
               lol),
       "refused: not well-formed XML"},
      {"document type, then not well-formed",
       kDeclaration + std::string("<!DOCTYPE soap:Envelope>") + kHead,
       "refused: not well-formed XML"},
      {"257 deep",
       request("<soap:Body><qex:Query><qex:SQL>q</qex:SQL>" + nested(257 - 3) +
               "</qex:Query></soap:Body>"),
       "session none sql [q]"},
      {"258 deep",
       request("<soap:Body><qex:Query><qex:SQL>q</qex:SQL>" + nested(258 - 3) +
               "</qex:Query></soap:Body>"),
       "refused: not well-formed XML"},
      {"prefixes nothing declares", "<Envelope>" + std::string(kBody) + "</Envelope>",
       "refused: not a SOAP envelope"},
      {"an undeclared prefix inside",
       request("<soap:Body><qex:Query><u:x/><qex:SQL>q</qex:SQL></qex:Query></soap:Body>"),
       "session none sql [q]"},
      {"a prefix bound to nothing keeps its binding",
       request("<soap:Body xmlns:qex=\"\"><qex:Query><qex:SQL>q</qex:SQL></qex:Query></soap:Body>"),
       "session none sql [q]"},
      {"a prefix bound elsewhere",
       request("<soap:Body xmlns:qex=\"urn:other\"><qex:Query><qex:SQL>q</qex:SQL></qex:Query>"
               "</soap:Body>"),
       "refused: body needs exactly one query"},
      {"default namespaces and other prefixes",
       request("<Body xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><m:Query "
               "xmlns:m=\"urn:qex:monitoring:1\"><SQL xmlns=\"urn:qex:monitoring:1\">q</SQL>"
               "</m:Query></Body>"),
       "session none sql [q]"},
      {"version 1.1", "<?xml version=\"1.1\"?>" + std::string(kHead) + kBody + "</soap:Envelope>",
       "session none sql [SELECT 1]"},
      {"version 2.0", "<?xml version=\"2.0\"?>" + std::string(kHead) + kBody + "</soap:Envelope>",
       "refused: not well-formed XML"},
      {"envelope in no namespace",
       "<Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
       "xmlns:qex=\"urn:qex:monitoring:1\">" +
           std::string(kBody) + "</Envelope>",
       "refused: not a SOAP envelope"},
      {"no body", request("<soap:Header/>"), "refused: envelope needs exactly one body"},
      {"two bodies", request(std::string(kBody) + kBody),
       "refused: envelope needs exactly one body"},
      {"two headers", request("<soap:Header/><soap:Header/>" + std::string(kBody)),
       "refused: envelope needs exactly one body"},
      {"no query", request("<soap:Body/>"), "refused: body needs exactly one query"},
      {"two queries", request("<soap:Body><qex:Query/><qex:Query/></soap:Body>"),
       "refused: body needs exactly one query"},
      {"no statement", request("<soap:Body><qex:Query/></soap:Body>"),
       "refused: query needs exactly one SQL text"},
      {"statement holding an element",
       request("<soap:Body><qex:Query><qex:SQL>a<b/></qex:SQL></qex:Query></soap:Body>"),
       "refused: query needs exactly one SQL text"},
      {"two sessions",
       request("<soap:Header><qex:Session>a</qex:Session><qex:Session>b</qex:Session>"
               "</soap:Header>" +
               std::string(kBody)),
       "refused: more than one session"},
      {"two plan marks",
       request("<soap:Header><qex:Plan/><qex:Plan/></soap:Header>" + std::string(kBody)),
       "refused: more than one plan mark"},
  };
  for (const auto &c : cases) EXPECT_EQ(readRequest(c.text), c.read) << c.what;
}

TEST(SoapReader, RefusesEmptyAndOversizedRequests) {
  // No bytes at all is told as a size problem, not as bad XML.
  EXPECT_EQ(readRequest(""), "refused: request empty or too large");
  // The statement alone fills the limit, so the envelope around it takes the request past it. The
  // text is otherwise well-formed, which leaves its size as the only reason to refuse.
  std::string big =
      request("<soap:Body><qex:Query><qex:SQL>" + std::string(qexsrv::kMaxRequestBytes, 'x') +
              "</qex:SQL></qex:Query></soap:Body>");
  EXPECT_EQ(readRequest(big), "refused: request empty or too large");
}

TEST(XmlSafe, AcceptsExactlyTheCharactersXmlCarries) {
  // The refused sequences sit next to accepted ones: F4 8F BF BF is U+10FFFF, the last code point,
  // and F4 90 80 80 would be U+110000.
  const struct {
    const char *what;
    // A std::string and not a pointer, because the NUL case is three bytes long and a C string
    // would end after its first.
    std::string text;
    bool safe;
  } cases[] = {
      {"ASCII with tab, line feed, carriage return", "a\tb\nc\rd", true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"the last character", "\xF4\x8F\xBF\xBF", true},
      {"NUL", std::string("a\0b", 3), false},
      {"control character", "\x01", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"U+FFFE", "\xEF\xBF\xBE", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xE2\x82", false},
      {"lone continuation byte", "\x80", false},
      {"five-byte lead", "\xF8\x80\x80\x80\x80", false},
  };
  for (const auto &c : cases) EXPECT_EQ(qexsrv::xmlSafe(c.text), c.safe) << c.what;
}

}  // namespace
