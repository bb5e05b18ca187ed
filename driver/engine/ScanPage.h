// Page start and end of a running job on the host's thread, and what the page end forwards from a
// duplex sheet's front page to its rear page.
#pragma once

#include <cstdint>

struct PipePacketHeader;

extern uint8_t blStopScanForwardDuplexCode;     // a front-page condition is reported on the rear page
extern uint8_t blStopScanForwardDuplexMessage;  // as a message (else as an error status)
extern uint32_t dwStopScanForwardDupelxCode;
extern uint32_t dwStopScanForwardDuplexCodeLong;

// blCancelFlag read under csScanningStatus (when the driver's locks exist).
bool SampleCancelFlag();
// Sets dwAPEndingPage under csScanningStatus.
void PublishEndingPage(uint32_t page);

// Reads packets from pReadPipe until a page-status packet (with blEndOfJob when `untilEndOfJob`),
// dropping payloads (and the rear bytes of image packets in pReadPipeRear when `rearToo`) and
// counting pages off at each end of page. The page-status header is left in `last`.
void DrainToPageStatus(bool untilEndOfJob, bool rearToo, PipePacketHeader* last);
