/*
** fuzzsupport.h - small helpers shared by the fuzz targets.
*/
#ifndef FUZZ_FUZZSUPPORT_H
#define FUZZ_FUZZSUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qexfuzz {

/* A private directory under the system's temporary directory, made once per
** process and removed at exit. */
const std::string &scratchDir();

/* Stops the run with a report when a property the target checks is broken;
** libFuzzer then keeps the input that broke it. */
void require(bool holds, const char *what);

/* The input as a NUL-terminated text, cut at its first NUL. */
std::string asText(const uint8_t *data, size_t size);

}  // namespace qexfuzz

#endif /* FUZZ_FUZZSUPPORT_H */
