// Fixtures of the form-lines removal tests: small 8-bit mark maps drawn in the test, and line
// traces with chosen runs, width classes and segments.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "FLRanalysis.h"
#include "FLRstructManager.h"
#include "PixtrelTestUtil.h"
#include "TovilogDebug.h"

// A mark map of background (128) with rows of exactly width bytes.
struct MarkMap {
  int32_t width, height;
  std::vector<uint8_t> pixels;
  ToviImage image{};

  MarkMap(int32_t w, int32_t h, uint16_t dpi = 300) : width(w), height(h), pixels(size_t(w) * h, kFlrMarkBackground) {
    image.ucpData = pixels.data();
    image.iWidth = w;
    image.iHeight = h;
    image.iBytesPerLine = w;
    image.usXRes = image.usYRes = dpi;
    image.ucBitsPerPixel = 8;
  }
  uint8_t& At(int32_t x, int32_t y) { return pixels[size_t(y) * width + x]; }
  // Paints [x0, x1] x [y0, y1] (inclusive), clipped to the map.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value) {
    for (int32_t y = std::max(y0, 0); y <= y1 && y < height; ++y)
      for (int32_t x = std::max(x0, 0); x <= x1 && x < width; ++x) At(x, y) = value;
  }
};

// A trace of a line from position first on, with its run arrays and segments made by the test.
// The trace record is large, so it lives on the heap.
class TraceFixture {
 public:
  explicit TraceFixture(int32_t first = 0, int32_t length = 0, int16_t mode = 1)
      : trace_(new FlrLineTrace), starts_(size_t(length), -1), ends_(size_t(length), -2), marks_(size_t(length), 0) {
    flrInitLineTrace(trace_.get(), 0x5A5A, kToviMemPool);
    trace_->Mode = mode;
    trace_->First = first;
    trace_->Last = first + length - 1;
    trace_->Length = trace_->Capacity = length;
    trace_->Starts = starts_.data();
    trace_->Ends = ends_.data();
    trace_->Marks = marks_.data();
  }
  FlrLineTrace* operator->() { return trace_.get(); }
  FlrLineTrace* get() { return trace_.get(); }

  // The run at an image position.
  void SetRun(int32_t position, int32_t start, int32_t end) {
    starts_[size_t(position - trace_->First)] = start;
    ends_[size_t(position - trace_->First)] = end;
  }
  // Runs of the given thickness from row top on, over positions [from, to].
  void SetRuns(int32_t from, int32_t to, int32_t top, int32_t thickness) {
    for (int32_t p = from; p <= to; ++p) SetRun(p, top, top + thickness - 1);
  }

  // The next segment of the inner block, in use, with the given place and class; edges straight
  // at angle 0 with full confidence, thickness figures all 3, flags 0x0003 unless changed.
  FlrLineSegment* Add(int32_t first, int32_t last, uint8_t widthClass, int32_t thickness = 3) {
    FlrLineSegment* s = &trace_->Store.Records[trace_->Store.Used++];
    s->InUse = 1;
    s->First = first;
    s->Last = last;
    s->Length = last - first + 1;
    s->WidthClass = widthClass;
    s->TopAngle = s->BottomAngle = 0;
    s->TopConfidence = s->BottomConfidence = 100;
    s->ThicknessUpper = s->ThicknessLower = s->ThicknessMean = thickness;
    s->Flags = kFlrSegStraight | kFlrSegEven;
    return s;
  }

  // Class lists, order by length and classification, as the line tracing runs them.
  void Classify(const FlrParams& params, const FlrLineOptions& options, int32_t direction,
                const ToviImage* image = nullptr, FlrLineBand* band1 = nullptr, FlrLineBand* band2 = nullptr) {
    ASSERT_EQ(0, flrBuildClassLists(trace_.get()));
    ASSERT_EQ(0, flrSortByLength(&trace_->MainHead, &trace_->MainCursor));
    ASSERT_EQ(0, flrClassifySegments(image, trace_.get(), &params, &options, direction, band1, band2));
  }

 private:
  std::unique_ptr<FlrLineTrace> trace_;
  std::vector<int32_t> starts_, ends_;
  std::vector<uint8_t> marks_;
};

inline FlrParams ParamsAt(uint16_t dpi) {
  FlrParams p{};
  flrFillParams(&p, dpi);
  return p;
}

inline FlrLineOptions Options(uint8_t mask, int32_t minLength = kFlrAutomaticLength) {
  FlrLineOptions o{};
  o.LineMask = mask;
  o.MinLineLength = minLength;
  return o;
}

// Millimetres at 300 dpi in whole pixels.
inline int32_t Mm300(double mm) { return static_cast<int32_t>(300 * mm / 25.4); }

// A buffer of 32-bit values or bytes with the given contents, grown by its memory mode.
inline void SetInts(ToviBuf* buffer, const std::vector<int32_t>& values) {
  ASSERT_EQ(0, flrReserveBuffer(buffer, int64_t(values.size()) * 4));
  std::copy(values.begin(), values.end(), static_cast<int32_t*>(buffer->cpBuf));
  buffer->iDataNumber = int32_t(values.size());
}
inline void SetBytes(ToviBuf* buffer, const std::vector<uint8_t>& values) {
  ASSERT_EQ(0, flrReserveBuffer(buffer, int64_t(values.size())));
  std::copy(values.begin(), values.end(), static_cast<uint8_t*>(buffer->cpBuf));
  buffer->iDataNumber = int32_t(values.size());
}
inline std::vector<int32_t> Ints(const ToviBuf& buffer) {
  const int32_t* v = static_cast<const int32_t*>(buffer.cpBuf);
  return v ? std::vector<int32_t>(v, v + buffer.iDataNumber) : std::vector<int32_t>();
}

constexpr ToviTag kFlrObjectTestTag = 0x0B1EC7;

// An object record whose buffers come from pool 1 under a test tag, freed with the fixture. The
// record is large, so it lives on the heap.
class ObjectFixture {
 public:
  explicit ObjectFixture(ToviTag tag = kFlrObjectTestTag) : object_(new FlrObject), tag_(tag) {
    flrInitObject(object_.get(), tag, kToviMemPool);
  }
  ~ObjectFixture() { toviPoolFreeTag(kFlrPool, tag_); }
  ObjectFixture(const ObjectFixture&) = delete;
  ObjectFixture& operator=(const ObjectFixture&) = delete;
  FlrObject* operator->() { return object_.get(); }
  FlrObject* get() { return object_.get(); }

  // The inclusive box with its width and height.
  void SetBox(int32_t left, int32_t right, int32_t top, int32_t bottom) {
    object_->Box.stRect = {left, right, top, bottom};
    object_->Box.iWidth = right - left + 1;
    object_->Box.iHeight = bottom - top + 1;
  }

 private:
  std::unique_ptr<FlrObject> object_;
  ToviTag tag_;
};

// Runs body with each pool block, then each growth, then each tag record of the pools failing in
// turn, until a run needs fewer; body sets up what it needs, calls arm() to start counting from
// there, runs the operation, frees its own test tags and returns the operation's result, which
// must be 0 or -2. Every run must end with as many frees as allocations and nothing left under
// the tags.
template <typename Body>
void ExpectEveryFailureCleanedUp(Body body, std::initializer_list<ToviTag> tags) {
  enum Kind { kBlock, kGrowth, kRecord };
  for (Kind kind : {kBlock, kGrowth, kRecord}) {
    bool completed = false;
    for (int n = 1; n < 400 && !completed; ++n) {
      SCOPED_TRACE(testing::Message() << "failure kind " << kind << ", number " << n);
      ScopedAllocHooks hooks;
      ScopedAllocHooks::Counts& c = ScopedAllocHooks::counts();
      auto used = [&] { return kind == kBlock ? c.allocs : kind == kGrowth ? c.reallocs : c.sysAllocs; };
      int base = -1;
      const std::function<void()> arm = [&] {
        base = used();
        (kind == kBlock ? c.failOnly : kind == kGrowth ? c.failReallocAt : c.sysFailOnly) = base + n;
      };
      const int32_t rc = body(arm);
      EXPECT_GE(base, 0) << "the body never armed the failure";
      EXPECT_TRUE(rc == 0 || rc == -2) << rc;
      completed = rc == 0 && used() - base < n;
      const int freesBefore = c.frees;
      for (ToviTag tag : tags) toviPoolFreeTag(kFlrPool, tag);
      EXPECT_EQ(freesBefore, c.frees) << "blocks left under a tag";
      const int failed = kind == kBlock && c.allocs >= base + n ? 1 : 0;
      EXPECT_EQ(c.allocs - failed, c.frees);
    }
    EXPECT_TRUE(completed) << "a run with no failure left";
  }
}
