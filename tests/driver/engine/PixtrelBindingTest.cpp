// The image-library binding against stand-in libraries in folders of the build tree: the search
// order, a missing export, a failing InitializeLib (the binding stays until Terminate), the
// decoder call, and the build's own search path.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "CPixtrel.h"
#include "TempDir.h"

namespace {

const std::string kFakes = FAKE_PIXTREL_DIR;

class PixtrelBindingTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("FAKE_PIXTREL_LOG", log.file("calls").c_str(), 1); }
  void TearDown() override { unsetenv("FAKE_PIXTREL_LOG"); }
  std::string Calls() const { return FileExists(log.file("calls")) ? ReadFileText(log.file("calls")) : ""; }
  std::string Folder(const char* name) const { return kFakes + "/" + name + "/"; }
  TempDir log;
  TempDir empty;
};

TEST_F(PixtrelBindingTest, TakesTheFirstFolderThatHoldsTheLibrary) {
  const std::string emptyFolder = empty.slash(), good = Folder("good"), failing = Folder("failing");
  const char* folders[] = {emptyFolder.c_str(), good.c_str(), failing.c_str(), nullptr};
  CPixtrel binding;
  ASSERT_TRUE(binding.InitializeFrom(folders));
  EXPECT_NE(nullptr, binding.hLibrary);
  EXPECT_NE(nullptr, binding.pfnJpegDecoder);
  EXPECT_EQ("good InitializeLib\n", Calls());
  unsigned long size = 42;
  int32_t status = 0;
  uint8_t source = 0;
  uint8_t* output = nullptr;
  EXPECT_EQ(-4005, binding.Vovun_JpegDecoder(&source, &output, nullptr, &size, &status));
  EXPECT_EQ(42, status);
  binding.Terminate();
  EXPECT_EQ("good InitializeLib\ngood JpegDecoder\ngood TerminateLib\n", Calls());
  EXPECT_EQ(nullptr, binding.hLibrary);
  EXPECT_EQ(nullptr, binding.pfnInitializeLib);
  EXPECT_EQ(nullptr, binding.pfnTerminateLib);
  EXPECT_EQ(nullptr, binding.pfnJpegDecoder);
  EXPECT_EQ(-4000, binding.Vovun_JpegDecoder(&source, &output, nullptr, &size, &status));
}

// Without JpegDecoder nothing stays bound and InitializeLib is never called; later folders are
// not tried, since the first library that opens is the one kept.
TEST_F(PixtrelBindingTest, MissingExportBindsNothing) {
  const std::string noDecoder = Folder("nodecoder"), good = Folder("good");
  const char* folders[] = {noDecoder.c_str(), good.c_str(), nullptr};
  CPixtrel binding;
  EXPECT_FALSE(binding.InitializeFrom(folders));
  EXPECT_EQ(nullptr, binding.hLibrary);
  EXPECT_EQ(nullptr, binding.pfnInitializeLib);
  EXPECT_EQ("", Calls());
  // The library was closed again: the process no longer holds it.
  EXPECT_EQ(nullptr, dlopen((noDecoder + "libPixtrel.so.0.0.0").c_str(), RTLD_NOW | RTLD_NOLOAD));
  binding.Terminate();
  EXPECT_EQ("", Calls());
  const std::string emptyFolder = empty.slash();
  const char* none[] = {emptyFolder.c_str(), nullptr};
  EXPECT_FALSE(binding.InitializeFrom(none));
  EXPECT_EQ(nullptr, binding.hLibrary);
}

TEST_F(PixtrelBindingTest, FailedInitializeLibKeepsTheBindingUntilTerminate) {
  const std::string failing = Folder("failing");
  const char* folders[] = {failing.c_str(), nullptr};
  {
    CPixtrel binding;
    EXPECT_FALSE(binding.InitializeFrom(folders));
    EXPECT_NE(nullptr, binding.hLibrary);
    EXPECT_NE(nullptr, binding.pfnTerminateLib);
    EXPECT_EQ("failing InitializeLib\n", Calls());
  }  // the destructor ends the binding
  EXPECT_EQ("failing InitializeLib\nfailing TerminateLib\n", Calls());
}

// The build's search path: the test build's folder first, then the three system folders.
TEST(PixtrelSearchPath, TestFolderThenTheSystemFolders) {
  const std::string expected[] = {std::string(ZELK_PIXTREL_TEST_DIR) + "/", "/usr/lib/sane/",
                                  "/usr/local/lib/sane/", "/usr/lib/i386-linux-gnu/sane/"};
  size_t n = 0;
  for (; kPixtrelSearchPath[n]; ++n) {
    ASSERT_LT(n, 4u);
    EXPECT_EQ(expected[n], kPixtrelSearchPath[n]);
  }
  EXPECT_EQ(4u, n);
}

}  // namespace
