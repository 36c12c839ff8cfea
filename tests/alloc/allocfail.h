/*
** allocfail.h - fails one chosen allocation of a test process.
**
** The test executable defines malloc, calloc, realloc, strdup, strndup and
** the global operator new, so every shared library it loads allocates
** through them.  Counting is off until start(); allocations inside pause()
** and resume() are neither counted nor failed.
*/
#ifndef TESTS_ALLOC_ALLOCFAIL_H
#define TESTS_ALLOC_ALLOCFAIL_H

namespace allocfail {

/* Counts allocations from zero and fails the nth (0: fail none); starts paused. */
void start(long nth);
/* Stops counting; the number of allocations counted since start(). */
long stop();
/* True when the chosen allocation has failed since start(). */
bool fired();

void pause();
void resume();

/* Pauses the injection for the life of the object. */
class Paused {
 public:
  Paused() { pause(); }
  ~Paused() { resume(); }
  Paused(const Paused &) = delete;
  Paused &operator=(const Paused &) = delete;
};

}  // namespace allocfail

#endif /* TESTS_ALLOC_ALLOCFAIL_H */
