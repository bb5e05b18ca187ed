// The example host: scans with a driver loaded by file name (a model-family driver, with
// --single the single-model driver, or with --job a multi-device job driver) and writes the pages
// into a folder as PNM or TIFF with a report. Exit status 0 after a whole job (or --help), 1 on a
// failure, 2 for a bad command line or a request the scanner does not take. Every message of its own starts with "scanhost: ".
#include <cstdio>
#include <string>
#include <vector>

#include "DriverExports.h"
#include "HostJobScan.h"
#include "HostScan.h"

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // lines in order with the failures on standard error
  host::HostOptions options;
  std::string error;
  if (!host::ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    fputs(error.c_str(), stderr);
    return 2;
  }
  if (options.help) {
    fputs(host::HostUsage(), stdout);
    return 0;
  }
  if (options.job) {
    host::JobDriverExports job;
    if (!job.Load(options.driver)) {
      fprintf(stderr, "scanhost: cannot load %s: %s\n", options.driver.c_str(), job.error().c_str());
      return 1;
    }
    const host::HostResult result = host::RunJobHostScan(job, options);
    if (!result.ok) {
      fprintf(stderr, "scanhost: %s\n", result.failure.c_str());
      return 1;
    }
    printf("%zu pages written to %s/\n", result.reportLines.size(), options.outDir.c_str());
    return 0;
  }
  host::DriverExports driver;
  host::SingleDriverExports single;
  const bool loaded = options.single ? single.Load(options.driver) : driver.Load(options.driver);
  if (!loaded) {
    fprintf(stderr, "scanhost: cannot load %s: %s\n", options.driver.c_str(),
            (options.single ? single.error() : driver.error()).c_str());
    return 1;
  }
  const host::HostResult result =
      options.single ? host::RunSingleHostScan(single, options) : host::RunHostScan(driver, options);
  if (!result.ok) {
    fprintf(stderr, "scanhost: %s\n", result.failure.c_str());
    if (result.noScanner && options.device.empty())
      fputs(
          "scanhost: is the scanner connected and switched on? Without one, run scanhost against the "
          "scanner simulator (README.md, \"Running scanhost by hand\")\n",
          stderr);
    else if (result.noScanner)
      fputs("scanhost: give --device one of the names listed above, or leave it out for the first scanner\n",
            stderr);
    return result.badRequest ? 2 : 1;
  }
  const size_t pages = result.reportLines.size();
  printf("%zu %s written to %s/\n", pages, pages == 1 ? "page" : "pages", options.outDir.c_str());
  return 0;
}
