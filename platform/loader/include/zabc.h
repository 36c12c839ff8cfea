/*
** zabc.h - C interface of the loader library.
**
** A component registers its contents (library name and command entries) with
** zabcnmnt; a host then finds a command's entry function by library and entry
** name.  The records are read to the byte: 32-bit integers, machine addresses.
*/
#ifndef ZABC_H
#define ZABC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CNT1_LIBRARY_NAME_SIZE 256
#define CNT1_ENTRY_NAME_SIZE   36

typedef void (*CNT1_Function)(void);

struct CNT1_Entry {
  char name[CNT1_ENTRY_NAME_SIZE]; /* NUL-padded */
  CNT1_Function function;
};

struct CNT1_Contents {
  char libraryName[CNT1_LIBRARY_NAME_SIZE]; /* NUL-padded */
  struct CNT1_Entry *entries;
  int32_t entryCount;
};

/* Components and hosts read these records to the byte: 32-bit integers and
** machine addresses at these offsets on 64-bit machines (checked wherever the
** header is used). */
#if UINTPTR_MAX == 0xffffffffffffffffu
#ifdef __cplusplus
#define ZABC_LAYOUT_CHECK static_assert
#else
#define ZABC_LAYOUT_CHECK _Static_assert
#endif
ZABC_LAYOUT_CHECK(sizeof(struct CNT1_Entry) == 48 && offsetof(struct CNT1_Entry, function) == 40,
                  "an entry is a 36-byte name and a machine address");
ZABC_LAYOUT_CHECK(sizeof(struct CNT1_Contents) == 272 &&
                      offsetof(struct CNT1_Contents, entries) == 256 &&
                      offsetof(struct CNT1_Contents, entryCount) == 264,
                  "the contents are a 256-byte name, the entry list and its 32-bit count");
#undef ZABC_LAYOUT_CHECK
#endif

#define ZABC_OK             0
#define ZABC_ERR_ARGUMENT   1
#define ZABC_ERR_FULL       2
#define ZABC_ERR_NOT_FOUND  3

/* Registers a contents descriptor; flags is 0.  Registering the same library
** name again replaces its entries. */
int zabcnmnt(void *contents, int flags);

/* The contents header symbol; only its address is taken. */
extern char zabcnt1h[];

/* Finds a registered entry function.  ZABC_OK and *function set, or an error. */
int ZABC_FindEntry(const char *libraryName, const char *entryName, CNT1_Function *function);

#ifdef __cplusplus
}
#endif

#endif /* ZABC_H */
