// The abilities the host reads: the short and the extended record, derived from an INQUIRY reply,
// the current model's features and the accessory state.
#pragma once

#include <cstdint>

#include "ClassicRecords.h"  // tagScannerAbility, SCANNERABILITYEX
#include "ZelkRecords.h"

// The conversions of an INQUIRY reply; both consult the current model and the accessory state.
void InquiryToScannerAbility(const ZELK_InquiryData* inquiry, tagScannerAbility* ability);
void InquiryToScannerAbilityEx(const ZELK_InquiryData* inquiry, SCANNERABILITYEX* ability);
