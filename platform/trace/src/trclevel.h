/*
** trclevel.h - reading a trace level setting ("off", "all", names, masks).
*/
#ifndef TRCLEVEL_H
#define TRCLEVEL_H

#include <stdint.h>

namespace qextrc {

/* Largest mask a numeric setting may give; the level travels as an int. */
constexpr uint32_t kLevelMaskMax = 0x7fffffffu;

/* Longest setting looked at; anything longer is refused, not cut. */
constexpr int kLevelSpecMax = 256;

/*
** Reads levelText into *level.  NULL and blank settings mean off.  Returns false
** (and leaves *level alone) when the text is not a setting we understand.
*/
bool parseLevel(const char *levelText, int32_t *level);

}  // namespace qextrc

#endif /* TRCLEVEL_H */
