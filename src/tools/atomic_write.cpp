// Plain stdio and std::filesystem, and the platform's in-place file, so this
// builds for every target. The temporary file gets a short name of its own (a
// long target name plus a suffix could pass the folder's name limit).
#include "tools/atomic_write.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/target_path.h"

namespace fs = std::filesystem;

namespace hx {

CAtomicWriter::~CAtomicWriter() { Discard(); }

bool CAtomicWriter::Open(const char* target) {
  Discard();
  if (target == nullptr || *target == '\0') return false;
  m_strTarget = FollowLinks(target);
  m_bFailed = false;
  m_nUsed = 0;
  m_nMode = Mode::kTemp;

  // An existing target must take writing (a read-only file, a folder, a file
  // locked by another program are refused as before); a missing one is made.
  switch (m_target.OpenExisting(m_strTarget.c_str())) {
    case CInPlaceFile::Opened::kMissing:
      m_bTargetExisted = false;
      if (!OpenTemporary()) return false;
      break;
    case CInPlaceFile::Opened::kRefused:
      return false;
    case CInPlaceFile::Opened::kOther:
      m_bTargetExisted = true;
      m_nMode = Mode::kStream;
      break;
    case CInPlaceFile::Opened::kRegular: {
      m_bTargetExisted = true;
      // A file we cannot read could not be put back by a copy either; write
      // into it rather than put a file of ours in its place.
      std::FILE* probe = std::fopen(m_strTarget.c_str(), "rb");
      if (probe != nullptr) std::fclose(probe);
      if (probe != nullptr && OpenTemporary()) {
        m_target.Close();
      } else {
        m_nMode = Mode::kInPlace;
      }
      break;
    }
  }
  if (!m_pBuffer) m_pBuffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  return true;
}

bool CAtomicWriter::OpenTemporary() {
  m_pFile = CreateUniqueFile(FolderPrefix(m_strTarget) + ".hx-", ".tmp", m_strTemp);
  if (m_pFile == nullptr) return false;
  std::setvbuf(m_pFile, nullptr, _IONBF, 0);  // buffered here already
  return true;
}

bool CAtomicWriter::Sink(const void* data, size_t size) {
  switch (m_nMode) {
    case Mode::kTemp:
      return std::fwrite(data, 1, size, m_pFile) == size;
    case Mode::kStream:
      return m_target.Write(data, size);
    case Mode::kInPlace:
      try {
        const auto* p = static_cast<const uint8_t*>(data);
        m_aContent.insert(m_aContent.end(), p, p + size);
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      } catch (const std::length_error&) {
        return false;
      }
  }
  return false;
}

bool CAtomicWriter::Flush() {
  if (m_bFailed) return false;
  if (m_nUsed != 0 && !Sink(m_pBuffer.get(), m_nUsed)) m_bFailed = true;
  m_nUsed = 0;
  return !m_bFailed;
}

bool CAtomicWriter::WriteLong(const void* data, size_t size) {
  if (!Flush()) return false;
  if (size >= kBufferSize / 2) {  // large blocks go straight to the file
    if (!Sink(data, size)) m_bFailed = true;
    return !m_bFailed;
  }
  std::memcpy(m_pBuffer.get(), data, size);
  m_nUsed = size;
  return true;
}

bool CAtomicWriter::PutSpacesLong(uint64_t count) {
  while (count != 0) {
    if (m_nUsed == kBufferSize && !Flush()) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kBufferSize - m_nUsed));
    std::memset(m_pBuffer.get() + m_nUsed, ' ', n);
    m_nUsed += n;
    count -= n;
  }
  return !m_bFailed;
}

bool CAtomicWriter::Commit() {
  if (m_nMode != Mode::kTemp) {
    if (!m_target.IsOpen()) return false;
    bool ok = Flush();
    if (ok && m_nMode == Mode::kInPlace) {
      // Only now, with the whole content at hand, does the old one go.
      ok = m_target.Truncate() && m_target.Write(m_aContent.data(), m_aContent.size());
    }
    if (!m_target.Close()) ok = false;
    Discard();
    return ok;
  }
  if (m_pFile == nullptr) return false;
  bool ok = Flush();
  if (std::fflush(m_pFile) != 0) ok = false;
  if (std::fclose(m_pFile) != 0) ok = false;  // a delayed write error shows here
  m_pFile = nullptr;
  if (!ok) {
    Discard();
    return false;
  }
  try {
    std::error_code ec;
    if (m_bTargetExisted) {
      // The new file takes the place of the old one: keep its access rights.
      const fs::file_status st = fs::status(fs::path(m_strTarget), ec);
      if (!ec) fs::permissions(fs::path(m_strTemp), st.permissions(), ec);
    }
    if (std::rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0) {
      // Where the C rename does not replace an existing file, the filesystem
      // one does.
      if (m_bTargetExisted) {
        fs::rename(fs::path(m_strTemp), fs::path(m_strTarget), ec);
        ok = !ec;
      } else {
        ok = false;
      }
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    Discard();
    return false;
  }
  m_strTemp.clear();
  return true;
}

void CAtomicWriter::Discard() {
  if (m_target.IsOpen()) m_target.Close();
  std::vector<uint8_t>().swap(m_aContent);
  if (m_pFile != nullptr) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  if (!m_strTemp.empty()) {
    std::remove(m_strTemp.c_str());
    m_strTemp.clear();
  }
  m_nUsed = 0;
}

}  // namespace hx
