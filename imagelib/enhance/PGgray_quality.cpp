// PhotoGray: the tone enhancement of gray photographs. A working copy of 1000-2998 pixels on its
// larger side is measured, its histogram sorted into one of fourteen cases (three groups: the main
// level is the highlight level, the highlight is weak, the highlight is strong), and the tone
// table of that case maps the page.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "PGheader.h"
#include "Public.h"

std::atomic<int32_t> pgPageCounter{0};
std::atomic<int32_t> IsCrop{0};

namespace {

void DumpPage(const uint8_t* pixels, uint32_t width, uint32_t height, const char* base, int32_t page) {
  char name[48];
  snprintf(name, sizeof name, "%s_%d.tif", base, page);
  DumpDebugImage(0, pixels, static_cast<int32_t>(width), static_cast<int32_t>(height),
                 static_cast<int32_t>(width), 2, 200, 200, name);
}

void LogTime(int32_t startMs) {
  int32_t nowMs = 0;
  GetTimeMs(&nowMs);
  LogMessage(kPXLogTime, "", kPGIndent, "[%s:%d] Time= %ld ms\n", __FILE_NAME__, __LINE__,
             static_cast<long>(nowMs - startMs));
}

// The operations of the decision tree, on the state with its current values.
void AL(PGToneState& a, int32_t option) {
  auto_level(static_cast<uint32_t>(a.scale.new_size), a.table, a.nr, a.lv.OriTop, a.lv.OriTopHigh, a.lv.top,
             a.lv.top_highlight, option, a.scale.displacement);
}
void HU(PGToneState& a, int32_t level, int32_t option) {
  highlight_up(a.table, a.nr, static_cast<uint8_t>(level), option);
}
void FM(PGToneState& a) { FindMax(a.nr, &a.lv.top, &a.lv.top_highlight); }
int32_t MK(PGToneState& a) {
  const int32_t m = MarkOnIt(a.nr, &a.MarkLow, &a.MarkTop, &a.WhiteMark, a.lv.top_highlight, a.lv.top);
  LogMessage(kPGLogCase, "", kPGIndent, "[%s:%d] MarkLow=%d,MarkTop=%d,WhiteMark=%d\n", __FILE_NAME__,
             __LINE__, a.MarkLow, a.MarkTop, a.WhiteMark);
  return m;
}
int32_t CW(PGToneState& a, uint8_t level) {
  return CheckWord(a.copy, a.scale.new_w, a.scale.new_h, a.lv.insert_h, level, a.scale.resolution_option);
}
// Re-analysis: the curve so far maps the page, and the unchanged copy is measured again with the
// identity table, so that the next table applies on top of the first mapping.
void RE(PGToneState& a, int32_t option) {
  AL(a, option);
  FinalColor(a.page, a.page, a.copy, a.table, a.pageSize, a.scale.new_size, 1);
  PGAnalyse(&a, 1);
}
// The copy's pixels below 50, all but the one at row 10, column 10.
int32_t DarkPixels(const PGToneState& a) {
  int32_t n = 0;
  const size_t size = static_cast<size_t>(a.scale.new_size);
  for (size_t i = 0; i < size; ++i) n += a.copy[i] < 50;
  if (a.scale.new_h > 10 && a.scale.new_w > 10 && a.copy[10 * static_cast<size_t>(a.scale.new_w) + 10] < 50)
    --n;
  return n;
}

// The case, named in the log at the line that decides it.
struct Case {
  const char** label;
  void operator()(int line, const char* name) const {
    *label = name;
    LogMessage(kPGLogCase, "", kPGIndent, "[%s:%d] Case %s\n", __FILE_NAME__, line, name);
  }
};

// Group B: the most frequent level is the most frequent highlight level.
int32_t GroupB(PGToneState& a, const Case& at, uint32_t T, uint32_t H, uint32_t W, int32_t span) {
  uint32_t dark = 0, total = 0;
  if (W > T / 2) {
    at(__LINE__, "B1");
    const int32_t c = CW(a, a.lv.top);
    LogMessage(kPGLogCase, "", kPGIndent, "[%s:%d] CheckWord return value=\n", __FILE_NAME__, __LINE__);
    if (c <= 0) return c < 0 ? kPGNoMemory : kPGDone;
    ScaleSum(a.nr, &dark, &total);
    LogMessage(kPGLogCase, "", kPGIndent, "[%s:%d] tmp=%d,tmp2=%d\n", __FILE_NAME__, __LINE__,
               static_cast<int32_t>(dark), static_cast<int32_t>(total));
    AL(a, 10ull * dark > total ? 2 : 100ull * dark > 3ull * total || dark == 0 ? 1 : 0);
    return kPGDone;
  }
  // The feet of the hill around the main level: the first levels on either side below T / 8.
  const int32_t top = a.lv.top;
  int32_t right = 0, left = 255;
  for (int32_t j = top + 1; j < 256; ++j)
    if (a.nr[j] < T / 8) {
      right = j + 1 < 255 ? j + 1 : 255;
      break;
    }
  for (int32_t j = top - 1; j >= 1; --j)
    if (a.nr[j] < T / 8) {
      left = j - 1;
      break;
    }
  LogMessage(kPGLogCase, "", kPGIndent, "[%s:%d] LeftofHill=%d\n", __FILE_NAME__, __LINE__, left);
  const uint32_t uSpan = static_cast<uint32_t>(span);
  if (static_cast<uint32_t>(right) - static_cast<uint32_t>(left) >= uSpan / 2 && uSpan + 1 > 127) {
    at(__LINE__, "B21");
    RE(a, 0);
    ScaleSum(a.nr, &dark, &total);
    AL(a, dark > 0.03 * total ? 2 : 0);
    return kPGDone;
  }
  int32_t m = MK(a);
  if (m != 0) {
    if (3ull * W > a.nr[m]) m = (m + 255) / 2;
    HU(a, m, 0);
    FM(a);
    const int32_t c = CW(a, a.lv.top_highlight);
    LogMessage(kPGLogCase, "", kPGIndent, "[%s:%d] Return of CheckWord=%d\n", __FILE_NAME__, __LINE__, c);
    if (c <= 0) {
      at(__LINE__, "B221a");
      return c < 0 ? kPGNoMemory : kPGDone;
    }
    at(__LINE__, "B221b");
    RE(a, 1);
    ScaleSum(a.nr, &dark, &total);
    AL(a, 10ull * dark > total ? 2 : 100ull * dark > 3ull * total ? 1 : 0);
    return kPGDone;
  }
  if (10ull * W > T) {
    at(__LINE__, "B222A");
    const int32_t c = CW(a, a.lv.top_highlight);
    if (c < 0) return kPGNoMemory;
    if (c == 0)
      HU(a, a.lv.top_highlight, 0);
    else
      AL(a, span <= 127 ? 1 : 0);
    return kPGDone;
  }
  at(__LINE__, "B222B");
  // The strongest level well above the highlight level.
  int32_t p = 0;
  uint32_t most = 0;
  for (int32_t j = a.lv.top_highlight + 10; j <= 254; ++j)
    if (a.nr[j] > most) most = a.nr[j], p = j;
  const uint32_t tmp3 = H > a.nr[p] ? H - a.nr[p] : a.nr[p] - H;
  LogMessage(kPGLogCase, "", kPGIndent, "[%s:%d] tmp3=%d\n", __FILE_NAME__, __LINE__,
             static_cast<int32_t>(tmp3));
  if (5ull * tmp3 < T && uSpan + 1 > 190 && p >= a.lv.top_highlight + 15) {
    AL(a, 0);
    return kPGDone;
  }
  if (a.lv.top_highlight <= 170) a.lv.top_highlight = static_cast<uint8_t>(a.lv.top_highlight + 30);
  HU(a, a.lv.top_highlight, 0);
  FM(a);
  const int32_t c = CW(a, a.lv.top_highlight);
  LogMessage(kPGLogCase, "", kPGIndent, "[%s:%d] Return of CheckWord=%d,top=%d,top_highlight=%d\n",
             __FILE_NAME__, __LINE__, c, a.lv.top, a.lv.top_highlight);
  if (c <= 0) return c < 0 ? kPGNoMemory : kPGDone;
  RE(a, 1);
  const int32_t d50 = DarkPixels(a);
  LogMessage(kPGLogCase, "", kPGIndent, "[%s:%d] option before ScaleSum=%d\n", __FILE_NAME__, __LINE__, d50);
  ScaleSum(a.nr, &dark, &total);
  // A negative option starts auto_level's black-point count at the copy's dark pixels.
  const int32_t option = dark > 0.1 * total ? 2 : dark > 0.03 * total ? 1 : -d50;
  LogMessage(kPGLogCase, "", kPGIndent, "[%s:%d] option after ScaleSum=%d\n", __FILE_NAME__, __LINE__,
             option);
  AL(a, option);
  return kPGDone;
}

// Group A: the highlight level is weak beside the main level.
void GroupA(PGToneState& a, const Case& at, uint32_t T, uint32_t H, uint32_t W, int32_t span) {
  if ((W <= T / 2 && H >= T / 16) || a.lv.top_highlight > 199) {
    const int32_t m = MK(a);
    if (m != 0) {
      at(__LINE__, "A21");
      HU(a, m, 0);
      FM(a);
    } else {
      at(__LINE__, "A22");
    }
    AL(a, 0);
    return;
  }
  at(__LINE__, "A1");
  if (span > 189)
    AL(a, 2);
  else if (span >= 158)
    AL(a, 0);
}

// Group C: the highlight level is strong.
void GroupC(PGToneState& a, const Case& at, uint32_t T, uint32_t W, int32_t span) {
  const int32_t m = MK(a);
  if (a.lv.top_highlight - a.lv.top <= 9 && span <= 126) {
    at(__LINE__, "C1");
  } else if (W > T / 2) {
    at(__LINE__, "C1");
    if (span > 189) AL(a, 2);
  } else if (a.MarkLow == 1) {
    at(__LINE__, "C2");
    HU(a, m, 1);
    FM(a);
    AL(a, 0);
  } else if (a.MarkTop == 1) {
    at(__LINE__, "C3");
    HU(a, m, 0);
    // FindMax keeps this only when every count below level 255 is 0.
    a.lv.top = static_cast<uint8_t>(a.lv.top - a.lv.top_highlight - 1);
    FM(a);
    RE(a, 1);
    uint32_t dark = 0, total = 0;
    ScaleSum(a.nr, &dark, &total);
    AL(a, dark > 0.05 * total ? 2 : 0);
  } else if (span > 170 && a.lv.top_highlight > 200) {
    at(__LINE__, "C4");
    HU(a, a.lv.top_highlight, 0);
    FM(a);
    AL(a, 0);
  } else {
    at(__LINE__, "C5");
    AL(a, 0);
  }
}

// The first and last tenth of the copy's rows: near-white levels 250-254 become 250.
void FlattenNearWhite(uint8_t* copy, uint32_t w, uint32_t h) {
  const size_t c = h / 10, rowBytes = w;
  for (size_t y = 0; y < h; ++y) {
    if (y == c && h - c > c) y = h - c;
    uint8_t* row = copy + y * rowBytes;
    for (size_t x = 0; x < rowBytes; ++x)
      if (row[x] >= 250 && row[x] <= 254) row[x] = 250;
  }
}

}  // namespace

void PGAnalyse(PGToneState* s, int32_t option) {
  PGLevels& lv = s->lv;
  Initial(s->table, s->nr, s->copy, s->scale.new_w, s->scale.new_h, &lv.top, &lv.top_highlight, &lv.LevelBeg,
          &lv.LevelEnd, &lv.OriTopHigh, &lv.OriTop, &lv.insert_h, option);
  LogMessage(kPGLogCase, "", kPGIndent,
             "[%s:%d] top=%d,top_highlight=%d,LevelBeg=%d,LevelEnd=%d,OriTopHigh=%d,OriTop=%d\n",
             __FILE_NAME__, __LINE__, lv.top, lv.top_highlight, lv.LevelBeg, lv.LevelEnd, lv.OriTopHigh,
             lv.OriTop);
}

int32_t PGToneCase(PGToneState* s, const char** label) {
  const char* name = "";
  const Case at{label ? label : &name};
  const uint32_t T = s->nr[s->lv.top], H = s->nr[s->lv.top_highlight], W = s->nr[255];
  const int32_t span = static_cast<int32_t>(s->lv.LevelEnd) - static_cast<int32_t>(s->lv.LevelBeg);
  if (s->lv.top == s->lv.top_highlight) return GroupB(*s, at, T, H, W, span);
  if (H < T / 4)
    GroupA(*s, at, T, H, W, span);
  else
    GroupC(*s, at, T, W, span);
  return kPGDone;
}

void SetCrop(int32_t crop) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in\n", PX_WHERE);
  LogMessage(kPGLogStepDetail, "", kPGIndent, "[%s:%d] set=%d\n", __FILE_NAME__, __LINE__, crop);
  IsCrop.store(crop, std::memory_order_relaxed);
  LogMessage(kPGLogStep, "", kPGIndent, "[%s:%d] %s out(IsCrop=%d)\n", PX_WHERE, crop);
}

PGScale PGChooseScale(uint32_t width, uint32_t height) {
  PGScale s{};
  const uint32_t m = width > height ? width : height;
  s.times = static_cast<int32_t>(m / 1000);
  s.resolution_option = width <= 999 || height <= 999 ? -1 : 0;
  const uint32_t thousands = width / 1000;
  s.displacement = static_cast<int32_t>(std::log(static_cast<double>(thousands > 1 ? thousands : 1)) / 0.301);
  if (s.times >= 1) {
    s.new_w = width / static_cast<uint32_t>(s.times);
    s.new_h = height / static_cast<uint32_t>(s.times);
  } else if (m > 0) {
    uint32_t factor = 2000 / m;  // 2000 / m rounded up: the copy's larger side is 2000-2998
    if (factor > 1 && m * factor <= 1999) ++factor;
    s.new_w = width * factor;
    s.new_h = height * factor;
    s.times = -static_cast<int32_t>(factor);
  }
  s.new_size = uint64_t{s.new_w} * s.new_h;
  return s;
}

int32_t PhotoGray(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height) {
  int32_t startMs = 0;
  GetTimeMs(&startMs);
  LogMessage(kPGLogCall, "", kPGIndent, "=>[%s:%d] %s in\n", PX_WHERE);
  const int32_t page = pgPageCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  DumpPage(src, width, height, "PGInput", page);
  LogMessage(kPGLogCall, "", kPGIndent, "Page: %d \n", page);
  // Only dst is toned: src is copied into it first and stays as it is.
  const uint64_t size = uint64_t{width} * height;
  if (dst != src && size) memmove(dst, src, static_cast<size_t>(size));

  const PGScale scale = PGChooseScale(width, height);
  LogMessage(kPGLogStepDetail, "", kPGIndent, "[%s:%d] times=%d,new_w=%d,new_h=%d,new_size=%lld\n",
             __FILE_NAME__, __LINE__, scale.times, static_cast<int32_t>(scale.new_w),
             static_cast<int32_t>(scale.new_h), static_cast<long long>(scale.new_size));
  if (scale.new_size == 0) {
    LogMessage(kPGLogDeep, "", kPGIndent, "[%s:%d] no working copy for %u x %u: the image stays as it is\n",
               __FILE_NAME__, __LINE__, width, height);
    LogMessage(kPGLogCall, "", kPGIndent, "<=[%s:%d] %s out(return value=0)\n", PX_WHERE);
    LogTime(startMs);
    return kPGDone;
  }
  uint8_t* copy = nullptr;
  if (scale.new_size > UINT32_MAX || !AllocByteArray(static_cast<uint32_t>(scale.new_size), &copy)) {
    LogMessage(kPGLogDeep, "", kPGIndent, "[%s:%d] uCopyInput fail.\n", __FILE_NAME__, __LINE__);
    LogMessage(kPGLogCall, "", kPGIndent, "<=[%s:%d] %s out(return value=1)\n", PX_WHERE);
    LogTime(startMs);
    return kPGNoMemory;
  }
  LogMessage(kPGLogDeep, "", kPGIndent, "[%s:%d] uCopyInput ok.\n", __FILE_NAME__, __LINE__);
  ReduceEnlarge(src, copy, width, height, scale.new_w, scale.new_h, scale.times);
  DumpPage(copy, scale.new_w, scale.new_h, "PGReduceEnlarge", page);

  uint32_t Corner[4][2];
  if (CutCorner(copy, Corner, scale.new_h, scale.new_w) == 0)
    CutCornerBlack(copy, Corner, scale.new_h, scale.new_w);
  FlattenNearWhite(copy, scale.new_w, scale.new_h);

  PGToneState state{dst, size, copy, scale, PGLevels(), {}, {}, 0, 0, 0};
  PGAnalyse(&state, 0);
  const int32_t result = PGToneCase(&state, nullptr);
  if (result == kPGDone) {
    FinalColor(dst, dst, copy, state.table, size, scale.new_size, 1);
    LogMessage(kPGLogCall, "", kPGIndent, "<=[%s:%d] %s out(return value=0)\n", PX_WHERE);
  } else {
    // The text check ran out of memory before any mapping: dst is still the copy of src.
    LogMessage(kPGLogCall, "", kPGIndent, "<=[%s:%d] %s out(return value=1)\n", PX_WHERE);
  }
  DumpPage(dst, width, height, "PGOutput", page);
  LogTime(startMs);
  FreeArray(&copy);
  return result;
}
