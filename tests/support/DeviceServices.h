// The fixture of the device-service tests: the simulator's scanner as the current device, through
// a bus object whose endorser channel records, with a test model of chosen features and the local
// clock fixed at 2015-07-07 13:05:09.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RecordingEndorserIo.h"
#include "SimScanner.h"
#include "TestModel.h"
#include "UsbSimTranscript.h"
#include "FixedClock.h"
#include "ZelkClock.h"
#include "zelkapi.h"

// 2015-07-07 13:05:09.

class DeviceServicesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void UseModel(std::vector<Device_Features> features);
  // An attached endorser whose INQUIRY byte 42 is `byte42`.
  void AttachEndorser(uint8_t byte42);
  void Rule(const std::string& text) {
    ASSERT_EQ(0, usbsim_rule(device, text.c_str())) << text << ": " << usbsim_error();
  }
  void SetNvm(const NvmWireBuilder& nvm) { usbsim_set_bytes(device, "nvm", nvm.bytes.data(), 128); }
  // A simulator byte item ("nvm", "oem", ...) as it is now.
  std::vector<uint8_t> Item(const char* name) const;
  std::vector<std::string> Blocks() const { return SimCommandBlocks(device); }
  // The data-out bytes of exchange `index`.
  std::vector<uint8_t> Sent(size_t index) const;
  // The error status words hold the bus object's failure.
  void ExpectBusFailure() const;
  void ExpectStatus(uint32_t shortCode, int32_t longCode) const {
    EXPECT_EQ(shortCode, dwStatus);
    EXPECT_EQ(longCode, dwStatusLong);
  }

  int device = 0;
  std::unique_ptr<RecordingEndorserIo> io;
  std::unique_ptr<TestModel> model;
};

// The command blocks of READ and SEND as HexText.
std::string ReadBlock(uint8_t dataType, uint16_t qualifier, uint32_t length);
std::string SendBlock(uint8_t dataType, uint16_t qualifier, uint32_t length);
// The REQUEST SENSE that follows a check condition.
extern const char kRequestSense[];
// The failing outcome the tests give a command: a check condition whose sense maps to an error.
extern const char kFailingOutcome[];
