/*
** test_cfgstream.cpp - the configuration model and its stream: round trips
** of awkward texts in both forms, repeated sections, the writer's limits
** and the reader's refusals.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "agt_cfg/qexagentcfg.h"
#include "cfgmodel.h"

namespace {

using cfgmodel::build;
using cfgmodel::Instance;
using cfgmodel::Model;
using cfgmodel::Section;
using cfgmodel::snapshot;

// The model is built into a fresh configuration on each call. A failed write is reported with
// EXPECT because a function that returns a value cannot use ASSERT; the caller then goes on with
// whatever text there is.
std::string write(const Model &model, bool compact) {
  QEX::AgentConfig config;
  build(model, config);
  QEX::String out;
  EXPECT_TRUE(QEX::ConfigWriter(compact).writeStream(&config, out));
  return out.data();
}

// The texts hold the format's own marks (=, ;, % and line feed), a whole piece of stream, and
// bytes that are not ASCII. None can hold a NUL, as they are C strings.
const char *const AWKWARD[] = {
    "",
    "plain",
    "it's \"quoted\"",
    "a=b==c",
    "semi;colon;",
    "<tag attr='1'>&amp;</tag>",
    "100% %41 %%",
    "line\nfeed\r\nand\ttab",
    "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
    "\x01\x7F\xFF",
    "V=1;I=x;S=y;E=k=v",
    " leading and trailing ",
};

Model awkwardModel() {
  Model model;
  // Twelve texts give 12 instances with 4 sections of 12 entries each, 576 entries in all.
  const std::size_t n = sizeof(AWKWARD) / sizeof(AWKWARD[0]);
  for (std::size_t i = 0; i < n; ++i) {
    Instance inst{AWKWARD[i], {}};
    for (std::size_t j = 0; j < n; j += 3) {
      // The four section names of one instance must differ, because a repeated name would continue
      // the earlier section and the snapshot would no longer match. For i = 10 they are texts 10,
      // 1, 4 and 7.
      Section sect{AWKWARD[(i + j) % n], {}};
      // The keys of a section are all twelve texts, each once; j shifts the values so that
      // sections do not repeat each other.
      for (std::size_t k = 0; k < n; ++k) sect.entries.emplace_back(AWKWARD[k], AWKWARD[(i + k + j) % n]);
      inst.sections.push_back(sect);
    }
    model.push_back(inst);
  }
  /* An instance name may come again, and an instance may be bare. */
  model.push_back(Instance{"plain", {Section{"empty", {}}}});
  // A bare instance at the very end, with an empty name, checks that a closing "I=" is neither
  // lost nor taken for a cut record.
  model.push_back(Instance{"", {}});
  return model;
}

TEST(ConfigStream, RoundTripsAwkwardTextsInBothForms) {
  const Model model = awkwardModel();
  for (bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "lines");
    std::string stream = write(model, compact);
    for (char c : stream) {
      // A separator of the other form could only come from a text that was not escaped, though the
      // reader would accept it as the end of a record.
      const bool separatorOfOtherForm = compact ? c == '\n' : c == ';';
      EXPECT_FALSE(separatorOfOtherForm);
      if (c == '\n') continue;
      // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
      // it is unsigned they fail the second.
      ASSERT_TRUE(c > ' ' && c < 0x7F) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
      // Quotes, ampersands and angle brackets must be escaped too, though the format gives them no
      // meaning of its own.
      ASSERT_EQ(std::string("\"'&<>").find(c), std::string::npos) << c;
    }
    QEX::AgentConfig back;
    QEX::String error;
    ASSERT_TRUE(QEX::ConfigReader().readStream(stream.c_str(), back, &error)) << error.data();
    EXPECT_EQ(snapshot(back), model);
  }
}

TEST(ConfigStream, CompactFormOfTheDocumentedExample) {
  const Model model = {Instance{"", {Section{"net", {{"port", "7757"}, {"motd", "a;b=c"}}}}}};
  // Inside the value ";" becomes %3B and "=" becomes %3D, while the "=" between key and value
  // stays raw. No separator follows the last record.
  EXPECT_EQ(write(model, true), "V=1;I=;S=net;E=port=7757;E=motd=a%3Bb%3Dc");
  EXPECT_EQ(write(model, false), "V=1\nI=\nS=net\nE=port=7757\nE=motd=a%3Bb%3Dc");
  // An empty model still has its version record, which the reader demands.
  EXPECT_EQ(write(Model{}, true), "V=1");
}

TEST(ConfigModel, RepeatedSectionNameReturnsTheSameSection) {
  QEX::AgentConfig config;
  QEX::InstanceConfig *inst = config.createInstance(QEX::String(""));
  QEX::ConfigSection *first = inst->addSection(QEX::String("sect"));
  first->writeEntry(QEX::String("a"), QEX::String("1"));
  QEX::ConfigSection *other = inst->addSection(QEX::String("Sect"));
  QEX::ConfigSection *again = inst->addSection(QEX::String("sect"));
  // Written through the pointer returned last; the snapshot must show it in the first section,
  // behind the entry already there.
  again->writeEntry(QEX::String("b"), QEX::String("2"));
  EXPECT_EQ(again, first);
  EXPECT_NE(other, first) << "section names are case-sensitive";
  EXPECT_EQ(inst->sectionCount(), 2u);
  const Model expected = {Instance{"", {Section{"sect", {{"a", "1"}, {"b", "2"}}}, Section{"Sect", {}}}}};
  EXPECT_EQ(snapshot(config), expected);

  /* A stream that comes back to a section continues it as well. */
  QEX::AgentConfig back;
  // The second S=sect comes after another section, so b=2 has to go back to the first one and not
  // to a third.
  ASSERT_TRUE(QEX::ConfigReader().readStream("V=1;I=;S=sect;E=a=1;S=Sect;S=sect;E=b=2", back, nullptr));
  EXPECT_EQ(snapshot(back), expected);
}

/* Past a few sections they are found by an index: repeats must still find
** the first section of the name, before and after the index starts. */
TEST(ConfigModel, ManySectionsKeepOrderAndRepeatsFindTheirSection) {
  QEX::AgentConfig config;
  QEX::InstanceConfig *inst = config.createInstance(QEX::String("i"));
  const unsigned count = 200;
  std::vector<QEX::ConfigSection *> first;
  for (unsigned i = 0; i < count; ++i) {
    std::string name = "section-name-long-enough-for-the-heap-" + std::to_string(i);
    first.push_back(inst->addSection(QEX::String(name.c_str())));
    /* Every earlier section comes back as the same object at each size. */
    unsigned back = i / 2;
    std::string earlier = "section-name-long-enough-for-the-heap-" + std::to_string(back);
    ASSERT_EQ(inst->addSection(QEX::String(earlier.c_str())), first[back]) << "at " << i;
  }
  // The 200 lookups of earlier names must not have added any section.
  EXPECT_EQ(inst->sectionCount(), count);
  for (unsigned i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inst->section(i), first[i]);
    std::string name = "section-name-long-enough-for-the-heap-" + std::to_string(i);
    EXPECT_EQ(inst->section(i)->name(), name.c_str());
  }
}

// Object accessors answer null past the end, text accessors an empty text.
TEST(ConfigModel, IndexesPastTheEndAnswerNothing) {
  QEX::AgentConfig config;
  EXPECT_EQ(config.instance(0), nullptr);
  QEX::InstanceConfig *inst = config.createInstance(QEX::String("i"));
  EXPECT_EQ(config.instance(0), inst);
  EXPECT_EQ(inst->section(0), nullptr);
  QEX::ConfigSection *sect = inst->addSection(QEX::String("s"));
  sect->writeEntry(QEX::String("k"), QEX::String("v"));
  EXPECT_TRUE(sect->entryKey(1).empty());
  // The largest 32-bit index would wrap to 0 if one were added to it, so a bound check written
  // that way would let it through.
  EXPECT_TRUE(sect->entryValue(0xFFFFFFFFu).empty());
}

TEST(ConfigWriter, AppendsAndRefusesNullOrOversizedConfigurations) {
  QEX::String out("keep:");
  EXPECT_FALSE(QEX::ConfigWriter(true).writeStream(nullptr, out));
  // The failed call leaves the text as it was; the successful one below appends to it.
  EXPECT_EQ(out, "keep:");

  QEX::AgentConfig config;
  build(Model{Instance{"i", {}}}, config);
  EXPECT_TRUE(QEX::ConfigWriter(true).writeStream(&config, out));
  EXPECT_EQ(out, "keep:V=1;I=i");

  /* Each '&' is written as three bytes, so this passes the reader's 1 MiB. */
  QEX::AgentConfig big;
  // The raw value of 409600 bytes would fit. Escaped it takes 1228800, so the limit has to be
  // measured on the written form.
  std::string huge(400 * 1024, '&');
  build(Model{Instance{"", {Section{"s", {{"k", huge}}}}}}, big);
  EXPECT_FALSE(QEX::ConfigWriter(true).writeStream(&big, out));
  EXPECT_EQ(out, "keep:V=1;I=i");
}

/* The documented bound of a stream, in bytes. */
const std::size_t STREAM_BYTES_MAX = 1048576;

/* One entry whose value makes the stream exactly length bytes long. */
Model modelOfStreamLength(std::size_t length, bool compact) {
  // The head is the stream with an empty value, 15 bytes in either form. "v" is written as itself,
  // so a length of 1048576 takes 1048561 of them. The length must not be below the head, or the
  // unsigned subtraction wraps.
  const std::size_t head = write(Model{Instance{"", {Section{"s", {{"k", ""}}}}}}, compact).size();
  return Model{Instance{"", {Section{"s", {{"k", std::string(length - head, 'v')}}}}}};
}

/* A stream of exactly the bound is written and read back; one byte more is
** refused by both, the writer leaving its output as it was. */
TEST(ConfigStream, TheBoundIsExactlyOneMebibyteForWriterAndReader) {
  for (bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "lines");
    for (std::size_t length : {STREAM_BYTES_MAX - 1, STREAM_BYTES_MAX, STREAM_BYTES_MAX + 1}) {
      SCOPED_TRACE(length);
      const bool fits = length <= STREAM_BYTES_MAX;
      const Model model = modelOfStreamLength(length, compact);
      QEX::AgentConfig config;
      build(model, config);
      const std::string kept = "kept:";
      QEX::String out(kept.c_str());
      ASSERT_EQ(QEX::ConfigWriter(compact).writeStream(&config, out), fits);
      if (!fits) {
        EXPECT_EQ(out, kept.c_str());
      } else {
        // The bound counts the new stream alone: with the 5 bytes kept in front, the output may be
        // 1048581 bytes long.
        EXPECT_EQ(out.length(), kept.size() + length);
      }
      /* The reader's bound, on the same bytes however the writer answered. */
      std::string stream = compact ? "V=1;I=;S=s;E=k=" : "V=1\nI=\nS=s\nE=k=";
      // Put together by hand because the writer gives no stream to read when the length is one
      // over.
      stream += model[0].sections[0].entries[0].second;
      ASSERT_EQ(stream.size(), length);
      QEX::AgentConfig back;
      QEX::String error;
      EXPECT_EQ(QEX::ConfigReader().readStream(stream.c_str(), back, &error), fits) << error.data();
      if (fits) {
        EXPECT_EQ(snapshot(back), model);
      } else {
        // The instance and section records before the long value are well formed, yet nothing of
        // them may be left behind.
        EXPECT_EQ(back.instanceCount(), 0u);
      }
    }
  }
}

/* Every byte but NUL in each kind of token: the documented unreserved bytes
** stand for themselves, every other one is "%" and two upper-case hex
** digits; and the reader gives each byte back. */
TEST(ConfigStream, EachByteIsWrittenAsTheFormatSays) {
  const std::string unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~-";
  for (int b = 1; b <= 255; ++b) {
    const std::string byte(1, static_cast<char>(b));
    // Room for "%", two digits and the closing NUL.
    char escaped[4];
    snprintf(escaped, sizeof escaped, "%%%02X", b);
    const std::string token = unreserved.find(byte) != std::string::npos ? byte : escaped;
    const Model model = {Instance{byte, {Section{byte, {{byte, byte}}}}}};
    const std::string stream = write(model, true);
    // For byte 61 the token is %3D and the entry reads E=%3D=%3D, where the raw "=" in the middle
    // is the mark between key and value.
    EXPECT_EQ(stream, "V=1;I=" + token + ";S=" + token + ";E=" + token + "=" + token)
        << "byte " << b;
    QEX::AgentConfig back;
    ASSERT_TRUE(QEX::ConfigReader().readStream(stream.c_str(), back, nullptr)) << "byte " << b;
    EXPECT_EQ(snapshot(back), model) << "byte " << b;
  }
}

TEST(ConfigReader, AcceptsEitherSeparator) {
  QEX::AgentConfig config;
  // Both separators occur in one stream. The last entry has an escaped "=" as its key and nothing
  // after the mark, which is an empty value and not a missing one.
  ASSERT_TRUE(QEX::ConfigReader().readStream("V=1\nI=a;S=b\nE=k=v;E=%3D=", config, nullptr));
  const Model expected = {Instance{"a", {Section{"b", {{"k", "v"}, {"=", ""}}}}}};
  EXPECT_EQ(snapshot(config), expected);
}

TEST(ConfigReader, RefusesMalformedStreamsAndAddsNothing) {
  struct Case {
    const char *why;
    std::string stream;
  };
  // Several cases begin with good records and fail later. "entry after new instance" fails because
  // a new instance closes the section before it. "too long" passes the bound by the six bytes of
  // "V=1;I=".
  const std::vector<Case> cases = {
      {"empty", ""},
      {"no version", "I=a;S=b;E=k=v"},
      {"unknown version", "V=2;I=a"},
      {"empty version", "V="},
      {"encoded version", "V=%31"},
      {"version twice", "V=1;V=1"},
      {"leading separator", ";V=1"},
      {"empty record", "V=1;;I=a"},
      {"trailing separator", "V=1;I=a;"},
      {"trailing line feed", "V=1\nI=a\n"},
      {"unknown record", "V=1;X=a"},
      {"lower-case tag", "V=1;i=a"},
      {"tag without mark", "V=1;I"},
      {"tag with other mark", "V=1;I:a"},
      {"raw blank", "V=1;I=a b"},
      {"raw ampersand", "V=1;I=a&b"},
      {"raw quote", "V=1;I='a'"},
      {"raw carriage return", "V=1;I=a\r"},
      {"raw non-ASCII", "V=1;I=caf\xC3\xA9"},
      {"escape cut short", "V=1;I=%4"},
      {"escape at the end", "V=1;I=a%"},
      {"escape not hex", "V=1;I=%4G"},
      {"escape in lower case", "V=1;I=%3d"},
      {"escaped NUL", "V=1;I=a%00b"},
      {"section before instance", "V=1;S=a;E=k=v"},
      {"entry before instance", "V=1;E=k=v"},
      {"entry before section", "V=1;I=a;E=k=v"},
      {"entry after new instance", "V=1;I=a;S=b;E=k=v;I=c;E=k=v"},
      {"entry without value", "V=1;I=a;S=b;E=k"},
      {"entry with two marks", "V=1;I=a;S=b;E=k=v=w"},
      {"section with mark", "V=1;I=a;S=b=c"},
      {"too long", "V=1;I=" + std::string(1024 * 1024, 'a')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    QEX::AgentConfig config;
    // An instance that is there beforehand shows that a refusal neither adds to the caller's
    // configuration nor clears it.
    config.createInstance(QEX::String("before"));
    QEX::String error;
    EXPECT_FALSE(QEX::ConfigReader().readStream(c.stream.c_str(), config, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(config.instanceCount(), 1u);
    QEX::AgentConfig quiet;
    // The reason is optional: with a null pointer the answer must be the same.
    EXPECT_FALSE(QEX::ConfigReader().readStream(c.stream.c_str(), quiet, nullptr));
    EXPECT_EQ(quiet.instanceCount(), 0u);
  }
}

TEST(ConfigReader, ReasonNamesTheRecordButNotItsText) {
  QEX::AgentConfig config;
  QEX::String error;
  EXPECT_FALSE(QEX::ConfigReader().readStream(nullptr, config, &error));
  EXPECT_FALSE(error.empty());
  // The two entries are alike but for the raw blank that ends the second. Counted from 1 with the
  // version record as the first, that is record 5.
  EXPECT_FALSE(QEX::ConfigReader().readStream("V=1;I=a;S=b;E=pw=hunter2;E=pw=hunter2 ", config, &error));
  const std::string reason = error.data();
  EXPECT_NE(reason.find("record 5"), std::string::npos) << reason;
  // Values may be confidential, so the reason must not repeat them.
  EXPECT_EQ(reason.find("hunter2"), std::string::npos) << reason;
}

}  // namespace
