// The inputs of the image library's export targets: a header of fixed size (the NIDATA record,
// then the target's own bytes; missing bytes are zero) and the rest, which fills the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PixtrelRecords.h"

// Fills page with data repeated (zeros when there is none).
inline void FillRepeated(const uint8_t* data, size_t size, std::vector<uint8_t>* page) {
  for (size_t i = 0; i < page->size(); ++i) (*page)[i] = size ? data[i % size] : 0;
}

template <size_t HeaderSize>
struct RecordInput {
  static_assert(HeaderSize >= sizeof(NIDATA), "the header starts with the record");
  uint8_t header[HeaderSize] = {};
  NIDATA ni;
  const uint8_t* rest;  // the input itself when nothing follows the header
  size_t restSize;

  RecordInput(const uint8_t* data, size_t size)
      : rest(size > HeaderSize ? data + HeaderSize : data),
        restSize(size > HeaderSize ? size - HeaderSize : 0) {
    if (size) memcpy(header, data, size < HeaderSize ? size : HeaderSize);
    memcpy(&ni, header, sizeof ni);
  }
  // Byte i of the target's own part of the header.
  uint8_t At(size_t i) const { return header[sizeof(NIDATA) + i]; }
};
