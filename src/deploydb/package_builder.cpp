// Package assembly. The plain content is built in memory and only its
// encrypted form reaches the disk, first under a temporary name of its own; a
// failure at any point removes that file, so the folder never holds a partial
// package and a previous package of the same name stays as it was.
#include "deploydb/package_builder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "hexlane/hexlane.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/whole_file.h"

#ifndef HEXLANE_PACKAGE_PASSPHRASE_DEFAULT
// Without a configured pass phrase no key can be derived and no package is built.
#define HEXLANE_PACKAGE_PASSPHRASE_DEFAULT ""
#endif

namespace hx::deploydb {

namespace {

// A source that cannot be opened, a folder and any other file that is not a
// regular one are left out alike; one that is too large for the record's
// signed 32-bit length, breaks off or finds no memory breaks the package.
enum class ReadResult { kOk, kNotOpened, kBroken };

ReadResult ReadSource(const std::string& path, std::vector<uint8_t>& data) {
  switch (ReadWholeFile(path.c_str(), data)) {
    case WholeFile::kRead:
      return ReadResult::kOk;
    case WholeFile::kNotOpened:
    case WholeFile::kNotRegular:
      return ReadResult::kNotOpened;
    case WholeFile::kTooLarge:
    case WholeFile::kNoMemory:
    case WholeFile::kBroken:
      break;
  }
  return ReadResult::kBroken;
}

void Append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void AppendRecordTail(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
  Append(out, std::to_string(data.size()) + ",");
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

std::string PackagePassPhrase() {
  const char* env = std::getenv("HEXLANE_PACKAGE_PASSPHRASE");
  if (env && *env) return env;
  return HEXLANE_PACKAGE_PASSPHRASE_DEFAULT;
}

void WipeSecret(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

std::vector<std::string> FindPackageNames(CDeployDatabase& db, const std::vector<Term>& where) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  const std::string query = "SELECT PackageName FROM PackageList" + WhereClause(where) + ";";
  if (db.QueryBound(query, Values(where), rows) == 0) {
    std::unordered_set<std::string> seen;
    for (const auto& row : rows)
      if (seen.insert(row[0]).second) names.push_back(row[0]);
  }
  return names;
}

CPackageBuilder& CPackageBuilder::Instance() {
  static CPackageBuilder builder;
  return builder;
}

bool CPackageBuilder::WriteFileListRecords(CDeployDatabase& db, const std::string& entryName) {
  if (db.Open() != 0) return false;
  std::vector<std::vector<std::string>> rows;
  if (db.QueryBound("SELECT File,Overwrite,Location FROM FilesList WHERE Name = ?1;", {DbValue::Text(entryName)},
                    rows) != 0) {
    db.Close();
    return false;
  }
  // The connection stays taken while the files are read, so that other
  // callers of the library wait until the records are complete.
  bool ok = true;
  std::vector<uint8_t> data;
  for (const auto& row : rows) {
    const ReadResult read = ReadSource(row[0], data);
    if (read == ReadResult::kNotOpened) continue;
    if (read == ReadResult::kBroken) {
      ok = false;
      break;
    }
    m_content.push_back(kRecordFile);
    m_content.push_back(row[1].empty() ? uint8_t{0} : static_cast<uint8_t>(row[1][0]));
    Append(m_content, row[2] + ",");
    AppendRecordTail(m_content, data);
  }
  db.Close();
  return ok;
}

int32_t CPackageBuilder::Assemble(CDeployDatabase& db, const PackageSource& pkg) {
  m_content.clear();
  for (int shift = 0; shift < 32; shift += 8)
    m_content.push_back(static_cast<uint8_t>(static_cast<uint32_t>(kPackageTag) >> shift));
  std::vector<uint8_t> data;

  if (pkg.m_nMode == 1) {
    const std::string& path = pkg.m_strProjectPath;
    if (path.empty()) return HX_ERR_INVALID_ARG;
    const size_t sep = FindLastChar(path, PathSeparator());
    const size_t dot = FindLastChar(path, '.');
    if (sep == std::string::npos || dot == std::string::npos || dot < sep) return HX_ERR_INVALID_ARG;
    if (ReadSource(path, data) != ReadResult::kOk) return HX_ERR_NO_DATA;
    m_content.push_back(kRecordProject);
    Append(m_content, path.substr(sep + 1, dot - sep - 1) + ",");
    AppendRecordTail(m_content, data);
    return HX_OK;
  }

  if (pkg.m_nFW == 1) {
    const std::string& path = pkg.m_strFWPath;
    if (path.empty()) return HX_ERR_INVALID_ARG;
    const ReadResult read = ReadSource(path, data);
    if (read == ReadResult::kBroken) return HX_ERR_NO_DATA;
    if (read == ReadResult::kOk) {
      const size_t sep = FindLastChar(path, PathSeparator());
      if (sep == std::string::npos) return HX_ERR_INVALID_ARG;
      m_content.push_back(kRecordFirmware);
      Append(m_content, path.substr(sep + 1) + ",");
      AppendRecordTail(m_content, data);
    }
  }
  if (pkg.m_nProgram == 1) {
    const std::string& path = pkg.m_strProgramPath;
    if (path.empty() || FindFirstChar(path, '.') == std::string::npos) return HX_ERR_INVALID_ARG;
    const ReadResult read = ReadSource(path, data);
    if (read == ReadResult::kBroken) return HX_ERR_NO_DATA;
    if (read == ReadResult::kOk) {
      const size_t sep = FindLastChar(path, PathSeparator());
      if (sep == std::string::npos) return HX_ERR_INVALID_ARG;
      m_content.push_back(kRecordProgram);
      Append(m_content, kProgramPrefix + path.substr(sep + 1) + ",");
      AppendRecordTail(m_content, data);
    }
  }
  if (pkg.m_nFileList == 1) {
    if (pkg.m_strFileListName.empty()) return HX_ERR_INVALID_ARG;
    if (!WriteFileListRecords(db, pkg.m_strFileListName)) return HX_ERR_NO_DATA;
  }
  return HX_OK;
}

int32_t CPackageBuilder::BuildPackage(const std::string& installDir, CDeployDatabase& db, int32_t kind,
                                      const PackageSource& pkg) {
  (void)kind;  // both kinds take the same safe route through the temporary file
  std::lock_guard<std::mutex> lock(m_lock);
  if (!IsPlainFileName(pkg.m_strName)) return HX_ERR_INVALID_ARG;
  const std::string target = installDir + pkg.m_strName;
  std::string temp;
  FILE* file = CreateUniqueFile(installDir + kTempPrefix, "", temp);
  if (!file) return HX_ERR_NO_DATA;
  auto abandon = [&](int32_t result) {
    if (file) std::fclose(file);
    std::remove(temp.c_str());
    m_cipher.ReleaseKey();
    WipeSecret(m_content.data(), m_content.size());
    m_content.clear();
    return result;
  };

  int32_t rc = Assemble(db, pkg);
  if (rc != HX_OK) return abandon(rc);

  std::string pass = PackagePassPhrase();
  const bool keyed = m_cipher.DeriveKey(pass);
  WipeSecret(pass.data(), pass.size());
  if (!keyed) return abandon(HX_ERR_NO_DATA);
  size_t length = m_content.size();
  if (!m_cipher.EncryptBuffer(m_content.data(), m_content.size(), &length, false)) return abandon(HX_ERR_NO_DATA);
  m_cipher.ReleaseKey();

  const bool written = std::fwrite(m_content.data(), 1, length, file) == length;
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  if (!written || !closed) return abandon(HX_ERR_NO_DATA);
  m_content.clear();

  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) return abandon(HX_ERR_NO_DATA);
  return HX_OK;
}

}  // namespace hx::deploydb
