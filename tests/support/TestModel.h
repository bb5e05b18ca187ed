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
