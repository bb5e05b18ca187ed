// The single-model driver's units on a fresh simulated scanner of its build, with the driver's
// global state reset before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SimScannerDevices.h"
#include "TestProfile.h"
#include "UsbSimTranscript.h"
#include "ZelkDrvByteOrder.h"
#include "debug.h"
#include "scanner.h"
#include "usbio_linux.h"
#include "usbsim.h"

extern const char kLamixPlus[];

// Puts every global of the driver back to its state at load (the device closed, a read thread
// stopped and its ring freed).
void ResetSingleDriverState();

// A host scan parameter: 24-bit colour at `dpi`, the area `width` x `length` (1/300 inch) from the
// top left corner, with its pixels and lines at `dpi`.
tagScanParameter SingleParameter(uint16_t dpi, uint16_t width, uint16_t length);

// Polls `done` every millisecond for at most 20 s of wall time (a hang fails, it is never a
// stall limit of the driver); true once it held.
bool WaitUntil(const std::function<bool()>& done);

class SingleDriverTest : public ::testing::Test {
 protected:
  SingleDriverTest();
  void SetUp() override;
  void TearDown() override;

  // Adds the scanner (INQUIRY and NVM from the builders) and clears its transcript; the driver
  // opens it on its first transfer.
  void AttachScanner();
  // A scanner to scan with: its maximum width in pixels (INQUIRY bytes 81-82), the largest READ
  // (bytes 48-49; 0: the driver's default), the calibration items of READ 0x60 and 0x62, and a
  // feeder with one sheet of the simulator's pattern.
  void AttachPaperScanner(uint16_t maxWidth, uint16_t maxRead = 0);
  // The bytes the feeder sends for the front of a sheet at the last window.
  std::vector<uint8_t> PageFront(int sheet = 1) const;
  // The data lengths of the image READs so far.
  std::vector<uint32_t> ImageReadLengths() const;
  void Rule(const char* text) { ASSERT_EQ(0, usbsim_rule(device, text)) << text << ": " << usbsim_error(); }
  std::vector<SimRecord> Exchanges() const { return SimExchanges(device); }
  std::vector<std::string> Blocks() const { return SimCommandBlocks(device); }
  // The simulator's NVM bytes (wire order).
  std::vector<uint8_t> DeviceNvm() const;

  ScopedBuildProfile profile;
  InquiryBuilder inquiry;
  NvmWireBuilder nvm;
  int device = 0;
};
