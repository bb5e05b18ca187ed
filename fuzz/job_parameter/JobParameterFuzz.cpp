// Fuzz entry for the job driver's scan parameters: the parameter check, each model's derivation and
// the window data set, from arbitrary host parameters and INQUIRY replies.
//   bytes 0-115    the host's SCANPARAMETER_UNION (missing bytes are zero)
//   bytes 116-380  the INQUIRY reply as the model keeps it (its version and length are set to 2
//                  and 265, so that every reply is kept)
//   byte 381       the model: 0 CDarul, 1 CBulus, 2 CLimul, 3 CVarar, else the base with the
//                  features of bytes 383-390 (bit n of the 64 for feature n)
//   byte 382       the quality mode (bit 0)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "jobdriver/CBulus.h"
#include "jobdriver/CDarul.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/zelkapi.h"

namespace {

enum : size_t {
  kParameterAt = 0,
  kInquiryAt = sizeof(SCANPARAMETER_UNION),
  kModelAt = kInquiryAt + kJobInquiryDataSize,
  kQualityAt = kModelAt + 1,
  kFeaturesAt = kQualityAt + 1,
  kInputSize = kFeaturesAt + 8,
};

std::unique_ptr<CScanner> MakeModel(const uint8_t* in) {
  switch (in[kModelAt]) {
    case 0:
      return std::unique_ptr<CScanner>(CDarul::Create());
    case 1:
      return std::unique_ptr<CScanner>(CBulus::Create());
    case 2:
      return std::unique_ptr<CScanner>(CLimul::Create());
    case 3:
      return std::unique_ptr<CScanner>(CVarar::Create());
    default: {
      std::vector<Device_Features> list;
      for (Device_Features f = 1; f < kJobFeatureLimit; ++f)
        if ((in[kFeaturesAt + f / 8] >> (f % 8)) & 1) list.push_back(f);
      list.push_back(0);
      return std::unique_ptr<CScanner>(new CScanner(list.data()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(kInputSize, 0);
  if (size) memcpy(in.data(), data, size < kInputSize ? size : kInputSize);
  uint8_t* inquiry = in.data() + kInquiryAt;
  inquiry[2] = 2;
  inquiry[3] = kJobInquiryDataSize >> 8;
  inquiry[4] = kJobInquiryDataSize & 0xFF;

  std::unique_ptr<CScanner> model = MakeModel(in.data());
  if (!model->SetInquiryData(inquiry)) return 0;
  model->SetQualityMode(in[kQualityAt] & 1);
  SCANPARAMETER_UNION p;
  memcpy(&p, in.data() + kParameterAt, sizeof p);
  model->SetAPScanParameter(&p);

  auto item = std::make_unique<CScannerManagerScannerItem>();
  item->pScanner = model.get();
  CheckScanParameter(item.get());
  model->TransformScanParameter(item.get());
  ZELK_WindowDataSet_VER2 window;
  model->GetWindowDescriptor(item.get(), &window);
  CScanner::GetWindowDescriptor(item.get(), &window, &p);
  model->GetTransferSize();
  model->GetLineBoundary();
  CScanner::GetPixelBoundaryFWSide(item.get(), &model->NewScanParameter);
  CScanner::GetPixelBoundaryAPSide(item.get(), &p);
  return 0;
}
