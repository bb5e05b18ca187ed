// auto_level: a black point and a white point from the histogram, and the tone table stretched
// between them, fully (black to 0, white to 255) or at the dark end only (black to 0, the
// highlights kept); the histogram's counts then move to where the table sends them.
#include <cstring>

#include "PGheader.h"
#include "Public.h"

namespace {

struct Points {
  int32_t B, W;
};

// The occupied range: OriBeg the first level after an empty one (0 when a high start has counts
// at level 0), OriEnd one level past the first gap or the top of the last run of counts.
Points OccupiedRange(const uint32_t* nr) {
  int32_t mb = 0, z = -1;
  for (int k = 1; k < 256 && !mb; ++k)
    if (nr[k - 1] == 0 && nr[k] != 0) mb = k;
  for (int k = 1; k < 256 && z < 0; ++k)
    if (nr[k - 1] != 0 && nr[k] == 0) z = k;
  const int32_t oriBeg = mb > 128 && nr[0] != 0 ? 0 : mb;
  int32_t oriEnd;
  if (z < 0 || z == 254 || nr[255] != 0) {
    oriEnd = 255;
  } else if (z == 255) {
    oriEnd = 254;
  } else {
    oriEnd = z + 1;
    for (int i = 255; i >= z + 2; --i)
      if (nr[i] == 0 && nr[i - 1] != 0) {
        oriEnd = i - 1;
        break;
      }
  }
  return {oriBeg, oriEnd};
}

// Options 0 and 2: a sparse window of 31 levels at either end moves that end to the first level
// beyond it with more than 100 pixels.
Points Candidates(const uint32_t* nr, uint32_t Sd, Points ori) {
  Points p = ori;
  const double few = 0.0001 * Sd;
  // The black window is clipped to the histogram (its 31 levels would pass level 255 from 226 on).
  const int32_t blackEnd = ori.B + 30 < 255 ? ori.B + 30 : 255;
  uint32_t sum = 0, cnt = 0;
  for (int32_t k = ori.B; k <= blackEnd; ++k) sum += nr[k], cnt += nr[k] < 51;
  if (cnt >= 20 || sum < few)
    for (int32_t k = ori.B + 1; k < 256; ++k)
      if (nr[k] > 100) {
        p.B = k;
        break;
      }
  sum = cnt = 0;
  if (ori.W >= 30)
    for (int32_t k = ori.W; k >= ori.W - 30; --k) sum += nr[k], cnt += nr[k] < 11;
  if (cnt >= 20 || sum < few)
    for (int32_t k = ori.W - 1; k >= 0; --k)
      if (nr[k] > 100) {
        p.W = k;
        break;
      }
  return p;
}

// Option 0: the stretch goes ahead only when both ends hold enough pixels within a few levels of
// a wide enough range, or one end holds many over a very wide one.
bool GuardPasses(const uint32_t* nr, uint32_t Sd, Points p, uint8_t top) {
  const int32_t end = p.B > 226 ? 255 : p.B + 30, span = p.W - p.B;
  uint64_t cumB = 0, cumW = 0;
  for (int32_t n = 0;; ++n) {
    const int32_t k = p.B + n, j = p.W - n;
    cumB += nr[k];
    if (k <= p.W) cumW += j == 255 && 3ull * nr[255] >= 2ull * nr[top] ? nr[254] : nr[j];
    if (200 * cumB >= Sd && 200 * cumW >= Sd) {
      if (span > 99) return true;
    } else if (span > 169 && (10 * cumB >= Sd || 10 * cumW >= Sd)) {
      return true;
    }
    if (k == 255 || k + 1 > end) return false;
  }
}

// Moves B up to the first level at which half a percent of the copy lies at or below it (the
// count starting at blackStart), and W down to the first level above B at which half a percent
// lies at or above it.
void Refine(const uint32_t* nr, uint32_t S, uint32_t blackStart, Points* p) {
  uint32_t c = blackStart;
  const int32_t last = p->B + 30 < 255 ? p->B + 30 : 255;
  bool found = false;
  for (int32_t k = p->B; k <= last; ++k) {
    c += nr[k];
    if (200ull * c >= S) {
      p->B = k;
      found = true;
      break;
    }
  }
  if (!found && c != 0) p->B = last;
  if (p->W < 30) return;
  uint32_t cw = 0;
  for (int32_t k = p->W; k >= p->W - 30; --k) {
    cw += nr[k];
    if (200ull * cw >= S && k > p->B) {
      p->W = k;
      break;
    }
  }
}

// Every entry's value t: full, B and below to 0, W and above to 255, between stretched to 0-255;
// dark end, W and above kept, B and below to 0, between stretched to 0-W.
void Stretch(uint8_t* table, Points p, bool full) {
  for (int i = 0; i < 256; ++i) {
    const int32_t t = table[i];
    if (full)
      table[i] = static_cast<uint8_t>(t <= p.B ? 0 : t >= p.W ? 255 : (t - p.B) * 255 / (p.W - p.B));
    else
      table[i] = static_cast<uint8_t>(t >= p.W ? t : t <= p.B ? 0 : (t - p.B) * p.W / (p.W - p.B));
  }
  // Saturation: from the first entry (after entry 0) that reaches 255, every entry is 255.
  for (int k = 1; k < 256; ++k)
    if (table[k] == 255) {
      memset(table + k, 255, 256 - k);
      break;
    }
}

// The counts at or below B go to table[B], those at or above W to table[W], the others one by
// one; a later level wins an entry that two levels share.
void MoveHistogram(uint32_t* nr, const uint8_t* table, Points p) {
  uint32_t old[256];
  memcpy(old, nr, sizeof old);
  memset(nr, 0, sizeof old);
  if (p.B > p.W) return;
  uint32_t low = 0, high = 0;
  for (int32_t k = 0; k <= p.B; ++k) low += old[k];
  for (int32_t k = p.W; k < 256; ++k) high += old[k];
  nr[table[p.B]] = low;
  for (int32_t d = p.B + 1; d < p.W; ++d) nr[table[d]] = old[d];
  if (p.W != p.B) nr[table[p.W]] = high;
}

}  // namespace

void auto_level(uint32_t S, uint8_t* table, uint32_t* nr, uint8_t OriTop, uint8_t OriTopHigh, uint8_t top,
                uint8_t top_highlight, int32_t option, int32_t displacement) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in(option=%d)\n", PX_WHERE, option);
  if (top <= 10) {
    LogMessage(kPGLogStep, "", kPGIndent, "[%s:%d] top <= 10\n", __FILE_NAME__, __LINE__);
    return;
  }
  if (option >= 3) {
    LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(option not used)\n", PX_WHERE);
    return;
  }
  const uint32_t Sd = S >> ((2u * static_cast<uint32_t>(displacement)) & 31u);
  const Points ori = OccupiedRange(nr);
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] OriBeg=%d,OriEnd=%d\n", __FILE_NAME__, __LINE__, ori.B,
             ori.W);
  Points p = ori;
  bool full = false;
  if (option == 0 || option == 2) {
    p = Candidates(nr, Sd, ori);
    if (option == 0 && !GuardPasses(nr, Sd, p, top)) {
      LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(no stretch: B=%d,W=%d)\n", PX_WHERE, p.B, p.W);
      return;
    }
    Refine(nr, S, 0, &p);
    full = true;
  } else if (option == 1) {
    uint32_t s = nr[255];
    for (int k = 250; k < 256; ++k) s += nr[k];
    const int32_t range = ori.W - ori.B;
    if (range <= (s >= 0.8 * S ? 83 : 62)) {
      LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(narrow range %d)\n", PX_WHERE, range);
      return;
    }
    int32_t white = ori.W;
    if (top == top_highlight && OriTop != OriTopHigh)
      for (int32_t i = 254; i >= 0; --i)
        if (nr[i] <= nr[254] / 8) {
          white = i;
          break;
        }
    if (white - ori.B <= 169) {
      p.W = white;
    } else {
      // Both ends need half a percent of the scaled copy within 31 levels; the white sum walks
      // down from OriEnd - OriBeg, which the range test above keeps above level 30.
      uint64_t cumB = 0, cumW = 0;
      const double enough = 0.005 * Sd;
      for (int32_t n = 0; n <= 30 && !full; ++n) {
        cumB += nr[ori.B + n];
        cumW += nr[ori.W - ori.B - n];
        if (cumB >= enough && cumW >= enough) {
          Refine(nr, S, 0, &p);
          full = true;
        }
      }
    }
  } else {
    Refine(nr, S, 0u - static_cast<uint32_t>(option), &p);
  }
  Stretch(table, p, full);
  MoveHistogram(nr, table, p);
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] B=%d,W=%d,full=%d\n", __FILE_NAME__, __LINE__, p.B, p.W,
             full ? 1 : 0);
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out \n\n", PX_WHERE);
}
