// The single-model driver's units on a fresh simulated scanner of its build, with the driver's
// global state reset before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SimScannerDevices.h"
#include "TestProfile.h"
#include "UsbSimTranscript.h"
#include "debug.h"
#include "scanner.h"
#include "usbio_linux.h"
#include "usbsim.h"

extern const char kLamixPlus[];

// Puts every global of the driver back to its state at load (the device closed).
void ResetSingleDriverState();

class SingleDriverTest : public ::testing::Test {
 protected:
  SingleDriverTest();
  void SetUp() override;
  void TearDown() override;

  // Adds the scanner (INQUIRY and NVM from the builders) and clears its transcript; the driver
  // opens it on its first transfer.
  void AttachScanner();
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
