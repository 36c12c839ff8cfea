/*
** hostworkers.h - a node list run by worker processes, several nodes at
** once: the frames the parent and its workers exchange over pipes, the
** workers' lives (fork, captured output, death, interruption) and the loop
** that hands out nodes and writes the results in the order of the list.
**
** The command library keeps its state per process, so each worker loads
** it for itself and runs its nodes one after another.  Workers are forked
** before the parent loads anything of the command; what they need of the
** parent's setup (the session) comes in their first frame, never through
** arguments or the environment, which others can read in /proc.
*/
#ifndef QEX_HOST_HOSTWORKERS_H
#define QEX_HOST_HOSTWORKERS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "run/hostbatch.h"

namespace qexcliapp {

/* Most nodes of a list run at once (--parallel). */
constexpr int PARALLEL_MIN = 1;
constexpr int PARALLEL_MAX = 64;

/* Results a worker may be ahead of the first one not yet written, per
** worker: a slow node holds back at most this many others' results. */
constexpr size_t RESULTS_AHEAD_PER_WORKER = 16;
/* Longest frame; a longer one is refused as broken. */
constexpr size_t FRAME_BYTES_MAX = 64u << 20;
constexpr size_t FRAME_FIELDS_MAX = 64;
/* What one node's run may write to each of its streams; beyond, cut. */
constexpr size_t CAPTURED_BYTES_MAX = 8u << 20;
/* How long stopped workers get to end before they are killed. */
constexpr int WORKER_STOP_WAIT_MS = 2000;

/* One message between parent and worker: its fields, the first its kind. */
using Frame = std::vector<std::string>;

enum class FrameRead { OK, END, BROKEN };
/* Whole frames only; false/BROKEN on a short or oversized one. */
bool WriteFrame(int fd, const Frame &frame);
FrameRead ReadFrame(int fd, Frame *frame);

/* The worker's side: its setup from the parent's first frame, then one
** node at a time. */
class NodeWorker {
 public:
  virtual ~NodeWorker() = default;
  /* EXIT_DONE, or the exit code of a setup that failed (said on stderr).
  ** traceFd: a file of the worker's own for the trace lines a trace file
  ** would take; the parent appends each node's to that file with the
  ** node's result, so the nodes' lines never mix. */
  virtual int SetUp(const Frame &setup, int traceFd) = 0;
  virtual NodeRun Run(const std::string &node) = 0;
};

/* A worker's life after the fork: standard input from /dev/null, its
** standard output, standard error and private trace file captured per
** node and sent with the node's result, until the parent closes its end. */
void ServeNodes(int in, int out, NodeWorker *worker);

/* What the batch decides for nodes the workers did not finish. */
struct ParallelRules {
  int badLineCode = 0;     /* a line that cannot be a node */
  int listFailureCode = 0; /* the list cannot be read to its end */
  int workerLostCode = 0;  /* the worker running a node died */
  int interruptedCode = 0; /* the batch was interrupted by a signal */
  /* A node ending with this code ends the batch (the session is over),
  ** and what it said on standard error is shown once, not per node. */
  int sessionEndCode = -1;
};

/* The parent's side: the workers, their pipes and their states. */
class WorkerPool {
 public:
  using Body = std::function<void(int in, int out)>;

  WorkerPool();
  ~WorkerPool(); /* Stop() */
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  /* Forks count workers, each running body and then ending (_exit: no
  ** destructor of the parent's objects runs twice).  False with *why
  ** when one cannot be made; those made are stopped. */
  bool Start(int count, const Body &body, std::string *why);
  /* The first frame of every worker. */
  void SendSetup(const Frame &setup);
  /* Ends every worker: its pipe closed, a bounded wait, then SIGKILL; each
  ** reaped.  Safe to call twice. */
  void Stop();

  /* The loop: reads the list to its end (or until a signal), hands each
  ** node to an idle worker, writes each result with what its run wrote
  ** (its trace lines appended to traceFd, unless -1), in the order of the
  ** list, and the summary.  settler completes the results the parent
  ** decides itself.  Returns the batch's exit code. */
  int RunBatch(NodeList *list, NodeRunner *settler, BatchOutput *output, ProgressLine *progress,
               const ParallelRules &rules, int traceFd);

 private:
  struct Worker;
  struct Pending;
  class Batch;

  std::vector<Worker> workers_;
};

/* "ended by signal 9 (Killed)", "exited with code 3": what waitpid said. */
std::string EndOfProcess(int status);

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTWORKERS_H
