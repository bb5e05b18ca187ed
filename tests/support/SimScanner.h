// A simulated scanner of the running build with the driver's USB transport open on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "BuildProfile.h"
#include "RecordBuilders.h"
#include "SimScannerDevices.h"
#include "UsbIOLibUsb.h"
#include "UsbSimTranscript.h"

// A USB device record as discovery hands it to the transport: the build's first row's ids
// (or the product id given) and a serial number.
ZelkDrvDeviceInformation UsbDeviceRecord(const char* serial = "", uint16_t productId = 0);

// A fresh simulator with one scanner ("XA123") and a CUsbIO opened on it; the transcript starts
// empty after the open.
class SimScannerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // READ 0x69 with 128 bytes into `buffer` through the bus object.
  bool ReadNvm(uint8_t* buffer) { return io->Read(buffer, 128, 0x69, 0); }
  void Rule(const char* text) { ASSERT_EQ(0, usbsim_rule(device, text)) << text << ": " << usbsim_error(); }

  InquiryBuilder inquiry;
  int device = 0;
  std::unique_ptr<CUsbIO> io;
};
