/*
** trc1.h - C interface of the trace facility.
**
** Traced code owns one unit record per source file and one entry record per
** traced function, both laid out in 32-bit words and machine addresses.  The
** facility caches the level in the entry record; bumping the unit's
** synchronisation word makes the next call re-read it through TRC1_Sync.
*/
#ifndef TRC1_H
#define TRC1_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRC1_LEVEL_DETAIL 0x01
#define TRC1_LEVEL_FLOW   0x40
#define TRC1_LEVEL_ERROR  0x80

#define TRC1_UNIT_VERSION 400
#define TRC1_UNIT_KIND    0x02000000
#define TRC1_ENTRY_FLAGS  0x800

/* Kinds of TRC1_Event. */
#define TRC1_EVENT_ENTRY       0 /* no further argument */
#define TRC1_EVENT_EXIT_RESULT 1 /* followed by the int result */
#define TRC1_EVENT_EXIT        2 /* no further argument */

struct TRC1_Unit {
  int32_t version;               /* TRC1_UNIT_VERSION */
  int32_t kind;                  /* TRC1_UNIT_KIND */
  const char *file;
  int32_t fileLength;
  const char *compileDate;
  int32_t compileDateLength;
  const char *compileTime;
  int32_t compileTimeLength;
  const char *revision;
  int32_t revisionLength;
  const char *component;         /* "*" */
  int32_t componentLength;       /* 1 */
  int32_t reserved[2];
  void (*buildInfo)(void **out); /* the component's bqbld00 */
};

struct TRC1_Entry {
  const struct TRC1_Unit *unit;
  const char *name;              /* trace point, not NUL-terminated for the facility */
  int32_t nameLength;
  int32_t line;                  /* source line of the function's entry */
  int32_t *syncCounter;          /* the unit's synchronisation word, holding 1 */
  int32_t flags;                 /* TRC1_ENTRY_FLAGS */
  int32_t cachedLevel;
  int32_t cachedCounter;
  int32_t reserved[2];
};

/* Returns the current level bits for the entry and refreshes its cache. */
int TRC1_Sync(struct TRC1_Entry *entry);

/* kind: TRC1_EVENT_ENTRY, TRC1_EVENT_EXIT_RESULT (then an int), TRC1_EVENT_EXIT. */
void TRC1_Event(struct TRC1_Entry *entry, int line, int kind, ...);

void TRC1_Printf(struct TRC1_Entry *entry, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/*
** Host control.  levelSpec: NULL to read QEX_TRACE again, else "off", "all",
** a comma list of "flow", "detail", "error", or a number (decimal or 0x..).
** file: NULL to read QEX_TRACE_FILE again, "" or "-" for standard error.
** Bumps every synchronisation word seen so far.  0 on success, -1 when the
** level setting cannot be read, -2 when the file cannot be opened (errno
** tells why); on either failure the settings are left as they were.
*/
int TRC1_Configure(const char *levelSpec, const char *file);

/*
** What traces and request displays must not show in clear.  One rule for the
** command libraries and the host alike.
**
** TRC1_LooksSecret: 1 when text names or holds a secret ("password" or
** "snmp_community" in it, any case), else 0; NULL is not secret.
** TRC1_IsEncryptedEntry: 1 when a command encrypts the value of this
** configuration entry name for this product type before it sends it: every
** entry whose name contains "password", and snmp_community for type rk (any
** case); else 0.
*/
int TRC1_LooksSecret(const char *text);
int TRC1_IsEncryptedEntry(const char *entryName, const char *productType);

#ifdef __cplusplus
}
#endif

#endif /* TRC1_H */
