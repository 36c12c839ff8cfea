/*
** fuzzsupport.cpp - scratch directory, property checks and text helpers for
** the fuzz targets.
*/
#include "fuzzsupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

namespace qexfuzz {

namespace {

/* Memory-backed when the system has it and TMPDIR does not say otherwise:
** the server's database syncs on every commit. */
std::filesystem::path scratchParent() {
  if (getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

std::string makeScratchDir() {
  std::string pattern = (scratchParent() / "qexfuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("qexfuzz: mkdtemp");
    abort();
  }
  return pattern;
}

void removeScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(scratchDir(), ignored);
}

}  // namespace

const std::string &scratchDir() {
  static const std::string dir = makeScratchDir();
  static const bool cleanupRegistered = atexit(removeScratchDir) == 0;
  (void)cleanupRegistered;
  return dir;
}

void require(bool holds, const char *what) {
  if (holds) return;
  fprintf(stderr, "qexfuzz: property broken: %s\n", what);
  abort();
}

std::string asText(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  return std::string(text, strnlen(text, size));
}

}  // namespace qexfuzz
