// The page start and page end of a job on a device item: the read state prepared for each page,
// and the page's end taken out of the read pipes with its result, deciding whether the job goes on.
#pragma once

#include <cstdint>

struct CScannerManagerScannerItem;

// Prepares the read state for the next page (a rear page served from memory reads the rear pipe);
// from debug level 3 names the page's raw dump files and deletes the old ones. Returns 1.
int32_t StartPage(CScannerManagerScannerItem* item);

// Ends the page the host read: drops what it left in the read pipes, waits for the page-result
// packet and takes over its status, hands a duplex front page's multi-feed on to its rear page and
// clears blAPJobWorking when the job ends. 1, or 0 when the page ended with an error status (then
// in the item's lStatusLong).
int32_t EndPage(CScannerManagerScannerItem* item);
