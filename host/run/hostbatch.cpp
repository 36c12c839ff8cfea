/*
** hostbatch.cpp - the many-nodes run: node list, tally, progress line,
** library rest check and the loop.
*/
#include "run/hostbatch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace qexcliapp {
namespace {

constexpr char COMMENT_MARK = '#';
constexpr const char *BLANKS = " \t\r";
constexpr long SECONDS_PER_MINUTE = 60;
constexpr long SECONDS_PER_HOUR = 3600;
/* "h:mm:ss" for any hour count a long holds. */
constexpr size_t DURATION_TEXT_MAX = 32;
/* The terminal sequence that clears from the cursor to the end of the line. */
constexpr const char *CLEAR_TO_END = "\033[K";


std::string Trimmed(const std::string &text) {
  const size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

/* Control characters would break the line or the terminal: shown as '?'. */
std::string Visible(const std::string &text) {
  std::string shown(text);
  for (char &c : shown) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return shown;
}

std::string Duration(double seconds) {
  const long whole = seconds > 0 ? std::lround(seconds) : 0;
  char text[DURATION_TEXT_MAX];
  if (whole >= SECONDS_PER_HOUR) {
    std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", whole / SECONDS_PER_HOUR,
                  (whole % SECONDS_PER_HOUR) / SECONDS_PER_MINUTE, whole % SECONDS_PER_MINUTE);
  } else {
    std::snprintf(text, sizeof(text), "%ld:%02ld", whole / SECONDS_PER_MINUTE,
                  whole % SECONDS_PER_MINUTE);
  }
  return text;
}

void WriteLine(FILE *out, const std::string &line) {
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

}  // namespace

NodeRun BadLineRun(const std::string &error, int exitCode) {
  NodeRun run;
  run.action = ACTION_BAD_LINE;
  run.exitCode = exitCode;
  run.messageText = error;
  return run;
}

NodeRun SkippedRun(int exitCode, const std::string &why) {
  NodeRun run;
  run.action = ACTION_SKIPPED;
  run.exitCode = exitCode;
  run.messageText = why;
  return run;
}

/* ---- the node list ---- */

NodeList::~NodeList() {
  if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

bool NodeList::Open(const std::string &path, std::string *error) {
  if (file_ != nullptr) {
    *error = "the node list is open already";
    return false;
  }
  if (path == STANDARD_INPUT) {
    file_ = stdin;
    ownsFile_ = false;
    return true;
  }
  file_ = std::fopen(path.c_str(), "r");
  if (file_ == nullptr) {
    *error = "cannot open the node list " + Visible(path) + ": " + std::strerror(errno);
    return false;
  }
  ownsFile_ = true;
  return true;
}

NodeList::Line NodeList::ReadLine(std::string *text) {
  text->clear();
  bool tooLong = false;
  int c;
  while ((c = std::getc(file_)) != EOF && c != '\n') {
    if (text->size() < NODE_LINE_MAX) {
      text->push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  if (c == EOF) {
    if (std::ferror(file_)) return Line::FAILED;
    if (text->empty() && !tooLong) return Line::END;
  }
  line_++;
  return tooLong ? Line::TOO_LONG : Line::TEXT;
}

NodeList::Read NodeList::Next(std::string *node, std::string *error) {
  if (file_ == nullptr) {
    *error = "the node list is not open";
    return Read::FAILED;
  }
  std::string text;
  for (;;) {
    switch (ReadLine(&text)) {
      case Line::END: return Read::END;
      case Line::FAILED:
        *error = "cannot read the node list after line " + std::to_string(line_) + ": " +
                 std::strerror(errno);
        return Read::FAILED;
      case Line::TOO_LONG:
        *error = "line " + std::to_string(line_) + " of the node list is longer than " +
                 std::to_string(NODE_LINE_MAX) + " bytes";
        return Read::BAD_LINE;
      case Line::TEXT: break;
    }
    *node = Trimmed(text);
    if (!node->empty() && (*node)[0] != COMMENT_MARK) return Read::NODE;
  }
}

long CountNodes(const std::string &path) {
  /* Only a regular file can be read twice: a pipe would be used up. */
  struct stat info;
  if (path == STANDARD_INPUT || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return -1;
  }
  NodeList list;
  std::string node, error;
  if (!list.Open(path, &error)) return -1;
  long count = 0;
  for (;;) {
    switch (list.Next(&node, &error)) {
      case NodeList::Read::NODE:
      case NodeList::Read::BAD_LINE: count++; break;
      case NodeList::Read::END: return count;
      case NodeList::Read::FAILED: return -1;
    }
  }
}

/* ---- the tally ---- */

void BatchTally::Add(const NodeRun &run) {
  nodes_++;
  if (run.exitCode != 0) {
    if (failures_ == 0) exitCode_ = run.exitCode;
    failures_++;
  }
  for (auto &count : counts_) {
    if (count.first == run.action) {
      count.second++;
      return;
    }
  }
  counts_.emplace_back(run.action, 1);
}

/* ---- the progress line ---- */

ProgressLine::ProgressLine(FILE *out, bool shown, long total)
    : out_(out), shown_(shown && out != nullptr), total_(total), start_(Clock::now()) {}

std::string ProgressText(long done, long total, long failures, double seconds) {
  std::string text = total >= 0 ? std::to_string(done) + "/" + std::to_string(total)
                                : std::to_string(done);
  text += " done, " + std::to_string(failures) + " failed, " + Duration(seconds) + " elapsed";
  if (total >= 0 && done > 0 && done <= total) {
    text += ", about " + Duration(seconds / static_cast<double>(done) *
                                  static_cast<double>(total - done)) + " left";
  }
  return text;
}

void ProgressLine::Draw(const BatchTally &tally) {
  if (!shown_) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::fprintf(out_, "\r%s%s", ProgressText(tally.nodes(), total_, tally.failures(), seconds).c_str(),
               CLEAR_TO_END);
  std::fflush(out_);
  drawn_ = true;
}

void ProgressLine::Clear() {
  if (!drawn_) return;
  std::fprintf(out_, "\r%s", CLEAR_TO_END);
  std::fflush(out_);
  drawn_ = false;
}

/* ---- the outputs ---- */

std::string TextNodeLine(const std::string &node, const NodeRun &run) {
  return Visible(node) + "\t" + Visible(run.action) + "\t" +
         (run.messageId.empty() ? "-" : Visible(run.messageId)) + "\t" + Visible(run.messageText);
}

std::string TextSummaryLine(const BatchTally &tally, int exitCode) {
  std::string line = "summary: " + std::to_string(tally.nodes()) +
                     (tally.nodes() == 1 ? " node, " : " nodes, ") +
                     std::to_string(tally.failures()) + " failed";
  const char *separator = ": ";
  for (const auto &count : tally.counts()) {
    line += separator + Visible(count.first) + " " + std::to_string(count.second);
    separator = ", ";
  }
  line += "; exit code " + std::to_string(exitCode);
  return line;
}

void TextBatchOutput::Node(const std::string &node, const NodeRun &run) {
  WriteLine(out_, TextNodeLine(node, run));
}

void TextBatchOutput::Summary(const BatchTally &tally, int exitCode) {
  WriteLine(out_, TextSummaryLine(tally, exitCode));
}

/* ---- the loop ---- */

int RunBatch(NodeList *list, NodeRunner *runner, BatchOutput *output,
             ProgressLine *progress, int badLineCode, int listFailureCode) {
  BatchTally tally;
  bool stopped = false;
  int stopCode = 0;
  bool listFailed = false;
  std::string node, error;
  for (bool more = true; more;) {
    NodeRun run;
    switch (list->Next(&node, &error)) {
      case NodeList::Read::END: more = false; continue;
      case NodeList::Read::FAILED:
        listFailed = true;
        more = false;
        continue;
      case NodeList::Read::BAD_LINE:
        node = "line " + std::to_string(list->line());
        run = BadLineRun(error, badLineCode);
        runner->Settled(node, &run);
        break;
      case NodeList::Read::NODE:
        if (stopped) {
          run = SkippedRun(stopCode, SKIPPED_AFTER_STOP);
          runner->Settled(node, &run);
          break;
        }
        progress->Clear();
        run = runner->Run(node);
        if (run.stopBatch) {
          stopped = true;
          stopCode = run.exitCode;
        }
        break;
    }
    progress->Clear();
    output->Node(node, run);
    tally.Add(run);
    progress->Draw(tally);
  }
  progress->Clear();
  if (listFailed) runner->ListFailed(error);
  const int exitCode =
      listFailed && tally.failures() == 0 ? listFailureCode : tally.exitCode();
  output->Summary(tally, exitCode);
  return exitCode;
}

}  // namespace qexcliapp
