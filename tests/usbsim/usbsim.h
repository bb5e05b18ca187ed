/* Control API of the scanner simulator that stands in for libusb 0.1 in tests and demos. */
#ifndef USBSIM_H
#define USBSIM_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Devices are virtual scanners on one virtual bus. usb_find_busses and usb_find_devices rebuild
 * libusb's bus list from the attached devices; usb_get_busses returns the list built last, so a
 * device attached after a caller's scan stays unseen until the caller scans again.
 *
 * Handles are small positive numbers; functions return 0 (or a count) on success and -1 on
 * failure, with the reason in usbsim_error().
 */

/* Endpoint mask of usbsim_set_endpoints: interface 0, alternate setting 0. */
enum {
  USBSIM_EP_BULK_IN = 1,      /* address 0x81 */
  USBSIM_EP_BULK_OUT = 2,     /* address 0x02 */
  USBSIM_EP_INTERRUPT_IN = 4, /* address 0x83 */
  USBSIM_EP_ALL = 7
};

/* Kinds of transcript records. */
enum {
  USBSIM_REC_EXCHANGE = 0,      /* one command with its data and status phases */
  USBSIM_REC_OPEN = 1,          /* usb_open */
  USBSIM_REC_RESET = 2,         /* usb_reset */
  USBSIM_REC_SET_CONFIGURATION, /* usb_set_configuration; argument = the value asked */
  USBSIM_REC_CLAIM,             /* usb_claim_interface; argument = the interface */
  USBSIM_REC_RELEASE,           /* usb_release_interface; argument = the interface */
  USBSIM_REC_CLOSE              /* usb_close */
};

/* One transcript record. Pointers stay valid until usbsim_log_clear or usbsim_reset. */
struct usbsim_exchange {
  int kind;                  /* USBSIM_REC_... */
  const char* personality;   /* "scsi10" or "cdb12" */
  unsigned char command[16]; /* the command block as received */
  int command_length;
  const unsigned char* data_out; /* data the host sent in the data-out phase */
  int data_out_length;
  int data_in_length;      /* bytes the device delivered in the data-in phase */
  unsigned char status[4]; /* the status the device answered */
  int status_length;       /* 0 while the status phase has not been reached */
  int result;              /* 0, or the libusb error that ended the exchange or call */
  int argument;            /* configuration value or interface number of a call */
  /* The control transfer that carried the command block ("cdb12"); -1 when it came on bulk-out. */
  int request_type;
  int request;
  int value;
  int index;
};

/* Removes every device and forgets the bus list (callers must scan again). The devices removed stay
 * allocated, dead, so that handles and bus records a caller still holds never dangle. */
void usbsim_reset(void);
/* Frees the devices usbsim_reset removed. Only for a caller that holds none of their handles or
 * bus records any more (a driver terminated), such as a fuzz loop that resets for every input.
 * When no device is left, handles start from 1 again. */
void usbsim_purge(void);

/*
 * Adds an attached device. A vendor or product id of 0 takes the default: the vendor id and
 * the product id of the first row of the build table. Personalities:
 *   "scsi10"  10-byte command blocks on bulk-out, the data phase, a 1-byte status on bulk-in; a new
 *             device has a 165-byte INQUIRY record and a 128-byte NVM; 32-byte sense
 *   "cdb12"   the job driver's protocol: a 12-byte block by usb_control_msg (request type 0x40,
 *             request 4, value 0, index 0, length 12; anything else is a violation, answered with
 *             an error), one bulk data phase of exactly the block's length (INQUIRY byte 10, 0
 *             meaning 256; REQUEST SENSE 44; MEDIA CHECK byte 10, out when byte 9 is 2; SET WINDOW
 *             bytes 8-10 out; READ and SEND bytes 7-10), and a 3-byte status on bulk-in: the id of
 *             command bytes 1-2, then the code. The data of INQUIRY, REQUEST SENSE, MEDIA CHECK and
 *             of READ types other than 0x00, 0x9A, 0x9B and 0x42 begin with that id (it replaces
 *             the item's first two bytes). A new device has a 160-byte version-2 INQUIRY record
 *             (byte 2 = 2, its length in bytes 3-4, text offsets in bytes 8-15: "USBSIM", "VIRTUAL
 *             SCANNER", "1.00", an empty serial number) and no NVM. INQUIRY answers "inquiry" (byte 4
 *             the unit), REQUEST SENSE the 44-byte sense (response code byte 4, key 5, ASC/ASCQ 7-8,
 *             the information field as the end-of-page size in 9-12, width, height and size in
 *             19-30, then dri, bpl and mode of the rule's sense in 31-32, 33-36, 37-40), MEDIA
 *             CHECK 5 bytes with "paper" in byte 4, READ the image script (type 0), "list.0xDT"
 *             and "read.0xDDDD" by its 16-bit type (READ 0xB2: duplex mode in byte 4, the
 *             de-interleave unit in 5-6; without that item, "feeder.duplex" and "feeder.unit" in
 *             lines of the last window, see "feeder.unit"); SEND, RESERVE/RELEASE UNIT (unit byte
 *             11, matched as lun), SET WINDOW and RESET are recorded. SET WINDOW must carry the block's id, version 2 and
 *             96 bytes (kept as "window", "window.decoded" in this protocol's form), SEND 0x98 100
 *             and 68 in bytes 2-3; anything else is a check condition (5/0x26). The host image: see
 *             the image processor below. A REQUEST
 *             SENSE that a rule gives a sense ("REQUEST_SENSE: sense key=3 asc=0x80 ascq=0x01")
 *             answers that sense when no check condition is pending. The NVM block is the item
 *             "read.0x69" (device form: id, version 1 or 2, size in byte 3 or bytes 3-4, then the
 *             block, 132 or 262 bytes, big-endian): READ 0x69 answers its first bytes (the 5-byte
 *             head, then the block); SEND 0x85 of 134 or 264 bytes (head, qualifier, the block's
 *             body) makes it a version-1 or version-2 block with that body, unless
 *             "nvm.ignore_writes" holds it; READ and SEND of types 0x100 to 0x10B (tag t at
 *             0x100 + t - 1) move one field after a 4-byte head (zeros where the block has none).
 *             The device services: SEND 0x93, 0x8C, 0xE0, 0xE1 and 0xE2 must carry their head (two
 *             zero bytes, version 1, the length: 20, 8 x byte 8 + 9 with bytes 3-6 zero, 20, 6,
 *             265 in bytes 3-4), else they answer the illegal-request sense (key 5, 0x2600).
 *             The host-image processor: SEND 0x9A takes a 36-byte block (0, 0, 100, 36, then the
 *             image-mode bit, width and height big-endian; another head: 0x2600) and the SEND 0x00
 *             right after it the image's bytes (without a block before it: 0x2C00), kept as
 *             "hostimage.info" and "hostimage.image". RESERVE UNIT(3) processes the image (no
 *             image held: 0x2C00): each byte b becomes 255 - b. The image READs then answer the
 *             processed bytes; the READ that reaches their end answers zeros after them with the
 *             end-of-page sense (0x8004, the valid count as the end-of-page size, the width,
 *             height and size of the processed page, bytes per line = size / height, and the
 *             block's mode bit as the scan mode), which ends the read-back. From then on READ
 *             0x43 answers 36 bytes: the id, width (4-7), height (8-11), size (12-15), restart
 *             interval 0 (16-17), bytes per line (18-21), mode bit (22-25).
 */
int usbsim_add(int vendor_id, int product_id, const char* personality);
int usbsim_attach(int handle, int on);
/* Puts a device back to its state when added (its ids and personality stay; the personality's
 * defaults, no other items, values, rules, feeder, transcript or violations), while the handles
 * open on it stay open and claimed: a fuzz loop whose driver keeps its scanner open until it is
 * unloaded starts every input on a new scanner. */
int usbsim_renew(int handle);
/* Which endpoints interface 0 offers (USBSIM_EP_... bits). */
int usbsim_set_endpoints(int handle, int mask);

/*
 * Byte items:
 *   "inquiry", "inquiry.lunN"   INQUIRY record of logical unit 0 or N (165 bytes)
 *   "nvm", "oem"                READ data of type 0x69 qualifier 0x0A0D, and qualifier 0xF0
 *   "read.0xDT", "read.0xDT.0xQQQQ"  READ data of a type (any qualifier) or of one qualifier
 *                               ("cdb12": "read.0xDDDD", a 16-bit type)
 *   "window"                    the last SET WINDOW data
 *   "window.decoded"            the last SET WINDOW as text (get only); "cdb12": "xres=X yres=Y
 *                               left=L top=T width=W length=H pixels=P bytesperline=B lines=N
 *                               mode=0xM method=S" (area in 1/300 inch); else "background=B feeder=F
 *                               lines=N width=W bytesperline=P left=L pages=G" (width and left
 *                               in 1/1200 inch; background is option byte 63 bit 6)
 *   "calibration.format"        the calibration format READ 0x60 answers: 32 bytes (W, bytes
 *                               per sample, L, state, flags, three unused, three targets); "cdb12":
 *                               its 36-byte form, the same fields after the id and two unused bytes
 *   "calibration.columns"       16-bit little-endian values, one per sample position, from which
 *                               READ 0x61 (gray rows of width samples) and 0x62 (lines / 3 rows of
 *                               the RGB of each pixel) are generated to match the format: 1-byte
 *                               samples carry the high byte, 2-byte samples are little-endian
 *                               ("cdb12": behind a 5-byte head with the id)
 *   "calibration.outliers"      records of row, position and value (16-bit little-endian each)
 *                               that replace single samples of the generated rows
 *   "hostimage.info", "hostimage.image"  the host image's block (SEND 0x9A) and bytes (SEND 0x00)
 *                               that RESERVE UNIT(3) processes ("cdb12")
 *   "background.front", "background.rear"  the background of each side, repeated to the length
 *                               asked, for READ 0x9B and for the image READs after a SET WINDOW
 *                               that asks for a background scan (rear defaults to front)
 *   "string.N"                  string descriptor N (usb_get_string_simple); the device descriptor
 *                               names 1 the manufacturer, 2 the product, 3 the serial number
 *   "list.0xDT"                 READ data of type DT taken in turn: each READ takes the next bytes
 *                               (zero-padded), and once it is used up the "read" items answer
 *   "paper.image"               a binary PNM file (P4, P5 or P6, maxval 255): the picture printed
 *                               on every sheet side, from the paper's top left corner at
 *                               "paper.image_dpi"; the paper is the image's size unless set
 *   "page.K.front", "page.K.rear"  (get only) the bytes of side 0 or 1 of sheet K as the feeder
 *                               sends them at the current window (the pattern of SimPagePattern.h,
 *                               the side scanned from its paper, or the JPEG stream)
 *   "page.K.stream"             (get only) sheet K as its READs deliver it in the current duplex
 *                               mode: the interleaved stream in modes 1 to 3, front then rear in
 *                               modes 4 and 5, else the front
 * usbsim_get_bytes copies up to `capacity` bytes and returns the item's full length.
 */
int usbsim_set_bytes(int handle, const char* item, const void* data, int length);
int usbsim_get_bytes(int handle, const char* item, void* buffer, int capacity);

/*
 * Number items:
 *   "lamp"                   lamp state that READ 0xA0 answers (1 ready)
 *   "lamp.warmup_reads"      READs of 0xA0 that answer 2 after SEND 0xA0 with 1
 *   "calibration.busy_polls" READs of 0x6D that answer busy after SEND 0x60
 *   "nvm.ignore_writes"      NVM SENDs (0x85) that succeed but leave the NVM unchanged
 *   "chunk"                  bulk reads deliver at most this many bytes (0: no limit)
 *   "paper"                  MEDIA CHECK bit 0
 *   "config.value"           bConfigurationValue of configuration 0
 *   "background.layout"      0 every background READ answers the front; 1 front and rear in
 *                            turn (from START SCAN on, front first); 2 both sides interleaved;
 *                            3 both sides in one READ, front then rear, each half of it
 *   "background.unit"        bytes of one side's unit in layout 2
 *
 * The feeder (once "feeder.pages" is set, START SCAN, MEDIA CHECK and the image READs of data
 * type 0 without an image script use it; each sheet side is "page.K.length" bytes, by default
 * the last SET WINDOW's lines x bytes per line, of a pattern per sheet and side).
 *
 * Simulated paper: a SET WINDOW with both resolutions (as a driver sends) is scanned from paper.
 * Each sheet is paper of a size ("feeder.paper_width"/"feeder.paper_length", per sheet
 * "page.K.paper_width"/"page.K.paper_length", 1/1200 inch; default A4, or the image's size) holding
 * a picture (the demo page, the test chart, the image of "paper.image", or the byte pattern); each
 * side is rendered at the window's resolutions and area (its pixels beyond the paper white) in the
 * window's form (line art, halftone, gray 4, 8 or 16, colour 24 or 48, or a JPEG stream when byte
 * 32 asks for JPEG); a side has the window's lines for one side (half the count of a duplex window
 * that counts both), at most those the paper holds below the window's top. The window's source
 * decides the sides: duplex (byte 57 bit 4) both in the feeder's duplex scheme, rear only (bit 3)
 * the rear, a simplex feeder window the front; a flatbed window (byte 42 bit 7 clear) scans the
 * flatbed's sheet (the first sheet's picture) at START SCAN without taking a sheet from the
 * feeder. A window for a source the scanner lacks (a flatbed its INQUIRY byte 62 does not name, a
 * duplex or rear-side request without "feeder.duplex") is answered with the illegal-request sense
 * (key 5, 0x2600) and the old window stays. READ 0x8B answers the quantisation tables of the
 * scanner's JPEG pages: those the driver sent (SEND 0x8B) for a compression argument (window byte
 * 65) of 128 to 131, else T.81 Annex K scaled to the argument's quality (0 counts as 75; quality 75
 * with "feeder.jpeg").
 *   "feeder.pages"           loads N sheets (and resets the feeder); START SCAN takes one (none
 *                            left: check condition 0x8003), MEDIA CHECK bit 0 is set while sheets
 *                            remain (in a stream of pages also while the sheet under scan has data)
 *   "feeder.duplex"          -1 simplex (default); 0 a front READ and a rear READ in turn, each
 *                            with its own end of page; 1 to 3 both sides interleaved in one stream
 *                            (steps of one unit of each side; a short last step of r bytes a side
 *                            puts the rear r bytes right after the front ones in modes 1 and 2, one
 *                            unit after the step's start in mode 3, where the valid count of the
 *                            READ that ends the page leaves out the unit - r filler bytes before
 *                            them); 4 and 5 the front page, then the rear page (no START SCAN
 *                            between them)
 *   "feeder.unit"            interleave unit of modes 1 to 3 in bytes (default: bytes per
 *                            line); cdb12's READ 0xB2 states it in lines of the window, as the
 *                            job driver's models count it: a unit that is not a whole number of
 *                            lines is stated rounded down (one line at least), so a job driver
 *                            then de-interleaves in another unit than the feeder sends (a
 *                            scanner that cannot say its unit)
 *   "feeder.swap"            1: the rear unit comes first in modes 1 to 3
 *   "feeder.continuous"      1: sheets follow each other under one START SCAN; the READ that
 *                            reaches a sheet's end reports it (0x8004, info = its bytes of the
 *                            ending sheet) and carries the next sheet's first bytes after them
 *   "feeder.r2"              1: the R2 end-of-page style of page scan: the READ that ends a sheet
 *                            before its last byte carries the next sheet's first bytes after the
 *                            valid ones (simplex and modes 1 to 3); that sheet counts as paper in
 *                            MEDIA CHECK and the next START SCAN goes on with it
 *   "feeder.multiple_eop"    0x0C (or 0x0B): sheets follow each other as in continuous scan, and a
 *                            READ holding sheet ends before its last byte answers check condition
 *                            0x800C (0x800B) with the list for READ 0x42: the block offset of
 *                            each such end (0x800B: each twice), 0xFF008005 before the end of a
 *                            sheet with "page.K.multifeed", then 0; an end at the block's last
 *                            byte is not listed
 *   "feeder.jpeg"            1 gray, 3 colour: each side is a JPEG stream (libjpeg-turbo, quality
 *                            75, whatever the window asks) of width bytes per line / components and
 *                            the side's lines, as for a window that asks for JPEG; its end of page
 *                            carries width, height and size in sense bytes 22 to 31; with
 *                            "feeder.demo" also set, each stream holds the side's demo page
 *   "feeder.demo"            1: each side is a demo page (tests/support/SyntheticPage.h: page number,
 *                            colour bars, text-like blocks), numbered 1, 2, ... by sheet and side:
 *                            on paper, drawn at 300 dpi over the sheet; for a window without
 *                            resolutions, at the window's width and the side's whole lines
 *                            ("page.K.length" wins over the window's), colour or gray at 8 bits,
 *                            or line art (1 = black), other forms keeping the pattern
 *   "feeder.keep_pages"      1: drawn demo sides are kept and serve later sheets that show the
 *                            same page number at the same window (set it before "feeder.pages"),
 *                            so that a long run draws each page once; on paper, every drawn
 *                            picture is kept
 *   "feeder.chart"           1: each side's paper holds a test chart (tests/support/PaperPicture.h:
 *                            squares of 1/4 inch, each its own colour, from a seed per page)
 *   "feeder.paper_width", "feeder.paper_length"  the sheets' paper in 1/1200 inch (default A4)
 *   "feeder.byte_stream"     1: windows are not scanned from paper; each side is the byte stream of
 *                            the window's bytes per line and lines, as for a window without
 *                            resolutions (the single-model scanner's scenarios)
 *   "paper.image_dpi"        the resolution of "paper.image" (default 300)
 *   "feeder.rear_offset"     1/1200 inch into the rear side's lines at which its paper begins (a
 *                            rear sensor that sees the sheet later)
 *   "sensor.line_lag"        0xRRGGBB: the lines by which the red, green and blue channel show the
 *                            paper above the line (a colour sensor whose rows lie apart)
 *   "sensor.sections"        3: gray 8 and colour 24 lines are sent as a sensor of three sections of
 *                            860 pixels (1720 at 600 dpi) interleaved pixel by pixel; 4: as a sensor
 *                            of four sections interleaved pixel by pixel in one plane per colour,
 *                            its full width, section order and unused pixels from INQUIRY bytes 98
 *                            to 119 (default order 3, 0, 1, 2 with 24, 24, 42, 24 unused pixels at
 *                            the right ends, twice that at 600 dpi)
 *   "sensor.reverse_flatbed", "sensor.reverse_front", "sensor.reverse_rear"  1: that source's
 *                            sensor reads the line mirrored
 *   "page.K.paper_width", "page.K.paper_length"  the paper of sheet K (1/1200 inch)
 *   "page.K.length"          bytes of each side of sheet K: a short page (or a longer one)
 *   "page.K.multifeed"       1: a multi-feed marker before sheet K's end in the 0x42 list
 *   "page.K.damage"          in JPEG pages: N > 0 overwrites 32 bytes of each side's stream of
 *                            sheet K from offset N on with 0xFF (short of the end marker)
 *   "page.K.skew_angle"      what READ 0xAD qualifier 4 answers after sheet K (default K; big-
 *                            endian 16 bits), unless a "read.0xAD" item is set
 * A READ that asks beyond the end of a side answers the full length (zero-padded) with check
 * condition 0x8004 and the valid count in the sense information field (bytes 3 to 6).
 */
int usbsim_set_value(int handle, const char* item, long value);

/*
 * One rule line, in the scenario syntax:
 *   [on] COMMAND [dt=N] [q=N] [lun=N] [#K]: OUTCOME...
 *       COMMAND: TEST_UNIT_READY, REQUEST_SENSE, MEDIA_CHECK, INQUIRY, RESERVE_UNIT,
 *       RELEASE_UNIT, START_SCAN, SET_WINDOW, READ, SEND, OBJECT_POSITION or an opcode 0xNN
 *       ("cdb12": REQUEST_SENSE, MEDIA_CHECK, INQUIRY, RESERVE_UNIT, RELEASE_UNIT, SET_WINDOW,
 *       READ, SEND, RESET, each mapped to its own opcode; dt=N the 16-bit type), or any: every
 *       command block of any opcode, REQUEST SENSE included ("any #K: ..." is the K-th exchange
 *       of the device, counted from when the rule is added, as the transcript numbers them);
 *       #K matches only the K-th matching command (counting from 1), else every one.
 *       OUTCOME: status N | sense [code=N] [key=N] [asc=N] [ascq=N] [info=N] [width=N]
 *       [height=N] [size=N] [dri=N] [bpl=N] [mode=N] | check 0xAAQQ [sense fields] | data N
 *       | fail command|data|status ERR | chunk K | empty N | detach | id data|status N
 *       (status N: any code in the status byte; id: "cdb12" data or status begin with id N in
 *       place of the block's)
 *       (empty N: the first N reads of the data phase deliver 0 bytes; check: status 2 with that
 *       ASC and ASCQ, data still delivered, e.g. "READ dt=0 #3: check 0x8015" a multi-feed, 0x8005
 *       multi-feed, 0x801C skew, and at RELEASE_UNIT or MEDIA_CHECK alike; "READ dt=0 #2: status 2
 *       sense key=11" a hardware cancel; detach: the device leaves the bus and this command and
 *       every later call fail with -ENODEV, until usbsim_attach(handle, 1))
 *   [on] usb_open|usb_set_configuration|usb_claim_interface [#K]: fail [ERR]
 *       ERR: EPIPE, ETIMEDOUT, ENODEV, EIO, EBUSY or EINVAL
 *   image LENGTH [fill=N|fill=ramp] [repeat=N] [sense ...]
 *       one block of the image-data script that READ of data type 0 plays in order
 */
int usbsim_rule(int handle, const char* text);

int usbsim_exchange_count(int handle);
int usbsim_exchange_get(int handle, int index, struct usbsim_exchange* record);
/* Clears the transcript and the violation count. */
void usbsim_log_clear(int handle);
/* Protocol violations seen so far: a command block while a data or status phase is pending,
 * a data phase of another length than the block gives, a read with nothing pending. */
int usbsim_violations(int handle);

/* Loads a scenario file (the first usb_init loads the one named by USBSIM_SCENARIO).
 * Returns the number of devices added, or -1; errors go to standard error with file and line,
 * and every usb_open fails from then on. */
int usbsim_load(const char* path);
/* The reason of the last failure, or "". */
const char* usbsim_error(void);

#ifdef __cplusplus
}
#endif

#endif /* USBSIM_H */
