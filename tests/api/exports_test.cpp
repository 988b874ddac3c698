// The export table, the version script made from it, and what the built
// library really exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the export table twice: against a fixed list of ordinals and names, and against the
// symbols that the built library defines. TableEntries expands the table's include file into
// ordinal and name pairs, with the extra rows only on request, and each test starts from its
// result. Outside Windows, RunCommand hands the output of nm to the last test, which reduces it to
// a set of names and compares that with the whole table.
std::vector<std::pair<int, std::string>> TableEntries(bool extras) {
  std::vector<std::pair<int, std::string>> v;
// Each table row becomes one emplace_back on v, with #name turning the identifier into a string.
// The include sits inside the function body, so both macros must exist before it, and they are
// undefined after it so that nothing later picks them up.
#define HX_ENTRY(ord, name) v.emplace_back(ord, #name);
#define HX_EXTRA(ord, name) \
  if (extras) v.emplace_back(ord, #name);
#include "src/api/export_table.inc"
#undef HX_ENTRY
#undef HX_EXTRA
  return v;
}

TEST(ExportTable, ListsThe39ExportsWithTheirOrdinals) {
  const std::map<int, std::string> expected = {
      {101, "HX_OpenPort"},          {102, "HX_ClosePort"},       {103, "HX_CloseAllPort"},
      {104, "HX_GetErrorCode"},      {105, "HX_EnumUSB"},         {106, "HX_GetUSBNameMaxLen"},
      {107, "HX_GetUSBName"},        {108, "HX_SetCommincLevel"}, {201, "HX_GetDiskSize"},
      {202, "HX_DirDisk"},           {203, "HX_FormatDisk"},      {204, "HX_CreateFolder"},
      {205, "HX_DeleteFolder"},      {206, "HX_RenameFile"},      {207, "HX_DeleteFile"},
      {208, "HX_UploadFile"},        {209, "HX_DownloadFile"},    {301, "HX_GetPDTProtocolVer"},
      {302, "HX_GetPDTInformation"}, {303, "HX_SetPDTTime"},      {304, "HX_SetAgentID"},
      {305, "HX_SetServiceID"},      {306, "HX_GetServiceID"},    {307, "HX_SendMessage"},
      {308, "HX_UpgradeFW"},         {309, "HX_SendScanHID"},     {401, "HX_MakeTrans"},
      {501, "HX_DownloadMultiFile"}, {502, "HX_EncryptFile"},     {503, "HX_DownloadEncryptFile"},
      {504, "HX_ConvertFile"},       {505, "HX_MSGRegister"},     {506, "HX_MSGUnRegister"},
      {507, "HX_MSGGetData"},        {508, "HX_MSGGetDataEx"},    {601, "HX_DBSetFilesList"},
      {602, "HX_DBSetPackageList"},  {603, "HX_DBSetDeployList"}, {604, "HX_DBSetDeployAbort"},
  };
  const auto entries = TableEntries(false);
  // The count is checked on the vector because the map below keeps one row for each ordinal. With
  // a repeated ordinal the vector would hold 40 rows while the map could still equal the expected
  // 39.
  ASSERT_EQ(entries.size(), 39u);
  std::map<int, std::string> got(entries.begin(), entries.end());
  EXPECT_EQ(got, expected);
}

TEST(ExportTable, ExtensionsUseTheirPrefixesAndOrdinalsAreUnique) {
  std::set<int> ordinals;
  for (const auto& [ord, name] : TableEntries(true)) {
    EXPECT_TRUE(ordinals.insert(ord).second) << "duplicate ordinal " << ord;
    // The prefix runs through the first underscore, so HXW_Name gives HXW_. Without an underscore,
    // npos + 1 wraps to 0, the prefix is empty and the check fails.
    const std::string prefix = name.substr(0, name.find('_') + 1);
    EXPECT_TRUE(prefix == "HX_" || prefix == "HXW_" || prefix == "HXX_") << name;
  }
}

#ifndef _WIN32  // the Windows DLL is checked with objdump on the build machine (cmake/check_dll.cmake)
std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A failed start looks the same as a command that printed nothing; the caller's check for empty
  // output covers both.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(SharedLibrary, ExportsExactlyTheTableNames) {
  const std::string out = RunCommand(std::string("nm -D --defined-only ") + HEXLANE_SHARED_LIB);
  ASSERT_FALSE(out.empty()) << "nm gave nothing for " << HEXLANE_SHARED_LIB;
  std::set<std::string> exported;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string addr, type, name;
    if (!(f >> addr >> type >> name)) continue;
    // These type letters stand for global code, data and weak symbols. Where nm appends a version
    // after an @, it is cut off; without one, find gives npos and the whole name stays.
    if (type == "T" || type == "W" || type == "D" || type == "B" || type == "R" || type == "V")
      exported.insert(name.substr(0, name.find('@')));
  }
  std::set<std::string> expected;
  for (const auto& [ord, name] : TableEntries(true)) expected.insert(name);
  EXPECT_EQ(exported, expected);
}

#endif

}  // namespace
