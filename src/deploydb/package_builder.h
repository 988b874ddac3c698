// Package files: the plain content (tag 1000 and typed records) assembled from
// the package's source files, encrypted with RC4 under the MD5 digest of the
// pass phrase that the terminals share, and put in place only when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "deploydb/deploy_tables.h"
#include "platform/cipher.h"

namespace hx::deploydb {

constexpr int32_t kPackageTag = 1000;
constexpr uint8_t kRecordProject = 16;
constexpr uint8_t kRecordFirmware = 17;
constexpr uint8_t kRecordProgram = 18;
constexpr uint8_t kRecordFile = 19;
// Builds go to a new dot-file of a unique name in the install folder: it is
// never the name of an existing file, so no other package file is touched,
// and it stays short whatever the package name's length.
constexpr const char* kTempPrefix = ".hxpkg-";
constexpr const char* kProgramPrefix = "D:\\program\\";

// The pass phrase: HEXLANE_PACKAGE_PASSPHRASE from the environment when set,
// else the build's default. Callers wipe their copy after use.
std::string PackagePassPhrase();

// Overwrites memory that held a secret, in a way the compiler keeps.
void WipeSecret(void* data, size_t size);

// RC4 keyed with the 16-byte MD5 digest of the pass phrase (the system's
// cipher, platform/cipher.h); the key material is wiped on release.
using CPackageCipher = hx::PassPhraseCipher;

// A package name is used as a file name in the install folder: it must name a
// file there and nothing outside it.
bool IsPlainFileName(const std::string& name);

// The package names of the PackageList rows that meet the condition, each once,
// in query order, on the held connection; none when the database cannot be read.
std::vector<std::string> FindPackageNames(CDeployDatabase& db, const std::vector<Term>& where);

// What a package carries (the row's values).
struct PackageSource {
  std::string m_strName;
  int32_t m_nMode = 0;
  std::string m_strProjectPath;
  int32_t m_nFW = 0;
  std::string m_strFWPath;
  int32_t m_nProgram = 0;
  std::string m_strProgramPath;
  int32_t m_nFileList = 0;
  std::string m_strFileListName;
};

// Builds one package at a time: the content buffer and the cipher exist once.
class CPackageBuilder {
 public:
  static CPackageBuilder& Instance();

  // kind 0 builds for a new row, kind 1 rebuilds after an update; both go
  // through a temporary file, which replaces the package file only when the
  // whole build succeeded. 0, 2801 or 2807.
  int32_t BuildPackage(const std::string& installDir, CDeployDatabase& db, int32_t kind, const PackageSource& pkg);

 private:
  int32_t Assemble(CDeployDatabase& db, const PackageSource& pkg);
  // Appends the file records of every FilesList row named entryName; false
  // when the database cannot be read or a file breaks off while read.
  bool WriteFileListRecords(CDeployDatabase& db, const std::string& entryName);

  std::mutex m_lock;               // held for a whole build
  std::vector<uint8_t> m_content;  // plain content of the package being built
  CPackageCipher m_cipher;
};

}  // namespace hx::deploydb
