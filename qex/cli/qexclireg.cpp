/*
** qexclireg.cpp - registration of the library's contents with the loader.
*/
#include <stddef.h>

#include "qexcliapi.h"
#include "zabc.h"

static_assert(sizeof(CNT1_Entry) == 48 && offsetof(CNT1_Entry, function) == 40,
              "an entry is a 36-byte name and a machine address");
static_assert(sizeof(CNT1_Contents) == 272 && offsetof(CNT1_Contents, entries) == 256 &&
                  offsetof(CNT1_Contents, entryCount) == 264,
              "the contents are a 256-byte name, the entry list and its 32-bit count");

static CNT1_Entry CNT1_entryList[] = {
    {"addsystem", reinterpret_cast<CNT1_Function>(&addsystem)},
};

static CNT1_Contents CNT1_contents = {
    "addsystem", CNT1_entryList, static_cast<int32_t>(sizeof CNT1_entryList / sizeof CNT1_entryList[0])};

/* The loader's contents header, kept beside the contents. */
__attribute__((used)) static void *CNT1_ContentsHeader = zabcnt1h;

extern "C" void cnt1entd(void) { zabcnmnt(&CNT1_contents, 0); }
