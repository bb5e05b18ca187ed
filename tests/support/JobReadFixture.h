// A job driver's device item without a device, for the read path, the page end and the stage
// threads: a test model whose host and derived parameters, multi-feed style and features the test
// sets, the job's pipes as small test pipes, and the job flags left to the test. Header only, for
// tests that link the job driver's objects.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "JobPipePackets.h"
#include "JobSimScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"

// A test model with a chosen duplex multi-feed style.
class JobReadModel : public JobTestModel {
 public:
  using JobTestModel::JobTestModel;
  uint32_t GetDuplexMultiFeedStyle() override { return multiFeedStyle; }
  uint32_t multiFeedStyle = 0;
};

// The item, its model and pipes; the item's read pipes are `front` and `rear`. The host and the
// derived parameter start as JobScanParameter (gray 8 from the feeder).
class JobReadItem {
 public:
  explicit JobReadItem(std::vector<Device_Features> features = {})
      : item(new CScannerManagerScannerItem()), model(new JobReadModel(std::move(features))) {
    CreateZelkCriticalSection(&item->csScanningStatus);
    item->pScanner = model;
    item->pReadPipe = front.get();
    item->pReadPipeRear = rear.get();
    item->pReadScanPipe = front.get();
    item->pReadScanPipeRear = rear.get();
    Parameter(JobScanParameter());
    item->bLastADFStatus = item->bReadADFStatus = 1;
    item->dwPrevPacketType = item->dwLastPacketType = kJobPacketEndOfPage;
    item->blThreadScanning = item->blAPJobWorking = 1;
    item->dwScanningPage = 1;
    item->dwAPReadSize = 1;  // the host reads blocks of a fixed size: header reads wait
  }
  ~JobReadItem() {
    DestroyZelkCriticalSection(&item->csScanningStatus);
    delete model;
    delete item;
  }
  JobReadItem(const JobReadItem&) = delete;
  JobReadItem& operator=(const JobReadItem&) = delete;

  // The host's and the derived parameter.
  void Parameter(const SCANPARAMETER_UNION& p) {
    model->APScanParameter = p;
    model->NewScanParameter = p;
  }
  SCANPARAMETER_UNION& Host() { return model->APScanParameter; }
  SCANPARAMETER_UNION& Derived() { return model->NewScanParameter; }
  // A duplex job (derived ScanMethod 4) whose rear page follows from the rear pipe's bare bytes.
  void Duplex() {
    Derived().ScanMethod = 4;
    Host().ScanMethod = 4;
    item->blDuplex = 1;
  }

  JobPacketWriter Front() { return JobPacketWriter(front.get()); }
  JobPacketWriter Rear() { return JobPacketWriter(rear.get()); }

  std::unique_ptr<CExtPipe> front = MakeTestPipe();
  std::unique_ptr<CExtPipe> rear = MakeTestPipe();
  CScannerManagerScannerItem* item;
  JobReadModel* model;
};
