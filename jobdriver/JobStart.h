// The job start and job end of a device item: device preparation, the derived parameter sent with
// SET WINDOW, the job's flags, buffers, pipes and stage objects, the worker threads, and the end
// that stops them and frees the job.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ZelkDrvThreadType.h"
#include "engine/PipeMemoryPolicy.h"

struct CScannerManagerScannerItem;

// The job's worker threads, in the order StartJob creates them.
enum JobDriverThread : uint32_t {
  kJobDriverThreadImage,     // ImageProcesingThread
  kJobDriverThreadDeDuplex,  // DeDuplexThread
  kJobDriverThreadIO,        // IOThread
  kJobDriverThreadCount,
};
// The entry of each worker; each gets the item as its argument. A null entry counts as a thread
// that could not be created. Tests put stand-ins here.
extern ZELK_THREAD_ROUTINE gJobDriverThreadEntries[kJobDriverThreadCount];

// Where the job pipes read the free-memory report ("/proc/meminfo" by default); tests install
// their own report.
struct JobMeminfoSource {
  size_t (*read)(void* context, char* buffer, size_t capacity);
  void* context;
};
extern JobMeminfoSource gJobMeminfoSource;
// The memory policy of a pipe owned by the item's job: its divider and hard limit.
PipeMemoryPolicy JobPipeMemoryPolicy(const CScannerManagerScannerItem* item);

// The quantisation-table source of a JPEG job (ZELKJFIFGetQuantTb by default; tests record the
// request or refuse it).
using JobQuantTableSource = int (*)(int32_t quality, int32_t components, int32_t sampling, int32_t width,
                                    int32_t height, uint8_t* tableY, uint8_t* tableC);
extern JobQuantTableSource gJobQuantTableSource;

// Opens a scan job on the item's device; 1 when the job runs (or already ran), 0 with the reason in
// the item's lStatusLong. What it made before a failure stays for EndJob.
int32_t StartJob(CScannerManagerScannerItem* item);
// Stops what still runs of the job and frees it; 1, or 0 when a continuous job's final packet
// carried an error status (then in lStatusLong).
int32_t EndJob(CScannerManagerScannerItem* item);
// Drops what is left of the packet being read (dwReadRemainSize bytes) from the read pipes.
void ReadScanWithdrawBuffer(CScannerManagerScannerItem* item);
// The host's cancel of the job (blCancelFlag), read under csScanningStatus.
bool IsJobCancelled(CScannerManagerScannerItem* item);
