/*
** benchplatform.h - a do-nothing platform for measuring the command library
** alone, and the driver of one whole conversation against it.
**
** The benchmark executables define the host services and the trace facility
** themselves (as a real host may), so the library's calls land on functions
** that only hand back fixed answers: what is measured is the library.
*/
#ifndef BENCH_BENCHPLATFORM_H
#define BENCH_BENCHPLATFORM_H

#include <string>
#include <vector>

namespace benchplatform {

/* The command words of a standard agent deploy with count properties, each
** in a section of its own: qexcli addsystem -n node1 -t ab -p s0.k0=v0 s1.k1=v1 ... */
std::vector<std::string> deployWords(unsigned count);

/* What a conversation ended with. */
struct Outcome {
  int result = -1;
  int calls = 0;
  std::string lastText; /* the message code left in the request buffer */
};

/* One command run against the do-nothing platform, call by call, as a host
** drives it: node lookup, deploy, answer. */
Outcome runConversation(const std::vector<const char *> &argv);

/* argv pointers into words, which must outlive them. */
std::vector<const char *> argvOf(const std::vector<std::string> &words);

/* Stops the process with a message when a conversation did not end as a
** deploy of that many properties must: the benchmarks measure only runs
** that did the whole work. */
void checkOutcome(const Outcome &outcome, unsigned count);

}  // namespace benchplatform

#endif
