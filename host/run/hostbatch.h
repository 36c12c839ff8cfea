/*
** hostbatch.h - one command run for many nodes in one process: the node
** list read as a stream, the tally of outcomes, the progress line and the
** loop that ties them together (whether the command library is at rest
** between runs, the runner asks its run report).
**
** Nothing here holds more than one node at a time: memory stays flat in
** the number of nodes.
*/
#ifndef QEX_HOST_HOSTBATCH_H
#define QEX_HOST_HOSTBATCH_H

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "run/hostinput.h"

namespace qexcliapp {

/* Longest line of a node list; a longer one is refused as a whole. */
constexpr size_t NODE_LINE_MAX = 4096;

/* Action words of nodes the batch itself settles: a line that cannot be a
** node, and a node not run because the batch stopped. */
constexpr const char *ACTION_BAD_LINE = "refused";
constexpr const char *ACTION_SKIPPED = "skipped";
/* A node whose run was cut off: its process died or was stopped. */
constexpr const char *ACTION_NOT_FINISHED = "failed";

/* Reads node names one a line.  Blank lines and lines whose first
** non-blank character is '#' are skipped; blanks around a name (and the
** carriage return of a CRLF line) are not part of it. */
class NodeList {
 public:
  enum class Read {
    NODE,      /* *node holds the next name */
    BAD_LINE,  /* the line cannot be a node; *error says why; reading goes on */
    END,       /* no more lines */
    FAILED,    /* the list cannot be read further; *error says why */
  };

  NodeList() = default;
  ~NodeList();
  NodeList(const NodeList &) = delete;
  NodeList &operator=(const NodeList &) = delete;

  /* path is a file, or STANDARD_INPUT. */
  bool Open(const std::string &path, std::string *error);
  Read Next(std::string *node, std::string *error);
  /* Number of the line last read, from 1. */
  long line() const { return line_; }

 private:
  enum class Line { TEXT, TOO_LONG, END, FAILED };
  Line ReadLine(std::string *text);

  FILE *file_ = nullptr;
  bool ownsFile_ = false;
  long line_ = 0;
};

/* The names a node list file holds, read once through; -1 for standard
** input, anything but a regular file (a pipe would be used up), or a list
** that cannot be read (the run reports that itself). */
long CountNodes(const std::string &path);

/* The outcome of one node's run. */
struct NodeRun {
  std::string action;       /* "deployed", "refused", ... as the command names it */
  int exitCode = 0;         /* what a run of this node alone would exit with */
  std::string messageId;    /* the last message shown ("QEXA006I"); empty for none */
  std::string messageText;  /* its text */
  std::string json;         /* the node's JSON document, for JSON output */
  bool stopBatch = false;   /* no further node may run in this process */
};

/* The result of a line that cannot be a node, and of a node not run
** because the batch stopped (why: the text shown for it). */
NodeRun BadLineRun(const std::string &error, int exitCode);
NodeRun SkippedRun(int exitCode, const std::string &why);
/* Why a node is skipped after a run left the command unable to run again. */
constexpr const char *SKIPPED_AFTER_STOP =
    "not run: an earlier node left the command unable to run again";

/* Counts per action and the exit code of the batch. */
class BatchTally {
 public:
  void Add(const NodeRun &run);
  long nodes() const { return nodes_; }
  long failures() const { return failures_; }
  /* 0 when every node succeeded, else the exit code of the first that failed. */
  int exitCode() const { return exitCode_; }
  /* Each action seen, in the order first seen, with its count. */
  const std::vector<std::pair<std::string, long>> &counts() const { return counts_; }

 private:
  long nodes_ = 0;
  long failures_ = 0;
  int exitCode_ = 0;
  std::vector<std::pair<std::string, long>> counts_;
};

/* The progress line on a terminal: "done/total, failures, elapsed,
** estimate".  Drawn only when shown; Clear() before anything else is
** written to the terminal, Draw() after. */
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  /* total -1 when unknown (no estimate then). */
  ProgressLine(FILE *out, bool shown, long total);
  void Draw(const BatchTally &tally);
  void Clear();

 private:
  FILE *out_;
  bool shown_;
  bool drawn_ = false;
  long total_;
  Clock::time_point start_;
};

/* The text of the progress line after `seconds` (no control characters). */
std::string ProgressText(long done, long total, long failures, double seconds);

/* Where the batch writes its results. */
class BatchOutput {
 public:
  virtual ~BatchOutput() = default;
  virtual void Node(const std::string &node, const NodeRun &run) = 0;
  /* exitCode: the batch's, which a list that could not be read to its
  ** end may set apart from the tally's. */
  virtual void Summary(const BatchTally &tally, int exitCode) = 0;
};

/* One tab-separated line per node (node, action, message id, message
** text), then one summary line. */
class TextBatchOutput : public BatchOutput {
 public:
  explicit TextBatchOutput(FILE *out) : out_(out) {}
  void Node(const std::string &node, const NodeRun &run) override;
  void Summary(const BatchTally &tally, int exitCode) override;

 private:
  FILE *out_;
};

std::string TextNodeLine(const std::string &node, const NodeRun &run);
std::string TextSummaryLine(const BatchTally &tally, int exitCode);

/* Runs the nodes for the batch.  What a node's run shows goes through the
** command's own channels; the batch writes only what NodeRun carries. */
class NodeRunner {
 public:
  virtual ~NodeRunner() = default;
  virtual NodeRun Run(const std::string &node) = 0;
  /* Completes a NodeRun the batch settled without running the node (its
  ** JSON object, for one). */
  virtual void Settled(const std::string &node, NodeRun *run) = 0;
  /* Says why the list could not be read to its end. */
  virtual void ListFailed(const std::string &why) = 0;
};

/* Reads the list to its end, runs each node (or, once a run asked to stop,
** reports it skipped), and writes the summary.  A line that cannot be a
** node counts as a refused node with badLineCode.  Returns the tally's
** exit code; when the list cannot be read to its end and no node failed
** before, listFailureCode. */
int RunBatch(NodeList *list, NodeRunner *runner, BatchOutput *output,
             ProgressLine *progress, int badLineCode, int listFailureCode);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTBATCH_H
