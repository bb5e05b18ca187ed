// The input of the image library's export targets: the NIDATA record (missing bytes are zero), two
// bytes of the call's shape, then the page's or the streams' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PixtrelRecords.h"

struct RecordInput {
  NIDATA ni;
  uint8_t call, extra;
  const uint8_t* rest;  // the bytes after the header (the input itself when there are none)
  size_t restSize;
};

inline RecordInput ReadRecordInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeaderSize = sizeof(NIDATA) + 2;
  uint8_t header[kHeaderSize] = {};
  if (size) memcpy(header, data, size < kHeaderSize ? size : kHeaderSize);
  RecordInput in;
  memcpy(&in.ni, header, sizeof in.ni);
  in.call = header[sizeof(NIDATA)], in.extra = header[sizeof(NIDATA) + 1];
  in.rest = size > kHeaderSize ? data + kHeaderSize : data;
  in.restSize = size > kHeaderSize ? size - kHeaderSize : 0;
  return in;
}
