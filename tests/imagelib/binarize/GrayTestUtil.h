// Helpers of the gray-output tests: records for gray and colour pages, pages built from a list of
// levels and counts, and runs of GrayQuality and MultiStream that keep what the call left.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "GrayDocument.h"
#include "MultiStream.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"
#include "ThresholdTestUtil.h"

// A record for a page of a scan mode (2 gray, 4 RGB, 8 RGBX, 16 XRGB), gray output by method,
// 1-bit output of packed rows by the fixed threshold.
inline NIDATA GrayNi(uint8_t scanMode, int32_t width, int32_t height, uint8_t method = 0, int32_t dpi = 300) {
  NIDATA ni = ThresholdNi(scanMode, width, height, dpi);
  ni.OutImage.OutMode = 2;
  ni.OutImage.BW.ThresholdMode = 0;
  ni.OutImage.BW.Threshold = 128;
  ni.OutImage.Gray.Method = method;
  return ni;
}

// A gray page of width x height holding `count` pixels of each `level`, in order, the rest
// `fill`.
struct LevelCount {
  int level, count;
};
inline std::vector<uint8_t> LevelPage(int width, int height, std::initializer_list<LevelCount> levels,
                                      uint8_t fill = 255) {
  std::vector<uint8_t> page(static_cast<size_t>(width) * height, fill);
  size_t at = 0;
  for (const LevelCount& lc : levels)
    for (int i = 0; i < lc.count && at < page.size(); ++i) page[at++] = static_cast<uint8_t>(lc.level);
  return page;
}

// What a GrayQuality call left: result, status, record and the output bytes.
struct GrayRun {
  MSGOut result = 0;
  int32_t status = 0x7777;
  NIDATA ni;
  std::vector<uint8_t> out;
};

inline GrayRun RunGrayQuality(const std::vector<uint8_t>& page, const NIDATA& record, uint8_t fill = 0xA5) {
  GrayRun run;
  run.ni = record;
  run.out.assign(
      static_cast<size_t>(std::max(record.InImage.Pixel, 0)) * std::max(record.InImage.Line, 0) + 1, fill);
  uint8_t* des = run.out.data();
  run.result = GrayQuality(page.data(), &des, &run.ni, nullptr, &run.status);
  run.out.pop_back();
  return run;
}

// One queued node as copied out of the queue.
struct QueuedImage {
  uint8_t kind = 0;
  int32_t width = 0, height = 0, bytesPerLine = 0;
  uint32_t length = 0;
  std::vector<uint8_t> data;
};

// What a MultiStream call left: result, status, record and the queue's nodes in order.
struct StreamRun {
  MSGOut result = 0;
  int32_t status = 0x7777;
  NIDATA ni;
  int32_t count = 0;
  std::vector<QueuedImage> nodes;
};

inline StreamRun RunMultiStream(const std::vector<uint8_t>& page, const NIDATA& record) {
  StreamRun run;
  run.ni = record;
  run.result = MultiStream(page.data(), nullptr, &run.ni, nullptr, &run.status);
  run.count = gMultiStreamCount;
  for (const OutputImageNode* n = gMultiStreamHead; n; n = n->next) {
    QueuedImage q{n->kind, n->width, n->height, n->bytesPerLine, n->length, {}};
    if (n->data) q.data.assign(n->data, n->data + n->length);
    run.nodes.push_back(q);
  }
  MultiStreamFreeQueue();
  return run;
}

// Bytes of two records that differ, as offsets.
inline std::vector<size_t> ChangedBytes(const NIDATA& a, const NIDATA& b) {
  std::vector<size_t> changed;
  const auto* pa = reinterpret_cast<const uint8_t*>(&a);
  const auto* pb = reinterpret_cast<const uint8_t*>(&b);
  for (size_t i = 0; i < sizeof(NIDATA); ++i)
    if (pa[i] != pb[i]) changed.push_back(i);
  return changed;
}

// The offsets of a field of the record.
#define GRAY_FIELD_BYTES(field) FieldBytes(offsetof(NIDATA, field), sizeof(NIDATA{}.field))
inline std::vector<size_t> FieldBytes(size_t offset, size_t size) {
  std::vector<size_t> v;
  for (size_t i = 0; i < size; ++i) v.push_back(offset + i);
  return v;
}

// Expects the two records to differ only in the bytes of the allowed fields.
inline void ExpectOnlyChanged(const NIDATA& before, const NIDATA& after,
                              std::initializer_list<std::vector<size_t>> allowed) {
  for (size_t at : ChangedBytes(before, after)) {
    bool ok = false;
    for (const std::vector<size_t>& f : allowed)
      for (size_t i : f) ok = ok || i == at;
    EXPECT_TRUE(ok) << "record byte " << at << " changed";
  }
}
