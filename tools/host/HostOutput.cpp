// The files of one host run: the output folder, the page files and report.txt.
#include "HostOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

constexpr size_t kMaxReportBytes = 1u << 20;  // an earlier report read for its page files

}  // namespace

std::string SystemReason() { return strerror(errno); }

void HostOutput::Report(const std::string& line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
  result_.reportLines.push_back(line);
}

// Creates the folder when it is missing, then clears what an earlier run left in it; false with
// the reason in outDirError_.
bool HostOutput::EnsureOutDir() {
  if (outDirReady_) return true;
  if (!outDirError_.empty()) return false;
  if (mkdir(o_.outDir.c_str(), 0755) != 0) {
    const int why = errno;
    struct stat st;
    const bool isFolder = why == EEXIST && stat(o_.outDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!isFolder) {
      errno = why == EEXIST ? ENOTDIR : why;  // a file of that name is in the way
      outDirError_ = "cannot create the folder " + o_.outDir + ": " + SystemReason();
      return false;
    }
  }
  RemoveEarlierPages();
  return outDirReady_ = true;
}

// The page files that an earlier run listed in the folder's report.txt go, so that the folder
// holds this run's pages only; nothing else in the folder is touched.
void HostOutput::RemoveEarlierPages() {
  const std::string report = o_.outDir + "/report.txt";
  uint32_t removed = 0;
  for (const std::string& name : ListedPageFiles(ReadFileHead(report, kMaxReportBytes))) {
    if (unlink((o_.outDir + "/" + name).c_str()) == 0)
      ++removed;
    else if (errno != ENOENT)
      fprintf(stderr, "scanhost: cannot remove %s/%s: %s\n", o_.outDir.c_str(), name.c_str(),
              SystemReason().c_str());
  }
  if (removed)
    printf("removed %u page %s of an earlier run, as listed in %s\n", removed,
           removed == 1 ? "file" : "files", report.c_str());
}

bool HostOutput::SavePage(uint32_t number, Side side, std::vector<uint8_t>* data,
                          const DriverStatus& status) {
  PageImage page;
  page.width = o_.resolution * uint32_t{o_.widthInch300} / 300 / 8 * 8;
  page.bits = o_.bits;
  page.dpiX = page.dpiY = o_.resolution;
  const uint32_t rowBytes = page.RowBytes();
  page.height = rowBytes ? static_cast<uint32_t>(data->size() / rowBytes) : 0;
  const uint64_t bytes = data->size();
  page.data = std::move(*data);
  const std::string name = PageFileName(number, side, page.bits, o_.format);
  const std::vector<uint8_t> file = o_.format == FileFormat::kTiff ? EncodeTiff(page) : EncodePnm(page);
  if (file.empty())
    return result_.failure = "cannot encode page " + std::to_string(number) + " as " + name, false;
  if (!EnsureOutDir()) return result_.failure = outDirError_, false;
  if (!WriteFileBytes(o_.outDir + "/" + name, file))
    return result_.failure = "cannot write " + o_.outDir + "/" + name + ": " + SystemReason(), false;
  Report(PageReportLine(number, side, page, bytes, status, name));
  return true;
}

bool HostOutput::WriteReport(const std::string& deviceLine) {
  std::string text = deviceLine.empty() ? "" : deviceLine + "\n";
  for (const std::string& line : result_.reportLines) text += line + "\n";
  if (!result_.failure.empty()) text += "failed: " + result_.failure + "\n";
  std::string why;
  if (!EnsureOutDir())
    why = outDirError_;
  else if (!WriteFileBytes(o_.outDir + "/report.txt", std::vector<uint8_t>(text.begin(), text.end())))
    why = "cannot write " + o_.outDir + "/report.txt: " + SystemReason();
  else
    return true;
  if (result_.failure.empty())
    result_.failure = why;
  else if (result_.failure != why)
    result_.failure += "; " + why;
  return false;
}

}  // namespace host
