// The single-model driver's scan parameter and abilities: the device copy of the host's request
// (always 24-bit colour at 300 or 600 dpi over the whole width), the SET WINDOW data, the
// calibration READs, and the ability records made from the INQUIRY reply.
#pragma once

#include <cstdint>

#include "ZelkExport.h"
#include "scanner.h"

enum : uint32_t {
  kWindowDataSize = 79,  // the 8-byte header and the descriptor
  kWindowDescriptorSize = 71,
  kCalibrationFormatSize = 32,       // READ 0x60
  kCalibrationDataSize300 = 495360,  // READ 0x62 at 300 dpi
  kCalibrationDataSize600 = 990720,  // and at 600 dpi
};

// The exports.
ZELK_EXPORT int SetScanParameter(const tagScanParameter* parameter);
ZELK_EXPORT int GetScannerAbility(tagScannerAbility* ability);
ZELK_EXPORT int GetScannerAbilityEx(SCANNERABILITYEX* ability);

// The scanner's resolution for a host resolution: 300 up to 300 dpi, else 600.
uint16_t DeviceResolution(uint16_t hostXRes);
// Step 5 of SetScanParameter: the geometry copy and the device copy from the host's record (in
// gCopyParameter), with the conversion flags and the over-scan widths as the mode table and
// the abilities in MyInquiryData give them.
void MakeDeviceCopy(const tagScanParameter& host);
// Refuses a record whose arithmetic would divide by 0 (an XRes of 0), and a halftone request
// whose HTPatternNo is not 1 to 6: 2005. Returns 1 or 0.
int CheckScanParameter(const tagScanParameter& host);
// Fills the 71-byte window descriptor from a device copy; returns its byte 64.
uint8_t GetWindowDescriptor(uint8_t* descriptor, const tagScanParameter& copy);
// The 79-byte SET WINDOW data: the header (descriptor length 71) and the descriptor.
void BuildWindowData(uint8_t* data, const tagScanParameter& copy);
// The full width of the scanner in pixels at 300 dpi: the maximum width and the two over-scan
// widths of MyInquiryData.
uint32_t FullDeviceWidth();

// The ability records from a 165-byte INQUIRY reply. The short record is cleared by the caller;
// the extended one is cleared here (its 142 bytes). The extended conversion also sets
// OverScanFlag and MaxSizeRead.
void InquiryToScannerAbility(const uint8_t* inquiry, tagScannerAbility* ability);
void InquiryToScannerAbilityEx(const uint8_t* inquiry, SCANNERABILITYEX* ability);
