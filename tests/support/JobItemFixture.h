// A device item of the job driver open on a simulated cdb12 scanner, with a test model of chosen
// features (and duplex mode and de-multiplex unit), a host parameter set through ZELKSetParameter
// and derived with TransformScanParameter, as the job's set-up services find them. Header only,
// for tests that link the job driver's objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "JobSimScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"

// A test model whose de-multiplex unit the test sets (in lines when `unitInLines`).
class JobItemModel : public JobTestModel {
 public:
  using JobTestModel::JobTestModel;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* unit) override {
    *unitIsLines = unitInLines ? 1 : 0;
    *unit = deMuxUnit;
  }
  bool unitInLines = true;
  uint32_t deMuxUnit = 0;
};

class JobItemTest : public JobManagerTest {
 protected:
  static const uint16_t kItemCtrlId = 0x1234;

  // Lists one scanner with the INQUIRY reply given (every scan method, 50 to 600 dpi), opens it
  // under handle 1 and gives it a test model of `features` that keeps the device's INQUIRY data.
  void Open(std::vector<Device_Features> features, JobInquiryBuilder inquiry = JobInquiryBuilder()) {
    inquiry.scanMethods(0xFF).maxResolution(600).maxVertical(600, 600).minResolution(50);
    device = AddScanner("P1", inquiry);
    List();
    ASSERT_EQ(0, ZELKInitializeDevice(0, nullptr, &handle));
    item = ItemOf(handle);
    ASSERT_NE(nullptr, item);
    ZELK_InquiryData_UNION kept;
    item->pScanner->GetInquiryData(&kept);
    model = new JobItemModel(std::move(features));
    ASSERT_TRUE(model->SetInquiryData(kept.bData));
    delete item->pScanner;
    item->pScanner = model;
    usbsim_log_clear(device);
  }
  // Sets the host parameter (a refused one stays stored, as the export keeps it), derives it and
  // empties the transcript.
  void Job(const SCANPARAMETER_UNION& p) {
    ZELKSetParameter(0, &handle, const_cast<SCANPARAMETER_UNION*>(&p));
    SCANPARAMETER_UNION stored;
    model->GetAPScanParameter(&stored);
    ASSERT_EQ(0, memcmp(&stored, &p, sizeof p)) << "the parameter was not stored";
    model->TransformScanParameter(item);
    usbsim_log_clear(device);
  }
  SCANPARAMETER_UNION Derived() const {
    SCANPARAMETER_UNION d;
    model->GetNewScanParameter(&d);
    return d;
  }
  void Rule(const char* text) { ASSERT_EQ(0, usbsim_rule(device, text)) << text << ": " << usbsim_error(); }
  void SetBytes(const char* name, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(0, usbsim_set_bytes(device, name, bytes.data(), static_cast<int>(bytes.size())))
        << name << ": " << usbsim_error();
  }
  // Table k (0 to 7) of the item's gamma store.
  uint8_t* GammaTable(uint32_t k) const { return item->pGammaTable + k * (item->wGammaSetSize / 4u); }
  // Fills table k with `first`, `first` + `step`, ... (mod 256).
  void FillGammaTable(uint32_t k, uint8_t first, uint8_t step = 1) const {
    for (uint32_t i = 0; i < item->wGammaSetSize / 4u; ++i)
      GammaTable(k)[i] = static_cast<uint8_t>(first + step * i);
  }

  int device = 0;
  uint32_t handle = 0;
  CScannerManagerScannerItem* item = nullptr;
  JobItemModel* model = nullptr;
};

// A host parameter of the job tests: `pixels` pixels at 300 dpi, the mode and bits given, from the
// feeder (method 1) unless set otherwise.
inline SCANPARAMETER_UNION JobItemParameter(uint32_t mode, uint8_t bits, uint32_t pixels = 100,
                                            uint8_t method = 1) {
  SCANPARAMETER_UNION p = JobScanParameter();
  p.ScanMode = mode;
  p.BitsPerPixel = bits;
  p.PixelNum = pixels;
  p.Width = pixels;
  p.BytesPerLine = pixels * bits / 8;
  p.Length = p.LineNum = 300;
  p.ScanMethod = method;
  return p;
}
