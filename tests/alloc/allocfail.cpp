/*
** allocfail.cpp - the allocation functions of the allocation-failure test.
**
** Each one asks whether this allocation is the one to fail and otherwise
** hands over to the real allocator: the sanitizer's when the process runs
** under AddressSanitizer, else the C library's.
*/
#include "allocfail.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <new>

extern "C" {
/* The sanitizer's allocator, present only under AddressSanitizer. */
void *__interceptor_malloc(size_t) __attribute__((weak));
void *__interceptor_calloc(size_t, size_t) __attribute__((weak));
void *__interceptor_realloc(void *, size_t) __attribute__((weak));
/* The C library's own entry points. */
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}

namespace {

struct State {
  long nth = 0;
  long counted = 0;
  int paused = 1;
  bool counting = false;
  bool fired = false;
};
State state;

bool failThisOne() {
  if (!state.counting || state.paused > 0) return false;
  if (++state.counted != state.nth) return false;
  state.fired = true;
  errno = ENOMEM;
  return true;
}

void *realMalloc(size_t n) {
  return __interceptor_malloc ? __interceptor_malloc(n) : __libc_malloc(n);
}
void *realCalloc(size_t n, size_t size) {
  return __interceptor_calloc ? __interceptor_calloc(n, size) : __libc_calloc(n, size);
}
void *realRealloc(void *p, size_t n) {
  return __interceptor_realloc ? __interceptor_realloc(p, n) : __libc_realloc(p, n);
}

void *copyOf(const char *s, size_t n) {
  char *copy = static_cast<char *>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, s, n);
  copy[n] = '\0';
  return copy;
}

void *newOrThrow(size_t n) {
  void *p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace allocfail {

void start(long nth) {
  state = State();
  state.nth = nth;
  state.counting = true;
}

long stop() {
  state.counting = false;
  return state.counted;
}

bool fired() { return state.fired; }
void pause() { ++state.paused; }
void resume() { --state.paused; }

}  // namespace allocfail

extern "C" {

void *malloc(size_t n) { return failThisOne() ? nullptr : realMalloc(n); }
void *calloc(size_t n, size_t size) { return failThisOne() ? nullptr : realCalloc(n, size); }
/* A failed realloc leaves the old block to its owner. */
void *realloc(void *p, size_t n) { return failThisOne() ? nullptr : realRealloc(p, n); }
char *strdup(const char *s) { return static_cast<char *>(copyOf(s, strlen(s))); }
char *strndup(const char *s, size_t n) { return static_cast<char *>(copyOf(s, strnlen(s, n))); }

}  // extern "C"

void *operator new(size_t n) { return newOrThrow(n); }
void *operator new[](size_t n) { return newOrThrow(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return malloc(n == 0 ? 1 : n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return malloc(n == 0 ? 1 : n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
