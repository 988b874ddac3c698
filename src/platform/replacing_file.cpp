// The replacing file of replacing_file.h, shared by every backend: the
// backend makes the new file, flushes it and puts it in place.
#include "platform/replacing_file.h"

#include <atomic>

#include "platform/target_path.h"

namespace hx {

namespace {

// Blocks of a transfer arrive a kilobyte at a time: a buffer this large
// saves most of the system calls of a long one.
constexpr size_t kBufferSize = size_t{256} * 1024;

std::atomic<bool> g_bFailArmed{false};
std::atomic<int64_t> g_nWriteBudget{0};

bool WriteAllowed(size_t size) {
  if (!g_bFailArmed.load()) return true;
  const auto n = static_cast<int64_t>(size);
  return g_nWriteBudget.fetch_sub(n) - n >= 0;
}

}  // namespace

CReplacingFile::~CReplacingFile() { Discard(); }

bool CReplacingFile::Open(const char* target) {
  Discard();
  if (target == nullptr || *target == '\0') return false;
  m_strTarget = FollowLinks(target);
  m_bFailed = false;
  // An existing target must take writing, as it did when it was written
  // where it lies: a read-only file, a folder, a file another program holds
  // are refused before anything is made.
  bool existed = false;
  switch (m_inPlace.OpenExisting(m_strTarget.c_str())) {
    case CInPlaceFile::Opened::kRefused:
      return false;
    case CInPlaceFile::Opened::kOther:
      return true;
    case CInPlaceFile::Opened::kRegular:
      m_inPlace.Close();  // held open, it could not be replaced on every system
      existed = true;
      break;
    case CInPlaceFile::Opened::kMissing:
      break;
  }
  // A short name of its own: the target's name plus a suffix could pass
  // the folder's name limit.
  m_pFile = CreateUniqueFile(FolderPrefix(m_strTarget) + ".hx-", ".tmp", m_strNew);
  if (m_pFile == nullptr) return false;
  // Before any byte is in it: the new file is never readable by more users
  // than the one it replaces.
  if (existed) CopyAccessRights(m_strTarget, m_pFile);
  m_buffer.Attach(m_pFile, kBufferSize);
  return true;
}

bool CReplacingFile::Write(const void* data, size_t size) {
  if (m_bFailed) return false;
  bool ok = WriteAllowed(size);
  if (ok && m_pFile != nullptr)
    ok = std::fwrite(data, 1, size, m_pFile) == size;
  else if (ok)
    ok = m_inPlace.Write(data, size);
  if (!ok) m_bFailed = true;
  return ok;
}

bool CReplacingFile::Commit() {
  if (m_inPlace.IsOpen()) {
    const bool written = !m_bFailed;
    return m_inPlace.Close() && written;
  }
  if (m_pFile == nullptr) return false;
  bool ok = !m_bFailed && FlushToDisk(m_pFile);
  if (std::fclose(m_pFile) != 0) ok = false;  // a delayed write error shows here
  m_pFile = nullptr;
  if (ok) ok = RenameOver(m_strNew, m_strTarget);
  if (!ok) std::remove(m_strNew.c_str());
  m_strNew.clear();
  return ok;
}

void CReplacingFile::Discard() {
  if (m_inPlace.IsOpen()) m_inPlace.Close();
  if (m_pFile != nullptr) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  if (!m_strNew.empty()) {
    std::remove(m_strNew.c_str());
    m_strNew.clear();
  }
}

namespace testing {
void FailFileWritesAfter(int64_t bytes) {
  g_nWriteBudget = bytes;
  g_bFailArmed = bytes >= 0;
}
}  // namespace testing

}  // namespace hx
