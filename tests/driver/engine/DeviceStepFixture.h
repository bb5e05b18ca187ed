// A simulated scanner with the bus object, a recording model and the INQUIRY reply made current,
// for the device data steps of a job; the globals they share are put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IoObject.h"
#include "ScanJobState.h"
#include "SimScanner.h"
#include "TestModel.h"
#include "zelkapi.h"
#include "zelkapi_scan.h"
#include "zelkobj.h"

class DeviceStepTest : public SimScannerTest {
 protected:
  void SetUp() override {
    SimScannerTest::SetUp();
    savedHost_ = gSaveScanParameter;
    savedNew_ = gNewScanParameter;
    memcpy(savedGamma_, bGammaTable, sizeof savedGamma_);
    savedInquiry_ = InquiryData;
    savedModel_ = pScanner;
    savedChanged_ = blGammaTableChanged;
    pIo = io.get();
    UseModel({});
    MakeInquiryCurrent();
    SetIdentityGammaTables();
    ClearStatusWords();
  }
  void TearDown() override {
    pIo = nullptr;
    pScanner = savedModel_;
    gSaveScanParameter = savedHost_;
    gNewScanParameter = savedNew_;
    memcpy(bGammaTable, savedGamma_, sizeof savedGamma_);
    InquiryData = savedInquiry_;
    blGammaTableChanged = savedChanged_;
    blHadSendScanParameter = false;
    blHadSendGammaTable = false;
    ClearStatusWords();
    SimScannerTest::TearDown();
  }
  // A fresh recording model with these features becomes the current model.
  RecordingTestModel& UseModel(std::vector<Device_Features> features) {
    model.reset(new RecordingTestModel(std::move(features)));
    pScanner = model.get();
    return *model;
  }
  // The fixture's INQUIRY builder becomes the driver's INQUIRY reply (and the scanner's).
  void MakeInquiryCurrent() {
    memcpy(&InquiryData, inquiry.data(), sizeof InquiryData);
    usbsim_set_bytes(device, "inquiry", inquiry.data(), sizeof InquiryData);
  }
  // The host's and the derived parameter of the job.
  void Job(const tagScanParameter& host, const tagScanParameter& derived) {
    gSaveScanParameter = host;
    gNewScanParameter = derived;
  }
  void Job(const tagScanParameter& both) { Job(both, both); }
  void SetBytes(const char* item, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(0, usbsim_set_bytes(device, item, bytes.data(), static_cast<int>(bytes.size())))
        << item << ": " << usbsim_error();
  }
  void Value(const char* item, long v) { ASSERT_EQ(0, usbsim_set_value(device, item, v)) << usbsim_error(); }
  // The data the host sent with each SEND of `dataType`, with its qualifier.
  struct Sent {
    int qualifier;
    std::vector<uint8_t> data;
    bool operator==(const Sent& o) const { return qualifier == o.qualifier && data == o.data; }
  };
  std::vector<Sent> Sends(int dataType) {
    std::vector<Sent> out;
    for (const SimRecord& r : SimExchanges(device))
      if (r.command.size() == 10 && r.command[0] == 0x2A && r.command[2] == dataType)
        out.push_back({(r.command[4] << 8) | r.command[5], r.dataOut});
    return out;
  }
  // The command blocks with one opcode, as hex text.
  std::vector<std::string> Blocks(int opcode) {
    std::vector<std::string> out;
    for (const SimRecord& r : SimExchanges(device))
      if (!r.command.empty() && r.command[0] == opcode) out.push_back(HexText(r.command));
    return out;
  }
  // The opcodes of the exchanges, in order.
  std::vector<int> Opcodes() {
    std::vector<int> out;
    for (const SimRecord& r : SimExchanges(device)) out.push_back(r.command.empty() ? -1 : r.command[0]);
    return out;
  }

  std::unique_ptr<RecordingTestModel> model;

 private:
  tagScanParameter savedHost_, savedNew_;
  uint8_t savedGamma_[kGammaTableCount][kGammaTableSize];
  ZELK_InquiryData savedInquiry_;
  CScanner* savedModel_ = nullptr;
  uint8_t savedChanged_ = 1;
};

inline std::vector<uint8_t> LE16s(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}
