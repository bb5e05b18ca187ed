// A model with a chosen feature list, and guards that set the INQUIRY reply and the current model
// for the code under test.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "CScanner.h"
#include "RecordBuilders.h"

// A CScanner with the features given and the base operations throughout.
class TestModel : public CScanner {
 public:
  explicit TestModel(std::vector<Device_Features> features = {})
      : CScanner(Terminated(std::move(features)).data()) {}

 private:
  static std::vector<Device_Features> Terminated(std::vector<Device_Features> list) {
    list.push_back(0);
    return list;
  }
};

// Makes the builder's bytes the INQUIRY reply of the current device for the guard's lifetime.
class ScopedInquiry {
 public:
  explicit ScopedInquiry(const InquiryBuilder& inquiry) : saved_(InquiryData) {
    memcpy(&InquiryData, inquiry.data(), sizeof InquiryData);
  }
  ~ScopedInquiry() { InquiryData = saved_; }
  ScopedInquiry(const ScopedInquiry&) = delete;
  ScopedInquiry& operator=(const ScopedInquiry&) = delete;

 private:
  ZELK_InquiryData saved_;
};

// Makes `model` the current model (pScanner) for the guard's lifetime.
class ScopedCurrentModel {
 public:
  explicit ScopedCurrentModel(CScanner* model) : saved_(pScanner) { pScanner = model; }
  ~ScopedCurrentModel() { pScanner = saved_; }
  ScopedCurrentModel(const ScopedCurrentModel&) = delete;
  ScopedCurrentModel& operator=(const ScopedCurrentModel&) = delete;

 private:
  CScanner* saved_;
};

// A TestModel whose answers the engine's device steps ask for are chosen by the test, and which
// records what the gamma hook saw: the duplex mode (and the parameter it was asked with), the
// de-interleave unit, the background stage lists (indexes 2 and 3) and each table number with
// the host parameter before conversion.
class RecordingTestModel : public TestModel {
 public:
  struct GammaCall {
    uint8_t table;
    uint8_t firstEntry;  // entry 1 of the table as the hook received it
    tagScanParameter host;
  };
  explicit RecordingTestModel(std::vector<Device_Features> features = {}) : TestModel(std::move(features)) {}

  uint32_t duplexMode = 0;
  std::vector<uint8_t> duplexAskedModes;  // ScanMode of each parameter GetDuplexMode was asked with
  uint8_t unitIsLines = 0;
  uint32_t unit = 0;
  std::vector<CImageProcess_InitializeParameter> frontBackground, rearBackground;
  std::vector<GammaCall> gammaCalls;
  int gammaAdd = 0;  // added to every entry by the hook

  uint32_t GetDuplexMode(tagScanParameter* parameter) override {
    duplexAskedModes.push_back(parameter->ScanMode);
    return duplexMode;
  }
  void GetDeMuxDuplexInformation(uint8_t* inLines, uint32_t* size) override {
    *inLines = unitIsLines;
    *size = unit;
  }
  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override {
    std::vector<CImageProcess_InitializeParameter>* chosen = index == 2   ? &frontBackground
                                                             : index == 3 ? &rearBackground
                                                                          : nullptr;
    *count = chosen ? static_cast<uint32_t>(chosen->size()) : 0;
    *list = chosen && !chosen->empty() ? chosen->data() : nullptr;
  }
  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* host) override {
    gammaCalls.push_back({tableIndex, table[1], *host});
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(table[i] + gammaAdd);
  }
};
