// The special gamma that some models fold into every gamma table before it is sent: a levels
// stretch (white point, brightness offset) and for some channels a gamma of 1.1, chosen per class
// by the scan mode and the colour channel that a one-channel scan reads.
#pragma once

#include <cstdint>

#include "ZelkRecords.h"

// The rows of the decision table; each names the classes that use it.
enum SpecialGammaRow : uint8_t {
  kGammaRowLosus,   // CLosus, CVuxonnw, CSivux, CVumus
  kGammaRowZilir,   // CZilir
  kGammaRowMotan,   // CMotan
  kGammaRowKutin,   // CKutin, CVexur, Kulos
  kGammaRowBulir,   // CBulir
  kGammaRowSenax,   // CSenax
  kGammaRowBonox,   // CBonox
  kGammaRowRexan,   // CRexan
  kGammaRowGisen,   // CGisen
  kGammaRowBotuxi,  // Botuxi
  kGammaRowCount,
};

// The row of a class by its name; false for a class without special gamma.
bool FindSpecialGammaRow(const char* className, SpecialGammaRow* row);

// Rewrites the 256 entries of `table` by the row's cell for the host's ScanMode and ColorFilter;
// lineart and halftone share one column group, grey has its own, every other mode or filter and an
// empty cell leave the table as it is.
void AdjustSpecialGamma(SpecialGammaRow row, uint8_t* table, const tagScanParameter* hostParameter);

// Writes destination[k] = source[L[k]] for the 256 entries, L being the levels map of the inset,
// white and black points, shifted by `offset` and raised to 1 / `gamma`. Returns 1.
int MakeSpecialGamma(const uint8_t* source, uint8_t* destination, double gamma, int offset, int inset,
                     int whitePoint, int blackPoint);
