// The special gamma: the per-class decision table and the levels-and-gamma map it applies.
#include "SpecialGamma.h"

#include <cmath>
#include <cstring>

namespace {

// One cell holds the arguments that AdjustSpecialGamma passes on to MakeSpecialGamma; its inset
// and black point are always 0.
struct GammaCell {
  bool used;
  double gamma;
  int offset;
  // With those zeros this is the first input level that maps to 255; a smaller value makes the
  // stretch steeper.
  int whitePoint;
};

// Columns: lineart and halftone with ColorFilter 1, 2, 3, then grey with ColorFilter 1, 2, 3.
struct GammaRowCells {
  GammaCell cells[6];
};

// Differs from Cell(1.0, 0, 255), which goes through the whole calculation and still gives back
// the same table.
constexpr GammaCell kNone = {false, 1.0, 0, 255};
constexpr GammaCell Cell(double gamma, int offset, int whitePoint) {
  return {true, gamma, offset, whitePoint};
}

// Indexed directly by SpecialGammaRow, so the order must match the enum. A row left out at the end
// would still compile, as zeroed cells with `used` false.
const GammaRowCells kRows[kGammaRowCount] = {
    // kGammaRowLosus
    {{Cell(1.0, 0, 255), Cell(1.0, 0, 255), Cell(1.0, 0, 255), Cell(1.0, 31, 105), Cell(1.0, 21, 71),
      Cell(1.0, 15, 75)}},
    // kGammaRowZilir
    {{Cell(1.0, 47, 255), Cell(1.0, 13, 127), Cell(1.0, 16, 127), Cell(1.0, 31, 105), Cell(1.0, 21, 71),
      Cell(1.0, 15, 75)}},
    // kGammaRowMotan
    {{Cell(1.0, 35, 205), Cell(1.1, 15, 83), Cell(1.0, 20, 82), Cell(1.0, 35, 205), Cell(1.1, 17, 73),
      Cell(1.0, 20, 82)}},
    // kGammaRowKutin
    {{kNone, Cell(1.0, 10, 100), Cell(1.0, 10, 100), Cell(1.0, 35, 195), Cell(1.1, 35, 60),
      Cell(1.0, 20, 60)}},
    // kGammaRowBulir
    {{kNone, Cell(1.0, 0, 120), Cell(1.0, 0, 120), Cell(1.0, 35, 195), Cell(1.1, 35, 60), Cell(1.0, 20, 60)}},
    // kGammaRowSenax
    {{kNone, Cell(1.0, 10, 108), Cell(1.0, 10, 103), Cell(1.0, 20, 207), Cell(1.0, 20, 78),
      Cell(1.0, 20, 74)}},
    // kGammaRowBonox
    {{Cell(1.0, 35, 195), Cell(1.1, 20, 60), Cell(1.0, 15, 70), Cell(1.0, 35, 195), Cell(1.1, 20, 60),
      Cell(1.0, 15, 70)}},
    // kGammaRowRexan
    {{Cell(1.0, 40, 255), Cell(1.0, 67, 224), Cell(1.0, 68, 225), Cell(1.0, 17, 111), Cell(1.0, 18, 63),
      Cell(1.0, 30, 79)}},
    // kGammaRowGisen
    {{Cell(1.0, 10, 175), Cell(1.1, 10, 59), Cell(1.0, 10, 74), Cell(1.0, 10, 175), Cell(1.1, 10, 59),
      Cell(1.0, 10, 74)}},
    // kGammaRowBotuxi
    {{kNone, Cell(1.0, 0, 74), Cell(1.0, 0, 84), Cell(1.0, 5, 162), Cell(1.0, 3, 49), Cell(1.0, 3, 52)}},
};

struct ClassRow {
  const char* className;
  SpecialGammaRow row;
};

// Searched from the top by exact, case-sensitive name; several classes may share one row.
const ClassRow kClassRows[] = {
    {"CLosus", kGammaRowLosus}, {"CVuxonnw", kGammaRowLosus}, {"CSivux", kGammaRowLosus},
    {"CVumus", kGammaRowLosus}, {"CZilir", kGammaRowZilir},   {"CMotan", kGammaRowMotan},
    {"CKutin", kGammaRowKutin}, {"CVexur", kGammaRowKutin},   {"Kulos", kGammaRowKutin},
    {"CBulir", kGammaRowBulir}, {"CSenax", kGammaRowSenax},   {"CBonox", kGammaRowBonox},
    {"CRexan", kGammaRowRexan}, {"CGisen", kGammaRowGisen},   {"Botuxi", kGammaRowBotuxi},
};

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The levels map: below lo black, from 255 - hi white, a linear stretch between.
void FillLevels(int* map, int inset, int whitePoint, int blackPoint) {
  int span = 255 - 2 * inset;
  // With inset 0 the span is 255 and lo is simply the black point. The 16-bit cast turns a
  // negative point into a large one, which the clamp then holds at 255.
  int lo = inset + static_cast<int>(static_cast<uint16_t>(blackPoint)) * span / 255;
  // White point 105 with inset 0 gives hi = 150, so white begins at 255 - 150 = 105.
  int hi = inset + static_cast<int>(static_cast<uint16_t>(255 - whitePoint)) * span / 255;
  // Points outside 0..255 would push the bounds outside the table; they are held inside it.
  lo = Clamp255(lo);
  hi = Clamp255(hi);
  for (int k = 0; k < 256; ++k) {
    // Tested before black, so white wins where the bounds cross. The last branch then runs only
    // for lo <= k < 255 - hi, which keeps its divisor above zero.
    if (k >= 255 - hi)
      map[k] = 255;
    else if (k < lo)
      map[k] = 0;
    else
      map[k] = (k - lo) * 255 / (255 - lo - hi);
  }
}

}  // namespace

bool FindSpecialGammaRow(const char* className, SpecialGammaRow* row) {
  for (const ClassRow& entry : kClassRows) {
    if (strcmp(entry.className, className) != 0) continue;
    *row = entry.row;
    return true;
  }
  // `*row` is left unwritten here, so the caller must test the result before using it.
  return false;
}

int MakeSpecialGamma(const uint8_t* source, uint8_t* destination, double gamma, int offset, int inset,
                     int whitePoint, int blackPoint) {
  int map[256];
  FillLevels(map, inset, whitePoint, blackPoint);
  for (int k = 0; k < 256; ++k) {
    // The shift comes after the stretch and also lifts the black end: for Cell(1.0, 31, 105), k =
    // 50 gives 50 * 255 / 105 = 121, then 152, while k = 0 gives 31.
    if (offset != 0) map[k] = Clamp255(map[k] + offset);
    // The power is rounded to single precision before it is scaled, in both builds alike.
    volatile float p = static_cast<float>(std::pow(map[k] / 255.0, 1.0 / gamma));
    // Rounds to the nearest level. At gamma 1.1 level 128 becomes 136, so values above 1 raise the
    // middle tones.
    map[k] = static_cast<uint8_t>(static_cast<int>(std::floor(static_cast<double>(p) * 255.0 + 0.5)));
  }
  for (int k = 0; k < 256; ++k) destination[k] = source[map[k]];
  return 1;
}

void AdjustSpecialGamma(SpecialGammaRow row, uint8_t* table, const tagScanParameter* hostParameter) {
  if (row >= kGammaRowCount) return;
  uint8_t mode = hostParameter->ScanMode;
  uint8_t filter = hostParameter->ColorFilter;
  if (mode > 2 || filter < 1 || filter > 3) return;
  // Grey with filter 2 gives 3 + 2 - 1 = cell 4; modes 0 and 1 with that filter give cell 1.
  const GammaCell& cell = kRows[row].cells[(mode == 2 ? 3 : 0) + filter - 1];
  if (!cell.used) return;
  uint8_t source[256];
  // MakeSpecialGamma reads source[map[k]] while it fills the destination, so working in place
  // could read entries already replaced.
  memcpy(source, table, sizeof source);
  MakeSpecialGamma(source, table, cell.gamma, cell.offset, 0, cell.whitePoint, 0);
}
