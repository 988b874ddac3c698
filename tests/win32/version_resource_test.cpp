// hexlane.dll's version resource, read as Windows reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "hexlane/version.h"

namespace {

std::string StringValue(std::vector<char>& info, const char* name) {
  char* text = nullptr;
  UINT len = 0;
  // The block is named by language and code page in hex: 0409 is US English, 04B0 is 1200,
  // Unicode.
  const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &len)) return "<none>";
  // For strings len counts the ending zero: "1.2.3" has len 6 and gives 5 characters.
  return std::string(text, len > 0 ? len - 1 : 0);
}

TEST(DllVersionResource, CarriesTheProjectVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(HEXLANE_SHARED_LIB, &ignored);
  ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(HEXLANE_SHARED_LIB, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
  // MAKELONG takes the low word first. Version 1.2.3 gives ms 0x00010002 and ls 0x00030000, which
  // reads as 1.2.3.0.
  const DWORD ms = MAKELONG(HEXLANE_VERSION_MINOR, HEXLANE_VERSION_MAJOR);
  const DWORD ls = MAKELONG(0, HEXLANE_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  const std::string version = std::to_string(HEXLANE_VERSION_MAJOR) + "." + std::to_string(HEXLANE_VERSION_MINOR) +
                              "." + std::to_string(HEXLANE_VERSION_PATCH);
  EXPECT_EQ(StringValue(info, "FileVersion"), version);
  EXPECT_EQ(StringValue(info, "ProductVersion"), version);
  EXPECT_EQ(StringValue(info, "OriginalFilename"), "hexlane.dll");
  EXPECT_NE(StringValue(info, "CompanyName"), "<none>");
}

}  // namespace
