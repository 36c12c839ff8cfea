/*
** test_prompt.cpp - the password line reader that the host's login and the
** server's admin command share: where a line ends, and how much of a long
** one it keeps.
*/
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qexcommon.h"
#include "qexprompt.h"

namespace {

/* The lines ReadLine reads from input, until it reports nothing read; each
** entry is the line, or "<none>" for the final false. */
std::vector<std::string> linesOf(const std::string &input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  /* The pipe's buffer holds the longest input below in one write. */
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  std::vector<std::string> lines;
  std::string line = "stale";
  /* Bounded: every call that reports a line has consumed at least a byte. */
  for (size_t i = 0; i <= input.size() + 1; ++i) {
    if (!qexprompt::ReadLine(fds[0], &line)) {
      EXPECT_EQ(line, "") << "a call that reads nothing leaves no line";
      lines.push_back("<none>");
      break;
    }
    lines.push_back(line);
  }
  close(fds[0]);
  return lines;
}

TEST(PromptLine, EndsAtTheNewlineWithoutACarriageReturn) {
  const struct {
    const char *name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", "", {"<none>"}},
      {"one line", "s3cret\n", {"s3cret", "<none>"}},
      {"carriage return before the end", "s3cret\r\n", {"s3cret", "<none>"}},
      {"carriage return inside is kept", "a\rb\n", {"a\rb", "<none>"}},
      {"empty line", "\n", {"", "<none>"}},
      {"last line without its end", "one\ntwo", {"one", "two", "<none>"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(c.input), c.lines);
  }
}

/* One byte more than the limit is kept, so that the caller refuses the line
** as too long; the rest of it is read and dropped, not taken as the next line. */
TEST(PromptLine, KeepsOneByteMoreThanTheLimitOfALongLine) {
  const size_t most = QEX_PASSWORD_BYTES_MAX;
  const struct {
    const char *name;
    size_t length;
    size_t kept;
  } cases[] = {{"at the limit", most, most},
               {"one over", most + 1, most + 1},
               {"far over", 4 * most, most + 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = linesOf(std::string(c.length, 'p') + "\nnext\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(c.kept, 'p'));
    EXPECT_EQ(lines[1], "next");
    EXPECT_EQ(lines[2], "<none>");
  }
}

/* A descriptor that is not a terminal: the prompt refuses and reads nothing. */
TEST(PromptLine, AskWithoutEchoNeedsATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "s3cret\n", 7), 7);
  std::string answer;
  EXPECT_FALSE(qexprompt::AskWithoutEcho(fds[0], "Password: ", &answer));
  EXPECT_EQ(answer, "");
  std::string line;
  EXPECT_TRUE(qexprompt::ReadLine(fds[0], &line)) << "the line is left for whoever reads next";
  EXPECT_EQ(line, "s3cret");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
