// The host read thread of a page: it pulls the page out of the job's read pipes block by block,
// assembles a JFIF stream for a JPEG page the device sends as bare JPEG data, and hands each block
// to the host's callback with the status list.
#pragma once

#include <cstdint>

struct CScannerManagerScannerItem;

// The status of an error code of ZELKJFIFWrite: -1, -3 and -8 give -2005, -2, -4 and -7 give -2999,
// -5 and -6 give -2006; any other code gives 0.
int32_t AnalyzeZELKJFIFWriterErr(int code);

// The thread body; the argument is the device item. ZELKStartScan starts one per page.
void* APReadThread(void* item);
