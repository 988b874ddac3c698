// The file tools read only regular files: a named pipe without a writer or a
// device that never ends would hold the call for ever (and the device fill
// the disk with its target).
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "hexlane/hexlane.h"
#include "support/pipe_rescue.h"
#include "tools/tools_fixture.h"

namespace {

using SourceKinds = hxtest::ToolsDir;

TEST_F(SourceKinds, PipesAndDevicesAreRefusedAtOnceAndNoTargetIsMade) {
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  const std::string pipe = Path("pipe");
  const std::string target = Path("target");
  for (const std::string& source : {pipe, std::string("/dev/zero")}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(hxtest::CallWithoutWriter(pipe, [&] { return HX_EncryptFile(source.c_str(), target.c_str()); }),
              HX_ERR_FILE_NOT_OPENED);
    EXPECT_EQ(hxtest::CallWithoutWriter(
                  pipe, [&] { return HX_ConvertFile(source.c_str(), target.c_str(), ';', nullptr, 1, ',', nullptr); }),
              HX_ERR_SOURCE_NOT_OPENED);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

}  // namespace
#endif
