/*
** hostworkers.cpp - worker processes for a node list: frames, the worker's
** loop with its captured output, and the parent's loop that keeps the
** results in the order of the list.
*/
#include "run/hostworkers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

namespace qexcliapp {
namespace {

/* The kinds of frame, each its first field. */
constexpr const char *KIND_NODE = "node";       /* parent: index, node */
constexpr const char *KIND_READY = "ready";     /* worker: set up */
constexpr const char *KIND_UNREADY = "unready"; /* worker: exit code, what it said */
constexpr const char *KIND_RESULT = "result";   /* worker: index, the run, out, err, trace */
constexpr size_t NODE_FIELDS = 3;
constexpr size_t UNREADY_FIELDS = 3;
constexpr size_t RESULT_FIELDS = 11;
constexpr size_t LENGTH_BYTES = 4;
constexpr int REAP_PAUSE_MS = 10;
/* The exit code a worker's setup failure gives when it names none. */
constexpr int SETUP_FAILED_CODE = 8;

/* The signals that end a batch early; caught only while the loop waits. */
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t caughtSignal = 0;

void CatchSignal(int sig) { caughtSignal = sig; }

void PutLength(std::string *out, size_t length) {
  for (size_t i = 0; i < LENGTH_BYTES; i++) {
    out->push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  }
}

size_t GetLength(const char *at) {
  size_t length = 0;
  for (size_t i = 0; i < LENGTH_BYTES; i++) {
    length |= static_cast<size_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  }
  return length;
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

/* Bytes read before the end of input; size unless it came early. */
size_t ReadAll(int fd, char *data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

bool ParseNumber(const std::string &text, long *value) {
  if (text.empty() || text.size() > 18) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

void WipeFrame(Frame *frame) {
  for (std::string &field : *frame) {
    if (!field.empty()) explicit_bzero(&field[0], field.size());
  }
  frame->clear();
}

/* The worker's standard output and error, and the private file its trace
** goes to, in memory files read after each node. */
class OutputCapture {
 public:
  ~OutputCapture() {
    if (trace_ >= 0) close(trace_);
  }
  bool Start() {
    const int out = memfd_create("qexcli-worker-out", MFD_CLOEXEC);
    const int err = memfd_create("qexcli-worker-err", MFD_CLOEXEC);
    trace_ = memfd_create("qexcli-worker-trace", MFD_CLOEXEC);
    if (out < 0 || err < 0 || trace_ < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
      return false;
    }
    close(out);
    close(err);
    return true;
  }
  int traceFd() const { return trace_; }
  void Begin() {
    std::fflush(stdout);
    std::fflush(stderr);
    Reset(STDOUT_FILENO);
    Reset(STDERR_FILENO);
    Reset(trace_);
  }
  void Take(std::string *out, std::string *err, std::string *trace) {
    std::fflush(stdout);
    std::fflush(stderr);
    Read(STDOUT_FILENO, out);
    Read(STDERR_FILENO, err);
    Read(trace_, trace);
  }

 private:
  static void Reset(int fd) {
    if (ftruncate(fd, 0) == 0) lseek(fd, 0, SEEK_SET);
  }
  /* Up to the file's size: the trace facility appends through a file
  ** description of its own, so this one's offset tells nothing. */
  static void Read(int fd, std::string *text) {
    text->clear();
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    const off_t end = st.st_size;
    if (end <= 0) return;
    const size_t size = static_cast<size_t>(end) < CAPTURED_BYTES_MAX ? static_cast<size_t>(end)
                                                                      : CAPTURED_BYTES_MAX;
    text->resize(size);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = pread(fd, &(*text)[got], size - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text->resize(got);
  }

  int trace_ = -1;
};

Frame ResultFrame(const std::string &index, const NodeRun &run, const std::string &out,
                  const std::string &err, const std::string &trace) {
  return {KIND_RESULT,   index,
          run.action,    std::to_string(run.exitCode),
          run.messageId, run.messageText,
          run.json,      run.stopBatch ? "1" : "0",
          out,           err,
          trace};
}

/* Waits for every pid until the deadline, then kills those left; the
** status of each, in order. */
std::vector<int> ReapAll(const std::vector<pid_t> &pids, int waitMs) {
  std::vector<int> statuses(pids.size(), 0);
  std::vector<bool> reaped(pids.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    bool left = false;
    for (size_t i = 0; i < pids.size(); i++) {
      if (reaped[i]) continue;
      const pid_t r = waitpid(pids[i], &statuses[i], WNOHANG);
      if (r == pids[i] || (r < 0 && errno == ECHILD)) {
        reaped[i] = true;
      } else {
        left = true;
      }
    }
    if (!left || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(REAP_PAUSE_MS));
  }
  for (size_t i = 0; i < pids.size(); i++) {
    if (reaped[i]) continue;
    kill(pids[i], SIGKILL);
    while (waitpid(pids[i], &statuses[i], 0) < 0 && errno == EINTR) {
    }
  }
  return statuses;
}

}  // namespace

/* ---- frames ---- */

bool WriteFrame(int fd, const Frame &frame) {
  if (frame.size() > FRAME_FIELDS_MAX) return false;
  std::string body;
  for (const std::string &field : frame) {
    PutLength(&body, field.size());
    body += field;
  }
  if (body.size() > FRAME_BYTES_MAX) return false;
  std::string whole;
  PutLength(&whole, body.size());
  whole += body;
  const bool written = WriteAll(fd, whole.data(), whole.size());
  explicit_bzero(&whole[0], whole.size());
  explicit_bzero(&body[0], body.size());
  return written;
}

FrameRead ReadFrame(int fd, Frame *frame) {
  frame->clear();
  char head[LENGTH_BYTES];
  const size_t got = ReadAll(fd, head, sizeof(head));
  if (got == 0) return FrameRead::END;
  if (got != sizeof(head)) return FrameRead::BROKEN;
  const size_t size = GetLength(head);
  if (size > FRAME_BYTES_MAX) return FrameRead::BROKEN;
  std::string body(size, '\0');
  if (size > 0 && ReadAll(fd, &body[0], size) != size) return FrameRead::BROKEN;
  size_t at = 0;
  while (at < size) {
    if (size - at < LENGTH_BYTES || frame->size() >= FRAME_FIELDS_MAX) return FrameRead::BROKEN;
    const size_t length = GetLength(&body[at]);
    at += LENGTH_BYTES;
    if (length > size - at) return FrameRead::BROKEN;
    frame->emplace_back(body, at, length);
    at += length;
  }
  explicit_bzero(&body[0], body.size());
  return FrameRead::OK;
}

/* ---- the worker ---- */

void ServeNodes(int in, int out, NodeWorker *worker) {
  /* The parent decides about interruptions; a lost parent ends the
  ** worker at its next write. */
  sigset_t stopSet;
  sigemptyset(&stopSet);
  for (int sig : STOP_SIGNALS) {
    std::signal(sig, SIG_DFL);
    sigaddset(&stopSet, sig);
  }
  sigprocmask(SIG_UNBLOCK, &stopSet, nullptr);
  std::signal(SIGPIPE, SIG_DFL);
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    close(devNull);
  }
  OutputCapture capture;
  if (!capture.Start()) {
    WriteFrame(out, {KIND_UNREADY, std::to_string(SETUP_FAILED_CODE),
                     std::string("a worker cannot capture its output: ") + std::strerror(errno)});
    return;
  }
  Frame setup;
  if (ReadFrame(in, &setup) != FrameRead::OK) return;
  capture.Begin();
  const int setUp = worker->SetUp(setup, capture.traceFd());
  WipeFrame(&setup);
  /* What the setup traced is the parent's own setup's twin: left out. */
  std::string said, saidErr, traced;
  capture.Take(&said, &saidErr, &traced);
  if (setUp != 0) {
    WriteFrame(out, {KIND_UNREADY, std::to_string(setUp), saidErr});
    return;
  }
  if (!WriteFrame(out, {KIND_READY})) return;
  for (;;) {
    Frame node;
    if (ReadFrame(in, &node) != FrameRead::OK) return;
    if (node.size() != NODE_FIELDS || node[0] != KIND_NODE) return;
    capture.Begin();
    const NodeRun run = worker->Run(node[2]);
    capture.Take(&said, &saidErr, &traced);
    if (!WriteFrame(out, ResultFrame(node[1], run, said, saidErr, traced))) return;
  }
}

/* ---- the parent ---- */

struct WorkerPool::Worker {
  enum class State { STARTING, IDLE, BUSY, GONE };
  pid_t pid = -1;
  int toWorker = -1;
  int fromWorker = -1;
  State state = State::STARTING;
  unsigned long node = 0; /* the index of the node it runs, when BUSY */
};

struct WorkerPool::Pending {
  std::string node;
  bool done = false;
  NodeRun run;
  std::string out, err, trace;
};

WorkerPool::WorkerPool() = default;
WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Start(int count, const Body &body, std::string *why) {
  /* Nothing buffered may be written twice, once by each process. */
  std::fflush(stdout);
  std::fflush(stderr);
  for (int i = 0; i < count; i++) {
    int down[2] = {-1, -1}, up[2] = {-1, -1};
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
      *why = std::string("cannot make a pipe for a worker: ") + std::strerror(errno);
      for (int fd : {down[0], down[1], up[0], up[1]}) {
        if (fd >= 0) close(fd);
      }
      Stop();
      return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      *why = std::string("cannot start a worker process: ") + std::strerror(errno);
      for (int fd : {down[0], down[1], up[0], up[1]}) close(fd);
      Stop();
      return false;
    }
    if (pid == 0) {
      /* Each worker holds only its own ends: the parent sees a worker's
      ** end when its pipe closes. */
      for (const Worker &w : workers_) {
        close(w.toWorker);
        close(w.fromWorker);
      }
      close(down[1]);
      close(up[0]);
      body(down[0], up[1]);
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    Worker w;
    w.pid = pid;
    w.toWorker = down[1];
    w.fromWorker = up[0];
    workers_.push_back(w);
  }
  return true;
}

void WorkerPool::SendSetup(const Frame &setup) {
  for (Worker &w : workers_) {
    if (w.state != Worker::State::GONE) WriteFrame(w.toWorker, setup);
  }
}

void WorkerPool::Stop() {
  std::vector<pid_t> pids;
  for (Worker &w : workers_) {
    if (w.toWorker >= 0) close(w.toWorker);
    w.toWorker = -1;
    if (w.state != Worker::State::GONE && w.pid > 0) pids.push_back(w.pid);
  }
  ReapAll(pids, WORKER_STOP_WAIT_MS);
  for (Worker &w : workers_) {
    if (w.fromWorker >= 0) close(w.fromWorker);
    w.fromWorker = -1;
    w.state = Worker::State::GONE;
  }
}

std::string EndOfProcess(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return "ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

/* One run of the loop: what has been read, handed out and written. */
class WorkerPool::Batch {
 public:
  Batch(WorkerPool *pool, NodeList *list, NodeRunner *settler, BatchOutput *output,
        ProgressLine *progress, const ParallelRules &rules, int traceFd)
      : workers_(pool->workers_),
        list_(list),
        settler_(settler),
        output_(output),
        progress_(progress),
        rules_(rules),
        traceFd_(traceFd),
        window_((workers_.empty() ? 1 : workers_.size()) * RESULTS_AHEAD_PER_WORKER) {}

  int Run() {
    for (;;) {
      ReadAndHandOut();
      WriteFinished();
      if (pending_.empty() && listDone_) break;
      if (!AnyAlive()) {
        if (!stopped_)
          Stop(unreadyCode_ != 0 ? unreadyCode_ : rules_.workerLostCode,
               "not run: no worker process is left to run it");
        continue;
      }
      Wait();
    }
    progress_->Clear();
    if (listFailed_) settler_->ListFailed(listError_);
    if (interrupted_ != 0) {
      settler_->ListFailed("interrupted by signal " + std::to_string(interrupted_) + " (" +
                           strsignal(interrupted_) + "): the nodes not begun were not run");
    }
    int exitCode = tally_.exitCode();
    if (tally_.failures() == 0 && interrupted_ != 0) exitCode = rules_.interruptedCode;
    if (tally_.failures() == 0 && listFailed_) exitCode = rules_.listFailureCode;
    output_->Summary(tally_, exitCode);
    return exitCode;
  }

 private:
  using State = Worker::State;

  /* True when a stop signal came while the loop waited. */
  bool Interrupt() {
    const int sig = caughtSignal;
    if (sig == 0) return false;
    Interrupted(sig);
    return true;
  }

  bool AnyAlive() const {
    for (const Worker &w : workers_) {
      if (w.state != State::GONE) return true;
    }
    return false;
  }

  Worker *Idle() {
    for (Worker &w : workers_) {
      if (w.state == State::IDLE) return &w;
    }
    return nullptr;
  }

  Pending &At(unsigned long index) { return pending_[index - first_]; }

  void Stop(int code, const std::string &why) {
    stopped_ = true;
    stopCode_ = code;
    stopWhy_ = why;
  }

  /* Whether a worker runs a node of this name now. */
  bool Running(const std::string &node) const {
    for (const Worker &w : workers_) {
      if (w.state == State::BUSY && pending_[w.node - first_].node == node) return true;
    }
    return false;
  }

  /* A node named twice never runs twice at once: the second waits for the
  ** first, and the nodes after it for the second. */
  bool HandOutHeld() {
    if (!holding_) return true;
    if (stopped_) {
      Pending &p = At(held_);
      p.run = SkippedRun(stopCode_, stopWhy_);
      settler_->Settled(p.node, &p.run);
      p.done = true;
      holding_ = false;
      return true;
    }
    Worker *idle = Idle();
    if (idle == nullptr || Running(At(held_).node)) return false;
    holding_ = false;
    HandOut(idle, held_);
    return true;
  }

  void ReadAndHandOut() {
    if (!HandOutHeld()) return;
    while (!listDone_ && pending_.size() < window_) {
      Worker *idle = stopped_ ? nullptr : Idle();
      if (!stopped_ && idle == nullptr) return;
      std::string node, error;
      Pending entry;
      switch (list_->Next(&node, &error)) {
        case NodeList::Read::END: listDone_ = true; return;
        case NodeList::Read::FAILED:
          listDone_ = true;
          listFailed_ = true;
          listError_ = error;
          return;
        case NodeList::Read::BAD_LINE:
          entry.node = "line " + std::to_string(list_->line());
          entry.run = BadLineRun(error, rules_.badLineCode);
          settler_->Settled(entry.node, &entry.run);
          entry.done = true;
          Add(std::move(entry));
          break;
        case NodeList::Read::NODE:
          entry.node = node;
          if (stopped_) {
            entry.run = SkippedRun(stopCode_, stopWhy_);
            settler_->Settled(entry.node, &entry.run);
            entry.done = true;
            Add(std::move(entry));
          } else if (Running(node)) {
            held_ = Add(std::move(entry));
            holding_ = true;
            return;
          } else {
            const unsigned long index = Add(std::move(entry));
            HandOut(idle, index);
          }
          break;
      }
    }
  }

  unsigned long Add(Pending entry) {
    pending_.push_back(std::move(entry));
    return first_ + pending_.size() - 1;
  }

  void HandOut(Worker *w, unsigned long index) {
    w->state = State::BUSY;
    w->node = index;
    if (!WriteFrame(w->toWorker, {KIND_NODE, std::to_string(index), At(index).node})) Gone(w, true);
  }

  void WriteFinished() {
    while (!pending_.empty() && pending_.front().done) {
      Pending &p = pending_.front();
      progress_->Clear();
      bool showErr = true;
      if (p.run.exitCode == rules_.sessionEndCode) {
        showErr = !sessionSaid_;
        sessionSaid_ = true;
      }
      if (showErr && !p.err.empty()) {
        std::fwrite(p.err.data(), 1, p.err.size(), stderr);
        std::fflush(stderr);
      }
      if (!p.out.empty()) {
        std::fwrite(p.out.data(), 1, p.out.size(), stdout);
        std::fflush(stdout);
      }
      /* Appended whole, as the node's result is shown: the nodes' lines
      ** never mix. */
      if (traceFd_ >= 0 && !p.trace.empty()) WriteAll(traceFd_, p.trace.data(), p.trace.size());
      output_->Node(p.node, p.run);
      tally_.Add(p.run);
      progress_->Draw(tally_);
      pending_.pop_front();
      first_++;
    }
  }

  void Wait() {
    std::vector<struct pollfd> polled;
    std::vector<Worker *> of;
    for (Worker &w : workers_) {
      if (w.state == State::GONE) continue;
      polled.push_back({w.fromWorker, POLLIN, 0});
      of.push_back(&w);
    }
    sigset_t waitMask;
    sigprocmask(SIG_SETMASK, nullptr, &waitMask);
    for (int sig : STOP_SIGNALS) sigdelset(&waitMask, sig);
    const int ready = ppoll(polled.data(), polled.size(), nullptr, &waitMask);
    if (Interrupt()) return;
    if (ready <= 0) return;
    for (size_t i = 0; i < polled.size(); i++) {
      if (polled[i].revents != 0 && of[i]->state != State::GONE) Receive(of[i]);
    }
  }

  /* One frame of a worker; its end when there is none. */
  void Receive(Worker *w) {
    Frame frame;
    const FrameRead read = ReadFrame(w->fromWorker, &frame);
    if (read != FrameRead::OK || frame.empty()) {
      Gone(w, read != FrameRead::END);
      return;
    }
    const bool ready = frame[0] == KIND_READY && w->state == State::STARTING;
    const bool finished = frame[0] == KIND_RESULT && frame.size() == RESULT_FIELDS &&
                          w->state == State::BUSY && Finished(w, frame);
    if (ready || finished) {
      w->state = State::IDLE;
      return;
    }
    if (frame[0] != KIND_UNREADY || frame.size() != UNREADY_FIELDS) {
      Gone(w, true);
      return;
    }
    /* Its end follows; what it said is shown once for all workers. */
    long code = 0;
    if (!ParseNumber(frame[1], &code) || code == 0) code = SETUP_FAILED_CODE;
    if (unreadyCode_ == 0) {
      unreadyCode_ = static_cast<int>(code);
      progress_->Clear();
      std::fwrite(frame[2].data(), 1, frame[2].size(), stderr);
      std::fflush(stderr);
    }
  }

  /* A result frame: the node it names must be the worker's. */
  bool Finished(Worker *w, Frame &frame) {
    long index = 0, code = 0;
    if (!ParseNumber(frame[1], &index) || static_cast<unsigned long>(index) != w->node ||
        !ParseNumber(frame[3], &code)) {
      return false;
    }
    Pending &p = At(w->node);
    p.run.action = std::move(frame[2]);
    p.run.exitCode = static_cast<int>(code);
    p.run.messageId = std::move(frame[4]);
    p.run.messageText = std::move(frame[5]);
    p.run.json = std::move(frame[6]);
    p.run.stopBatch = frame[7] == "1";
    p.out = std::move(frame[8]);
    p.err = std::move(frame[9]);
    p.trace = std::move(frame[10]);
    p.done = true;
    if (!stopped_ && (p.run.stopBatch || p.run.exitCode == rules_.sessionEndCode)) {
      Stop(p.run.exitCode, p.run.exitCode == rules_.sessionEndCode
                               ? "not run: the session ended with an earlier node"
                               : SKIPPED_AFTER_STOP);
    }
    return true;
  }

  /* The worker ended (or broke its frames, and is killed): the node it
  ** ran fails, since nothing says how far it came. */
  void Gone(Worker *w, bool kill) {
    if (kill) ::kill(w->pid, SIGKILL);
    close(w->toWorker);
    w->toWorker = -1;
    const int status = ReapAll({w->pid}, WORKER_STOP_WAIT_MS).front();
    close(w->fromWorker);
    w->fromWorker = -1;
    const bool busy = w->state == State::BUSY;
    w->state = State::GONE;
    if (!busy) return;
    Pending &p = At(w->node);
    p.run = NodeRun();
    p.run.action = ACTION_NOT_FINISHED;
    if (interrupted_ != 0) {
      p.run.exitCode = rules_.interruptedCode;
      p.run.messageText = "interrupted by signal " + std::to_string(interrupted_) + " (" +
                          strsignal(interrupted_) +
                          ") before this node's run ended: its requests may have reached "
                          "the server";
    } else {
      p.run.exitCode = rules_.workerLostCode;
      p.run.messageText = "the worker process running this node " + EndOfProcess(status) +
                          " before the node's run ended: whether its requests reached the "
                          "server is not known";
    }
    settler_->Settled(p.node, &p.run);
    p.done = true;
  }

  /* A stop signal: every worker is stopped; what they finished counts, the
  ** nodes they were running fail, nothing more is read. */
  void Interrupted(int sig) {
    interrupted_ = sig;
    listDone_ = true;
    if (!stopped_) Stop(rules_.interruptedCode, "not run: the batch was interrupted");
    for (Worker &w : workers_) {
      if (w.state != State::GONE) kill(w.pid, SIGTERM);
    }
    for (Worker &w : workers_) {
      /* Results written before the signal are read first. */
      while (w.state != State::GONE) Receive(&w);
    }
  }

  std::vector<Worker> &workers_;
  NodeList *list_;
  NodeRunner *settler_;
  BatchOutput *output_;
  ProgressLine *progress_;
  const ParallelRules rules_;
  const int traceFd_;
  const size_t window_;

  std::deque<Pending> pending_;
  unsigned long first_ = 0; /* the index of pending_.front() */
  BatchTally tally_;
  bool listDone_ = false;
  bool listFailed_ = false;
  std::string listError_;
  bool stopped_ = false;
  int stopCode_ = 0;
  std::string stopWhy_;
  int unreadyCode_ = 0;
  bool sessionSaid_ = false;
  int interrupted_ = 0;
  bool holding_ = false;
  unsigned long held_ = 0; /* a node waiting for its namesake, when holding_ */
};

int WorkerPool::RunBatch(NodeList *list, NodeRunner *settler, BatchOutput *output,
                         ProgressLine *progress, const ParallelRules &rules, int traceFd) {
  /* The stop signals are held back but while the loop waits, so that one
  ** never lands between a check and the wait. */
  caughtSignal = 0;
  struct sigaction catching;
  std::memset(&catching, 0, sizeof(catching));
  catching.sa_handler = CatchSignal;
  sigemptyset(&catching.sa_mask);
  struct sigaction before[sizeof(STOP_SIGNALS) / sizeof(STOP_SIGNALS[0])];
  sigset_t stopSet, maskBefore;
  sigemptyset(&stopSet);
  for (size_t i = 0; i < sizeof(STOP_SIGNALS) / sizeof(STOP_SIGNALS[0]); i++) {
    sigaction(STOP_SIGNALS[i], &catching, &before[i]);
    sigaddset(&stopSet, STOP_SIGNALS[i]);
  }
  sigprocmask(SIG_BLOCK, &stopSet, &maskBefore);
  /* A worker gone between two frames must not take the parent with it. */
  struct sigaction ignorePipe, pipeBefore;
  std::memset(&ignorePipe, 0, sizeof(ignorePipe));
  ignorePipe.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignorePipe, &pipeBefore);

  Batch batch(this, list, settler, output, progress, rules, traceFd);
  const int exitCode = batch.Run();
  Stop();

  sigaction(SIGPIPE, &pipeBefore, nullptr);
  sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
  for (size_t i = 0; i < sizeof(STOP_SIGNALS) / sizeof(STOP_SIGNALS[0]); i++) {
    sigaction(STOP_SIGNALS[i], &before[i], nullptr);
  }
  return exitCode;
}

}  // namespace qexcliapp
