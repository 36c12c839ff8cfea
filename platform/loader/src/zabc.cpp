/*
** zabc.cpp - the loader: a registry of component contents and lookup of
** their command entries.
**
** Descriptors come from other libraries and are read to the byte, so each
** one is checked in full and copied; the caller's records are never kept.
*/
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#pragma GCC visibility push(default)
#include "zabc.h"
#pragma GCC visibility pop

char zabcnt1h[] = "ZABCNT1H";

namespace {

/* Most components registered at once. */
constexpr int kLibraryMax = 64;

/* Most command entries one component may register. */
constexpr int32_t kEntryMax = 256;

struct Library {
  char name[CNT1_LIBRARY_NAME_SIZE];
  CNT1_Entry *entries; /* our copy */
  int32_t entryCount;
  bool used;
};

struct Registry {
  pthread_mutex_t lock;
  Library libraries[kLibraryMax];
};

Registry g_registry = {PTHREAD_MUTEX_INITIALIZER, {}};

class Locked {
 public:
  Locked() { pthread_mutex_lock(&g_registry.lock); }
  ~Locked() { pthread_mutex_unlock(&g_registry.lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

/* A name field must end within its width and hold at least one character. */
bool validName(const char *field, size_t width) {
  return field[0] != '\0' && memchr(field, '\0', width) != nullptr;
}

bool validEntries(const CNT1_Entry *entries, int32_t count) {
  if (count < 0 || count > kEntryMax) return false;
  if (count > 0 && entries == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!validName(entries[i].name, CNT1_ENTRY_NAME_SIZE) || entries[i].function == nullptr) {
      return false;
    }
    /* Two entries of one name would make lookups depend on order. */
    for (int32_t j = 0; j < i; ++j) {
      if (strcmp(entries[i].name, entries[j].name) == 0) return false;
    }
  }
  return true;
}

/* Copies the entries, zero-padding names so no stray bytes come along. */
CNT1_Entry *copyEntries(const CNT1_Entry *entries, int32_t count) {
  if (count == 0) return nullptr;
  CNT1_Entry *copy = static_cast<CNT1_Entry *>(calloc(static_cast<size_t>(count), sizeof *copy));
  if (copy == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    strncpy(copy[i].name, entries[i].name, CNT1_ENTRY_NAME_SIZE - 1);
    copy[i].function = entries[i].function;
  }
  return copy;
}

/* Locked. */
Library *findLibrary(const char *name) {
  for (Library &lib : g_registry.libraries) {
    if (lib.used && strcmp(lib.name, name) == 0) return &lib;
  }
  return nullptr;
}

/* Locked. */
Library *freeSlot() {
  for (Library &lib : g_registry.libraries) {
    if (!lib.used) return &lib;
  }
  return nullptr;
}

/* Locked.  Takes ownership of entries on success. */
int store(const char *name, CNT1_Entry *entries, int32_t count) {
  Library *lib = findLibrary(name);
  if (lib != nullptr) {
    free(lib->entries);
  } else {
    lib = freeSlot();
    if (lib == nullptr) return ZABC_ERR_FULL;
    /* name was checked to end within its field, so it fits with its NUL. */
    memset(lib->name, 0, sizeof lib->name);
    memcpy(lib->name, name, strnlen(name, sizeof lib->name - 1));
    lib->used = true;
  }
  lib->entries = entries;
  lib->entryCount = count;
  return ZABC_OK;
}

}  // namespace

extern "C" int zabcnmnt(void *contents, int flags) {
  if (contents == nullptr || flags != 0) return ZABC_ERR_ARGUMENT;
  const CNT1_Contents *c = static_cast<const CNT1_Contents *>(contents);
  if (!validName(c->libraryName, CNT1_LIBRARY_NAME_SIZE) ||
      !validEntries(c->entries, c->entryCount)) {
    return ZABC_ERR_ARGUMENT;
  }
  CNT1_Entry *copy = copyEntries(c->entries, c->entryCount);
  if (c->entryCount > 0 && copy == nullptr) return ZABC_ERR_FULL;
  int rc;
  {
    Locked hold;
    rc = store(c->libraryName, copy, c->entryCount);
  }
  if (rc != ZABC_OK) free(copy);
  return rc;
}

extern "C" int ZABC_FindEntry(const char *libraryName, const char *entryName,
                              CNT1_Function *function) {
  if (function != nullptr) *function = nullptr;
  if (libraryName == nullptr || entryName == nullptr || function == nullptr) {
    return ZABC_ERR_ARGUMENT;
  }
  if (strnlen(libraryName, CNT1_LIBRARY_NAME_SIZE) >= CNT1_LIBRARY_NAME_SIZE ||
      strnlen(entryName, CNT1_ENTRY_NAME_SIZE) >= CNT1_ENTRY_NAME_SIZE) {
    return ZABC_ERR_NOT_FOUND; /* longer than any name we could hold */
  }
  Locked hold;
  const Library *lib = findLibrary(libraryName);
  if (lib == nullptr) return ZABC_ERR_NOT_FOUND;
  for (int32_t i = 0; i < lib->entryCount; ++i) {
    if (strcmp(lib->entries[i].name, entryName) == 0) {
      *function = lib->entries[i].function;
      return ZABC_OK;
    }
  }
  return ZABC_ERR_NOT_FOUND;
}
