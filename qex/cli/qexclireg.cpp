/*
** qexclireg.cpp - registration of the library's contents with the loader.
*/
#include <stddef.h>

#include "qexcliapi.h"
#include "zabc.h"

static CNT1_Entry CNT1_entryList[] = {
    {"addsystem", reinterpret_cast<CNT1_Function>(&addsystem)},
};

static CNT1_Contents CNT1_contents = {
    "addsystem", CNT1_entryList, static_cast<int32_t>(sizeof CNT1_entryList / sizeof CNT1_entryList[0])};

/* The loader's contents header, kept beside the contents. */
__attribute__((used)) static void *CNT1_ContentsHeader = zabcnt1h;

extern "C" void cnt1entd(void) { zabcnmnt(&CNT1_contents, 0); }
