// The input of the image library's export targets: the NIDATA record (missing bytes are zero), two
// bytes of the call's shape, then the page's or the streams' bytes, which a target may open with
// fields of its own (TakeRecordBytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The next n bytes of the rest into out (missing bytes are zero); the rest then begins after them.
inline void TakeRecordBytes(RecordInput* in, void* out, size_t n) {
  const size_t taken = in->restSize < n ? in->restSize : n;
  memset(out, 0, n);
  if (taken) memcpy(out, in->rest, taken);
  in->rest += taken;
  in->restSize -= taken;
}

// The page filled with the bytes repeated (zeros when there are none).
inline void FillRepeated(const uint8_t* bytes, size_t size, std::vector<uint8_t>* page) {
  for (size_t i = 0; i < page->size(); ++i) (*page)[i] = size ? bytes[i % size] : 0;
}
