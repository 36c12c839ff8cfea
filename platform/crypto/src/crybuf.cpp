/*
** crybuf.cpp - result buffers that remember their size so they can be
** wiped when released: plain values must not linger in freed memory.
*/
#include "crybuf.h"

#include <sodium.h>

#include <stdint.h>
#include <stdlib.h>

#include "cry.h"

namespace qexcry {
namespace {

constexpr uint32_t kBufferMagic = 0x51584342u; /* marks our own buffers */

/* Sits just before the bytes a caller sees; padded to keep them aligned. */
struct alignas(max_align_t) BufferHeader {
  size_t total;   /* header + bytes + NUL */
  uint32_t magic;
};

}  // namespace

char *allocResult(size_t length) {
  if (length > kResultMax) return nullptr;
  size_t total = sizeof(BufferHeader) + length + 1;
  void *raw = calloc(1, total);
  if (raw == nullptr) return nullptr;
  BufferHeader *header = static_cast<BufferHeader *>(raw);
  header->total = total;
  header->magic = kBufferMagic;
  return reinterpret_cast<char *>(header + 1);
}

void freeResult(char *data) {
  if (data == nullptr) return;
  BufferHeader *header = reinterpret_cast<BufferHeader *>(data) - 1;
  /* Leaking beats freeing something that is not ours. */
  if (header->magic != kBufferMagic || header->total < sizeof(BufferHeader) + 1 ||
      header->total > sizeof(BufferHeader) + kResultMax + 1) {
    return;
  }
  sodium_memzero(header, header->total);
  free(header);
}

int decodePayload(const char *payload, size_t length, size_t minimum, unsigned char **bytes,
                  size_t *byteLength) {
  *bytes = nullptr;
  *byteLength = 0;
  /* Decoded size never exceeds 3/4 of the encoded size. */
  const size_t cap = length / 4 * 3 + 3;
  unsigned char *decoded = static_cast<unsigned char *>(malloc(cap));
  if (decoded == nullptr) return CRY_ERR_INTERNAL;
  size_t decodedLength = 0;
  if (sodium_base642bin(decoded, cap, payload, length, nullptr, &decodedLength, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      decodedLength < minimum) {
    free(decoded);
    return CRY_ERR_AUTH;
  }
  *bytes = decoded;
  *byteLength = decodedLength;
  return CRY_OK;
}

}  // namespace qexcry
