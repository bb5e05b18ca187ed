// The page control of a device item's job that the job exports share: the host's cancel, the end
// of a page with the join of its read thread, the page image information, and which thread is
// a page's read thread.
#pragma once

#include <cstdint>

struct CScannerManagerScannerItem;

// The host's mode of a page's image-mode bit: 0x1 gives 0, 0x2 gives 1, 0x4 gives 5, 0x8 to 0x20
// give 2 and 0x40 to 0x200 give 4; any other value gives 0 with false in `known`.
uint32_t HostModeOfImageModeBit(uint32_t bit, bool* known);
// Fills the item's APImageInformation from its ImageInformation (version 200, 64 bytes).
void FillAPImageInformation(CScannerManagerScannerItem* item);

// The cancel of ZELKStopScan(..., 1): sets blCancelFlag once a page was started, and wakes an I/O
// thread that waits for the host's next page (CtrlMode bit 0 with feature 60). Any thread may call it.
void CancelScan(CScannerManagerScannerItem* item);
// The end of page of ZELKStopScan(..., 0): joins the page's read thread, ends the page and, when
// that ended the job, the job. 0, or the item's status (error, else message) of a failed end.
// Refused with -2001 on the page's own read thread, which it would have to join.
int32_t StopScanEndOfPage(CScannerManagerScannerItem* item);

// Marks the calling thread as the read thread of `item` for the rest of its life.
void MarkAPReadThread(CScannerManagerScannerItem* item);
// True on the read thread of `item`.
bool OnAPReadThreadOf(const CScannerManagerScannerItem* item);
