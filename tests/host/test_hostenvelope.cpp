/*
** test_hostenvelope.cpp - the request envelope carries the statement as the
** character data it is (a reader decodes it exactly once), the token as
** text, and refuses what XML cannot carry or what is not character data.
*/
#include <gtest/gtest.h>

#include <string>

#include "transport/hostenvelope.h"
#include "xmltree.h"

using qexcliapp::EnvelopeStatus;
using qexcliapp::RequestMode;
using qexcliapp::WriteRequestEnvelope;

namespace {

// Parse looks elements up by these URIs and not by prefix, while the byte-for-byte test spells
// both out again, so a change here has to be made there too.
const char *const SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/";
const char *const QEX_NS = "urn:qex:monitoring:1";

/* Reads an envelope the way a namespace-aware reader does. */
struct Parsed {
  // Stays false unless both the Session and the SQL element are found, which tells an empty
  // element from a missing one.
  bool ok = false;
  std::string session;
  std::string sql;
};

Parsed Parse(const std::string &envelope) {
  Parsed p;
  std::unique_ptr<xmltree::Node> root = xmltree::parse(envelope);
  if (root == nullptr || !root->is(SOAP_NS, "Envelope")) return p;
  const xmltree::Node *header = root->child(SOAP_NS, "Header");
  const xmltree::Node *body = root->child(SOAP_NS, "Body");
  // A null runs down the chain: without a Body there is no query and without a query no sql, so
  // the check below covers a gap at any depth.
  const xmltree::Node *session = header ? header->child(QEX_NS, "Session") : nullptr;
  const xmltree::Node *query = body ? body->child(QEX_NS, "Query") : nullptr;
  const xmltree::Node *sql = query ? query->child(QEX_NS, "SQL") : nullptr;
  if (session != nullptr && sql != nullptr) {
    p.ok = true;
    p.session = session->content;
    p.sql = sql->content;
  }
  return p;
}

TEST(RequestEnvelope, ReaderDecodesTheStatementOnceAndTheTokenNotAtAll) {
  const struct {
    const char *what;
    std::string statement;
    // One round of decoding turns &amp;apos; into &apos; and stops; a plain apostrophe there would
    // mean a second round. Had the writer escaped the statement again, &lt; would come back as
    // those four characters instead of as a less-than sign.
    std::string read; /* what a reader of the envelope gets */
  } cases[] = {
      {"plain", "SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE='node1'",
       "SELECT PRODUCT FROM Q7SRV.INODESTS WHERE NODE='node1'"},
      {"escaped markup", "V = 'a&lt;b&gt;c&amp;d' AND B = '&lt;/qex:SQL&gt;'",
       "V = 'a<b>c&d' AND B = '</qex:SQL>'"},
      {"markers", "HOSTADDR LIKE '*&lt;NM&gt;h&lt;/NM&gt;*'", "HOSTADDR LIKE '*<NM>h</NM>*'"},
      {"entity text one level down", "V = '&amp;apos;' AND W = '&amp;amp;'",
       "V = '&apos;' AND W = '&amp;'"},
      {"quotes", "WHERE NODE='it''s' AND V = '\"q\"' AND W = '&quot;&apos;'",
       "WHERE NODE='it''s' AND V = '\"q\"' AND W = '\"''"},
      {"character references", "V = '&#13;&#x41;&#233;'", "V = '\rA\xc3\xa9'"},
      {"raw greater-than", "V = 'a>b' AND W = ']]'", "V = 'a>b' AND W = ']]'"},
      {"non-ASCII", "V = 'caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80'",
       "V = 'caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80'"},
      {"white space", "V = 'a\tb\nc'  AND  W = '  '", "V = 'a\tb\nc'  AND  W = '  '"},
      {"empty", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string envelope;
    // The token goes in raw and must come back unchanged, so the writer has to escape it, whereas
    // the statement arrives escaped and has to go in as it is. ASSERT leaves the whole test, as
    // parsing a refused envelope would prove nothing.
    ASSERT_EQ(WriteRequestEnvelope(c.statement, "tok<&>'\"en", RequestMode::RUN, &envelope),
              EnvelopeStatus::OK);
    Parsed parsed = Parse(envelope);
    ASSERT_TRUE(parsed.ok) << envelope;
    EXPECT_EQ(parsed.sql, c.read);
    EXPECT_EQ(parsed.session, "tok<&>'\"en");
  }
}

TEST(RequestEnvelope, RefusesAStatementThatIsNotCharacterData) {
  const struct {
    const char *what;
    // The greater-than sign is refused only after ]]; the reader test above takes a>b and ]]' as
    // they are. &#00000065; has the value of the letter A, so its row shows that a good value
    // alone does not make a reference acceptable.
    std::string statement;
  } cases[] = {
      {"raw less-than", "V = 'a<b'"},
      {"element", "V = '</qex:SQL><qex:SQL>x'"},
      {"bare ampersand", "V = 'a&b'"},
      {"ampersand at the end", "V = '&"},
      {"unknown entity", "V = '&nbsp;'"},
      {"entity without semicolon", "V = '&lt'"},
      {"empty character reference", "V = '&#;'"},
      {"reference to NUL", "V = '&#0;'"},
      {"reference to a control character", "V = '&#x1B;'"},
      {"reference beyond Unicode", "V = '&#x110000;'"},
      {"reference with a sign", "V = '&#-65;'"},
      {"overlong reference", "V = '&#00000065;'"},
      {"hex digits in a decimal reference", "V = '&#6A;'"},
      {"cdata end", "V = ']]>'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The check is asked directly as well, so that it and the writer cannot come to differ on what
    // character data is.
    EXPECT_FALSE(qexcliapp::IsCharacterData(c.statement));
    // Filled beforehand, so that the empty string below proves a refusal clears the caller's
    // string.
    std::string envelope = "left over";
    EXPECT_EQ(WriteRequestEnvelope(c.statement, "t", RequestMode::RUN, &envelope),
              EnvelopeStatus::NOT_CHARACTER_DATA);
    EXPECT_TRUE(envelope.empty());
  }
}

TEST(RequestEnvelope, DeclaresUtf8AndBothNamespaces) {
  std::string envelope;
  ASSERT_EQ(WriteRequestEnvelope("SELECT 1", "t", RequestMode::RUN, &envelope), EnvelopeStatus::OK);
  // rfind from position 0 can match at the very start only, and XML allows nothing in front of its
  // declaration.
  EXPECT_EQ(envelope.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << envelope;
  EXPECT_NE(envelope.find(std::string("xmlns:soap=\"") + SOAP_NS + "\""), std::string::npos);
  EXPECT_NE(envelope.find(std::string("xmlns:qex=\"") + QEX_NS + "\""), std::string::npos);
}

/* The server and the tests that pin the statements read these bytes. */
TEST(RequestEnvelope, IsWrittenByteForByte) {
  // Fixes the order of the two xmlns attributes and the line break after the declaration, which an
  // XML reader would not miss but this comparison does.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope xmlns:qex=\"urn:qex:monitoring:1\" "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header><qex:Session>";
  const std::string middle = "</qex:Session></soap:Header><soap:Body><qex:Query><qex:SQL>";
  const std::string tail = "</qex:SQL></qex:Query></soap:Body></soap:Envelope>\n";
  const struct {
    const char *what;
    std::string statement, token;
    // A carriage return is written as &#13; because an XML reader turns a raw one into a line
    // feed; line feed and tab stay raw. The double quote is escaped and the apostrophe is not:
    // d"e'f becomes d&quot;e'f.
    std::string session; /* the token as the envelope spells it */
  } cases[] = {
      {"plain", "SELECT 1", "t", "t"},
      {"empty both", "", "", ""},
      {"markup and quotes in the token", "V = '&lt;'", "a<b>c&d\"e'f", "a&lt;b&gt;c&amp;d&quot;e'f"},
      {"line ends in the token", "V = '\t\n\r'", "a\rb\nc\td", "a&#13;b\nc\td"},
      {"references in the token", "x", "&amp;]]>", "&amp;amp;]]&gt;"},
      {"non-ASCII token", "x", "caf\xc3\xa9\xf0\x9f\x98\x80", "caf\xc3\xa9\xf0\x9f\x98\x80"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string envelope;
    ASSERT_EQ(WriteRequestEnvelope(c.statement, c.token, RequestMode::RUN, &envelope),
              EnvelopeStatus::OK);
    EXPECT_EQ(envelope, head + c.session + middle + c.statement + tail);
  }
}

TEST(RequestEnvelope, RefusesTextXmlCannotCarry) {
  const struct {
    const char *what;
    // The embedded NUL row passes its length, 9, because a string built from the bare literal
    // would end at the NUL and test something else.
    std::string statement;
    std::string token;
    // A raw escape byte is NOT_XML_TEXT, while the reference &#x1B; in the test above is
    // NOT_CHARACTER_DATA: one is about the bytes, the other about what the markup in them says.
    EnvelopeStatus expected;
  } cases[] = {
      {"control character", "V = '\x01'", "t", EnvelopeStatus::NOT_XML_TEXT},
      {"escape sequence", "V = '\x1b[31m'", "t", EnvelopeStatus::NOT_XML_TEXT},
      {"embedded NUL", std::string("V = 'a\0b'", 9), "t", EnvelopeStatus::NOT_XML_TEXT},
      {"invalid UTF-8 byte", "V = '\xff'", "t", EnvelopeStatus::NOT_XML_TEXT},
      {"truncated sequence", "V = '\xc3'", "t", EnvelopeStatus::NOT_XML_TEXT},
      {"non-character U+FFFE", "V = '\xef\xbf\xbe'", "t", EnvelopeStatus::NOT_XML_TEXT},
      {"bad token", "SELECT 1", "t\x02", EnvelopeStatus::NOT_XML_TEXT},
      {"statement too long", std::string(qexcliapp::ENVELOPE_STATEMENT_MAX + 1, 'x'), "t",
       EnvelopeStatus::TOO_LONG},
      {"token too long", "SELECT 1", std::string(qexcliapp::ENVELOPE_TOKEN_MAX + 1, 't'),
       EnvelopeStatus::TOO_LONG},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string envelope = "left over";
    EXPECT_EQ(WriteRequestEnvelope(c.statement, c.token, RequestMode::RUN, &envelope), c.expected);
    EXPECT_TRUE(envelope.empty());
  }
  // Without a place for the result the call must answer with a status, not write through the null
  // pointer.
  EXPECT_EQ(WriteRequestEnvelope("SELECT 1", "t", RequestMode::RUN, nullptr),
            EnvelopeStatus::WRITER_FAILED);
}

TEST(RequestEnvelope, LongestAllowedStatementStillFits) {
  // Groups of five bytes, &amp;, fill the statement as far as they fit, and the resize adds up to
  // four x to reach the limit exactly.
  std::string statement;
  while (statement.size() + 5 <= qexcliapp::ENVELOPE_STATEMENT_MAX) statement += "&amp;";
  statement.resize(qexcliapp::ENVELOPE_STATEMENT_MAX, 'x');
  std::string envelope;
  ASSERT_EQ(WriteRequestEnvelope(statement, "t", RequestMode::RUN, &envelope), EnvelopeStatus::OK);
  std::string read = Parse(envelope).sql;
  // Five bytes decode to one ampersand and each x to itself: a limit of 12 would give two
  // ampersands and xx, 12 / 5 + 12 % 5 = 4 characters. A failed Parse gives an empty string and is
  // caught here.
  EXPECT_EQ(read.size(), qexcliapp::ENVELOPE_STATEMENT_MAX / 5 + qexcliapp::ENVELOPE_STATEMENT_MAX % 5);
  // The first x must follow the last ampersand directly. This needs at least one x: with a limit
  // divisible by 5 the search would return npos.
  EXPECT_EQ(read.find_first_not_of('&'), qexcliapp::ENVELOPE_STATEMENT_MAX / 5);
}

}  // namespace
