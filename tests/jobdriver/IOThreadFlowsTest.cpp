// The job's I/O thread on the simulator's feeder: the ends of a job, continuous scanning, the duplex
// flows in both pipes, the R2 carry, cancels during a page and while the thread waits for the
// host's next start, and the raw dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "IOThreadFixture.h"
#include "core/ZelkDrvByteOrder.h"
#include "core/ZelkDrvThreadType.h"
#include "core/dbg.h"

namespace {

// A cdb12 sheet side of the small feeder page: 850 bytes by 200 lines.
const uint32_t kSide = 170000;

int CountOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

int PageResults(const std::vector<JobPipePacket>& packets) {
  int n = 0;
  for (const JobPipePacket& p : packets) n += p.header.type == kJobPacketPageResult;
  return n;
}

// The ends of a feeder job: the host's page count (halved for sheets in duplex mode 1) or an empty
// feeder; every page's bytes are the sheet's.
struct JobEndCase {
  const char* name;
  uint32_t jobPages;
  uint16_t method;
  long sheets, scheme;
  int pages;  // page results of the job
  const char* reason;
};

const JobEndCase kJobEndCases[] = {
    {"job pages three of five sheets", 3, 1, 5, -1, 3, "till max scan count"},
    {"no job pages until the feeder is empty", 0, 1, 2, -1, 2, "No paper in ADF"},
    {"duplex mode 1 job pages five end after the third sheet", 5, 4, 5, 1, 3, "till max scan count"},
};

class IoThreadJobEnd : public IoThreadTest, public ::testing::WithParamInterface<JobEndCase> {};

TEST_P(IoThreadJobEnd, PagesAndReason) {
  const JobEndCase& c = GetParam();
  OpenFeeder(Pages(c.jobPages, c.method), c.sheets, c.scheme);
  ScopedDriverLog log{1};
  const std::vector<JobPipePacket> packets = Run();
  EXPECT_EQ(c.pages, PageResults(packets)) << Trace(packets);
  EXPECT_TRUE(log.Has(std::string("IOTHREAD: Do End Job , Reason=") + c.reason));
  const std::vector<PacketBytes> pages = PageBytes(packets);
  ASSERT_EQ(static_cast<size_t>(c.pages), pages.size()) << Trace(packets);
  for (int k = 0; k < c.pages; ++k)
    EXPECT_TRUE(pages[k] == Sheet(k + 1, c.scheme < 0 ? "front" : "stream")) << "page " << k + 1;
  EXPECT_EQ(c.pages, CountOf(ThreadCommands(), "RESERVE 0"));
  EXPECT_EQ(0, usbsim_violations(device));
}

INSTANTIATE_TEST_SUITE_P(Feeder, IoThreadJobEnd, ::testing::ValuesIn(kJobEndCases), NameOf<JobEndCase>);

// Continuous scanning: sheets follow each other in one READ stream. Each end of page gives a MEDIA
// CHECK, type 5 and type 2; the rest of the transfer starts the next page, or is dropped with
// feature 37; features 11 or 20 release and reserve between pages (with both, the job's end keeps
// the unit); the empty feeder ends the job.
struct ContinuousCase {
  const char* name;
  std::vector<Device_Features> features;
  bool streamOfSheets;  // the feeder's sheets follow in one stream
  int reserves, releases;
};

const ContinuousCase kContinuousCases[] = {
    {"one reserve for the stream", {}, true, 1, 1},
    {"feature 37 drops the tail", {37}, true, 1, 1},
    {"feature 11 releases and reserves between pages", {11, 37}, false, 3, 4},
    {"features 11 and 20 keep the unit at the job's end", {11, 20, 37}, false, 3, 3},
};

class IoThreadContinuous : public IoThreadTest, public ::testing::WithParamInterface<ContinuousCase> {};

TEST_P(IoThreadContinuous, PagesOfTheStream) {
  const ContinuousCase& c = GetParam();
  SCANPARAMETER_UNION p = Pages(0);
  p.CtrlMode = 4;
  OpenFeeder(p, 3);
  UseModel(c.features);
  usbsim_set_value(device, "feeder.continuous", c.streamOfSheets ? 1 : 0);
  // Sheets a line short: a sheet's end lies inside a transfer, the next sheet's first bytes after it.
  for (int k = 1; k <= 3; ++k)
    usbsim_set_value(device, ("page." + std::to_string(k) + ".length").c_str(), kSide - 850);
  ScopedDriverLog log{1};
  const std::vector<JobPipePacket> packets = Run();
  const std::vector<std::string> commands = ThreadCommands();
  EXPECT_EQ(c.reserves, CountOf(commands, "RESERVE 0"));
  EXPECT_EQ(c.releases, CountOf(commands, "RELEASE 0")) << ::testing::PrintToString(commands);
  EXPECT_EQ(3, CountOf(commands, "MEDIA"));
  const std::vector<std::string> shorts = Shorts(packets);
  EXPECT_EQ(3, CountOf(shorts, "5"));
  EXPECT_EQ(3, CountOf(shorts, "2")) << Trace(packets);
  EXPECT_EQ("3 end", shorts.back());
  EXPECT_TRUE(log.Has("IOTHREAD: Do End Job , Reason=Continuous scan end job"));
  const std::vector<PacketBytes> pages = PageBytes(packets);
  ASSERT_EQ(3u, pages.size());
  const bool dropped = std::find(c.features.begin(), c.features.end(), 37) != c.features.end();
  for (int k = 0; k < 3; ++k) {
    const PacketBytes sheet = Sheet(k + 1, "front");
    if (!dropped || !c.streamOfSheets || k == 0) {
      EXPECT_TRUE(pages[k] == sheet) << "page " << k + 1 << ": " << pages[k].size() << Trace(packets);
    } else {
      // The sheet's first bytes came with the dropped tail: the page is the rest of the sheet.
      ASSERT_LT(pages[k].size(), sheet.size()) << Trace(packets);
      EXPECT_TRUE(std::equal(pages[k].begin(), pages[k].end(), sheet.end() - pages[k].size()));
    }
  }
  EXPECT_EQ(0, usbsim_violations(device));
}

INSTANTIATE_TEST_SUITE_P(Scan, IoThreadContinuous, ::testing::ValuesIn(kContinuousCases),
                         NameOf<ContinuousCase>);

// Duplex flows on the wire and in both pipes.
class IoThreadDuplex : public IoThreadTest {
 protected:
  // Reads the I/O pipe to the job's end, then `rearBytes` headerless bytes or (with rearBytes < 0)
  // the rear pipe's packets to the job's end; ends the job.
  std::vector<JobPipePacket> RunBoth(long rearBytes, PacketBytes* rear,
                                     std::vector<JobPipePacket>* rearPackets) {
    EXPECT_EQ(1, StartJob(item)) << item->lStatusLong;
    std::vector<JobPipePacket> packets;
    if (item->pIOPipe) packets = ReadJobPacketsToEnd(item->pIOPipe);
    if (rearBytes > 0 && item->pIOPipeRear) {
      rear->resize(static_cast<size_t>(rearBytes));
      EXPECT_TRUE(item->pIOPipeRear->Read(static_cast<uint32_t>(rearBytes), rear->data()));
    } else if (rearBytes < 0 && item->pIOPipeRear) {
      *rearPackets = ReadJobPacketsToEnd(item->pIOPipeRear);
    }
    EndJob(item);
    return packets;
  }
};

// Mode 7: a front and a rear READ of equal size per block; the rear bytes headerless in the rear
// pipe, as many as the front's.
TEST_F(IoThreadDuplex, Mode7FrontAndRearReads) {
  OpenFeeder(Pages(0, 4), 2, 0);
  PacketBytes rear;
  const std::vector<JobPipePacket> packets = RunBoth(2 * kSide, &rear, nullptr);
  const std::vector<PacketBytes> pages = PageBytes(packets);
  ASSERT_EQ(2u, pages.size()) << Trace(packets);
  PacketBytes rearWant = Sheet(1, "rear"), rear2 = Sheet(2, "rear");
  rearWant.insert(rearWant.end(), rear2.begin(), rear2.end());
  EXPECT_TRUE(pages[0] == Sheet(1, "front"));
  EXPECT_TRUE(pages[1] == Sheet(2, "front"));
  EXPECT_TRUE(rear == rearWant);
  // Image READs come in pairs of one size.
  std::vector<uint32_t> sizes;
  for (const SimRecord& r : SimExchanges(device))
    if (r.command[0] == 0xA8 && r.command[3] == 0 && r.command[4] == 0)
      sizes.push_back(GetBE32(r.command.data() + 7));
  ASSERT_EQ(0u, sizes.size() % 2);
  for (size_t i = 0; i < sizes.size(); i += 2) EXPECT_EQ(sizes[i], sizes[i + 1]);
  EXPECT_EQ(0, usbsim_violations(device));
}

// Mode 1: one stream of twice the page size per sheet.
TEST_F(IoThreadDuplex, Mode1DoubleSizeStream) {
  OpenFeeder(Pages(0, 4), 1, 1);
  const std::vector<JobPipePacket> packets = RunBoth(0, nullptr, nullptr);
  const std::vector<PacketBytes> pages = PageBytes(packets);
  ASSERT_EQ(1u, pages.size()) << Trace(packets);
  EXPECT_EQ(2 * kSide, pages[0].size());
  EXPECT_TRUE(pages[0] == Sheet(1, "stream"));
}

// Modes 4 and 5: the front and the rear side are pages of their own; RESERVE UNIT before the front
// only; mode 4 releases after the front side too, mode 5 only after the rear; MEDIA CHECK after
// the rear side.
class IoThreadSidePages : public IoThreadDuplex, public ::testing::WithParamInterface<long> {};

TEST_P(IoThreadSidePages, FrontThenRear) {
  const long mode = GetParam();
  OpenFeeder(Pages(0, 4), 1, mode);
  const std::vector<JobPipePacket> packets = RunBoth(0, nullptr, nullptr);
  const std::vector<PacketBytes> pages = PageBytes(packets);
  ASSERT_EQ(2u, pages.size()) << Trace(packets);
  EXPECT_TRUE(pages[0] == Sheet(1, "front"));
  EXPECT_TRUE(pages[1] == Sheet(1, "rear"));
  std::vector<std::string> c = ThreadCommands();
  c.erase(c.begin(), std::find(c.begin(), c.end(), "RESERVE 0"));
  // Mode 5 reads the rear side right after the front's (four READs in a row).
  const std::vector<std::string> want =
      mode == 4 ? std::vector<std::string>{"RESERVE 0",  "READ 00 x2", "RELEASE 0",
                                           "READ 00 x2", "RELEASE 0",  "MEDIA"}
                : std::vector<std::string>{"RESERVE 0", "READ 00 x4", "RELEASE 0", "MEDIA"};
  EXPECT_EQ(want, c);
  EXPECT_EQ(0, usbsim_violations(device));
}

INSTANTIATE_TEST_SUITE_P(Modes, IoThreadSidePages, ::testing::Values(4L, 5L));

// Mode 6: each side ends with end of file; the front side's packets go to the I/O pipe, the rear
// side's to the rear pipe, each with its image information and end of file; the page's end in both.
TEST_F(IoThreadDuplex, Mode6SidesEndedByEndOfFile) {
  Open(Pages(1, 4));
  std::vector<uint8_t> mode(7, 0);
  mode[4] = 6;
  Item("read.0xB2", mode);
  Rule("READ dt=0 #2: check 0x8022 info=83300");
  Rule("READ dt=0 #4: check 0x8022 info=83300");
  std::vector<JobPipePacket> rearPackets;
  ScopedDriverLog log{1};
  const std::vector<JobPipePacket> packets = RunBoth(-1, nullptr, &rearPackets);
  const std::vector<std::string> side = {"0:86700", "0:83300 last", "5", "1", "2", "3 end"};
  EXPECT_EQ(side, Shorts(packets)) << Trace(packets);
  EXPECT_EQ(side, Shorts(rearPackets)) << Trace(rearPackets);
  EXPECT_TRUE(log.Has("IOThread: Get EOF(F) size=83300"));
  EXPECT_TRUE(log.Has("IOThread: Get EOF(R) size=83300"));
  EXPECT_TRUE(log.Has("IOThread: EOF duplex write data to (Rear) pipe."));
  const std::vector<SimRecord> records = SimExchanges(device);
  EXPECT_EQ(4, std::count_if(records.begin(), records.end(), [](const SimRecord& r) {
              return r.command[0] == 0xA8 && r.command[3] == 0 && r.command[4] == 0;
            }));
}

// The R2 carry (duplex mode 2): the bytes after an end of page inside a transfer are the first
// block of the next page.
TEST_F(IoThreadDuplex, R2CarryStartsTheNextPage) {
  OpenFeeder(Pages(0, 4), 2, 2);
  usbsim_set_value(device, "feeder.r2", 1);
  usbsim_set_value(device, "page.1.length", kSide - 850);  // a sheet one line short
  ScopedDriverLog log{1};
  const std::vector<JobPipePacket> packets = RunBoth(0, nullptr, nullptr);
  EXPECT_TRUE(log.Has("IOThread: R2 EOP Mark=> Shift from")) << Trace(packets);
  EXPECT_TRUE(log.Has("IOThread: R2 EOP Mark=> put last result in first block"));
  // The page's last packet is the whole transfer, its effective size the page's bytes: the
  // effective bytes of each page are the sheet's stream.
  std::vector<PacketBytes> pages(1);
  for (const JobPipePacket& p : packets) {
    if (p.header.type == kJobPacketImage)
      pages.back().insert(pages.back().end(), p.payload.begin(),
                          p.payload.begin() + p.header.dwEffectiveSize);
    else if (p.header.type == kJobPacketEndOfPage)
      pages.emplace_back();
  }
  pages.pop_back();
  ASSERT_EQ(2u, pages.size()) << Trace(packets);
  EXPECT_TRUE(pages[0] == Sheet(1, "stream")) << pages[0].size() << " " << Sheet(1, "stream").size();
  EXPECT_TRUE(pages[1] == Sheet(2, "stream")) << pages[1].size() << " " << Sheet(2, "stream").size();
}

// The host cancels during a page: the page ends after the current READ with a type-0 packet of
// -2010 and the job's end; RELEASE UNIT carries control 1 on a model of feature 61, else 0.
class IoThreadCancel : public IoThreadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IoThreadCancel, DuringAPage) {
  const bool feature61 = GetParam();
  Open(Pages(0));
  if (feature61) UseModel({61});
  ScopedDriverLog log{1};
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  std::vector<JobPipePacket> packets = {ReadJobPacket(item->pIOPipe)};
  EnterZelkCriticalSection(&item->csScanningStatus);
  item->blCancelFlag = 1;
  LeaveZelkCriticalSection(&item->csScanningStatus);
  const std::vector<JobPipePacket> rest = ReadJobPacketsToEnd(item->pIOPipe);
  EndJob(item);
  packets.insert(packets.end(), rest.begin(), rest.end());
  const std::vector<std::string> shorts = Shorts(packets);
  ASSERT_GE(shorts.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"0:0 status=-2010 end", "2", "3 end"}),
            std::vector<std::string>(shorts.end() - 3, shorts.end()))
      << Trace(packets);
  EXPECT_TRUE(log.Has("*User Cancel"));
  EXPECT_TRUE(log.Has("IOTHREAD: Do End Job , Reason=(User/IoError) Cancel"));
  const std::vector<std::string> c = ThreadCommands();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(feature61 ? "RELEASE 1" : "RELEASE 0", c.back());
}

INSTANTIATE_TEST_SUITE_P(Feature61, IoThreadCancel, ::testing::Bool());

// Feature 60 with CtrlMode bit 0: after the first page the thread waits for the host's start; a
// start runs the next page; a cancel while it waits writes one type-3 end packet.
TEST_F(IoThreadTest, WaitsForTheHostsStart) {
  SCANPARAMETER_UNION p = Pages(0);
  p.CtrlMode = 1;
  OpenFeeder(p, 5);
  UseModel({60});
  ScopedDriverLog log{1};
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  auto toPageResult = [&] {
    std::vector<JobPipePacket> page;
    do page.push_back(ReadJobPacket(item->pIOPipe));
    while (page.back().header.type != kJobPacketPageResult);
    return page;
  };
  const std::vector<JobPipePacket> first = toPageResult();
  EXPECT_TRUE(PageBytes(first).at(0) == Sheet(1, "front"));
  SignalIOThreadStartScan(item);
  const std::vector<JobPipePacket> second = toPageResult();
  EXPECT_TRUE(PageBytes(second).at(0) == Sheet(2, "front"));
  EnterZelkCriticalSection(&item->csScanningStatus);
  item->blCancelFlag = 1;
  LeaveZelkCriticalSection(&item->csScanningStatus);
  SignalIOThreadStartScan(item);
  const JobPipePacket end = ReadJobPacket(item->pIOPipe);
  EndJob(item);
  EXPECT_EQ("3 end", Short(end));
  EXPECT_EQ(2, log.Count("IOTHREAD: waiting for StartScan"));
  EXPECT_TRUE(log.Has("IOTHREAD: Do End Job , Reason=(User/IoError) Cancel"));
  EXPECT_EQ(2, CountOf(ThreadCommands(), "RESERVE 0"));
}

// From debug level 3 each page's bytes go to "<serial>-IORawFront<page>.raw" in the save folder,
// renamed "_EOF<n>" at the end of an image file; the serial number reduced to safe characters.
TEST_F(IoThreadTest, RawDumpsOfThePages) {
  Open(Pages(1));
  snprintf(item->DeviceInformation.SerialNumber, sizeof item->DeviceInformation.SerialNumber, "%s", "../S/1");
  Rule("READ dt=0 #2: check 0x8022 info=83300");
  ScopedDriverLog log{3};
  const std::vector<JobPipePacket> packets = Run();
  EXPECT_EQ((std::vector<std::string>{"0:86700", "0:83300 last", "5", "1", "2", "3 end"}), Shorts(packets));
  struct stat st;
  const std::string folder = log.Folder().slash();
  ASSERT_EQ(0, stat((folder + "S1-IORawFront001_EOF001.raw").c_str(), &st)) << folder;
  EXPECT_EQ(static_cast<off_t>(86700 + 83300), st.st_size);
  EXPECT_NE(0, stat((folder + "S1-IORawFront001.raw").c_str(), &st));
}

}  // namespace

namespace {

// A JPEG job exchanges the 132-byte quantisation-table block of type 0x8B: sent with Compression
// 0x84 (the job's tables), else read from the scanner; every type-5 packet of the job carries its
// 128 table bytes.
class IoThreadJpegTables : public IoThreadTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(IoThreadJpegTables, SentOrReadAndInEveryImageInformation) {
  const uint16_t compression = GetParam();
  SCANPARAMETER_UNION p = Pages(2);
  p.ScanMode = 0x6000002;  // JPEG gray
  p.Compression = compression;
  Open(p);
  std::vector<uint8_t> scanner(kIoJpegTableBlockSize);
  for (size_t i = 0; i < scanner.size(); ++i) scanner[i] = static_cast<uint8_t>(i * 7 + 1);
  Item("read.0x8B", scanner);
  Rule("READ dt=0 #2: check 0x8004 info=5000");
  Rule("READ dt=0 #4: check 0x8004 info=7000");
  const std::vector<JobPipePacket> packets = Run();
  std::vector<uint8_t> tables;
  for (const SimRecord& r : SimExchanges(device)) {
    if ((r.command[0] != 0xA8 && r.command[0] != 0xAA) || r.command[4] != 0x8B) continue;
    ASSERT_EQ(compression == 0x84 ? 0xAA : 0xA8, r.command[0]);
    ASSERT_EQ(compression == 0x84 ? kIoJpegTableBlockSize : 0u, r.dataOut.size());
    tables = r.dataOut;
  }
  if (compression == 0x84) {
    ASSERT_EQ(kIoJpegTableBlockSize, tables.size()) << "no SEND 0x8B";
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 0x84}),
              std::vector<uint8_t>(tables.begin(), tables.begin() + 4));
    EXPECT_EQ(0, memcmp(tables.data() + 4, item->bDQT_Y, 64));
    EXPECT_EQ(0, memcmp(tables.data() + 68, item->bDQT_C, 64));
  } else {
    tables = scanner;
  }
  int infos = 0;
  for (const JobPipePacket& q : packets) {
    if (q.header.type != kJobPacketImageInfo) continue;
    ++infos;
    JobImageInfoPayload info;
    ASSERT_EQ(sizeof info, q.payload.size());
    memcpy(&info, q.payload.data(), sizeof info);
    EXPECT_EQ(0, memcmp(info.bDQT_Y, tables.data() + 4, 64));
    EXPECT_EQ(0, memcmp(info.bDQT_C, tables.data() + 68, 64));
  }
  EXPECT_EQ(2, infos) << Trace(packets);
  EXPECT_EQ((std::vector<std::string>{"0:262144", "0:5000 last", "5", "2", "3", "0:262144", "0:7000 last",
                                      "5", "2", "3 end"}),
            Shorts(packets));
}

INSTANTIATE_TEST_SUITE_P(Compression, IoThreadJpegTables, ::testing::Values(uint16_t{0x84}, uint16_t{0}));

}  // namespace
