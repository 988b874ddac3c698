// Writes a file through a temporary file in the target's folder that replaces
// the target only once the whole content is written: a failed write never
// leaves a truncated or half-written target, and the target may be the file
// whose content is being written. Where no new file can take the target's
// place (a target that may be written but not read, a folder that takes no new
// file) the content is kept until it is complete and then written into the
// target itself; a named pipe or a device is never replaced, only written to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace hx {

class CAtomicWriter {
 public:
  CAtomicWriter() = default;
  CAtomicWriter(const CAtomicWriter&) = delete;
  CAtomicWriter& operator=(const CAtomicWriter&) = delete;
  ~CAtomicWriter();  // an uncommitted write is discarded

  // False when the target could not be written: a missing target in a folder
  // that takes no new file, or an existing target that cannot be opened for
  // writing. Nothing is changed then.
  bool Open(const char* target);

  // Buffered; false once any write has failed (later writes are ignored).
  // The short writes of single fields stay inline.
  bool Write(const void* data, size_t size) {
    if (size > kBufferSize - m_nUsed) return WriteLong(data, size);
    std::memcpy(m_pBuffer.get() + m_nUsed, data, size);
    m_nUsed += size;
    return !m_bFailed;
  }
  bool Put(uint8_t c) {
    if (m_nUsed == kBufferSize && !Flush()) return false;
    m_pBuffer[m_nUsed++] = c;
    return !m_bFailed;
  }
  bool PutSpaces(uint64_t count) {
    if (count > kBufferSize - m_nUsed) return PutSpacesLong(count);
    std::memset(m_pBuffer.get() + m_nUsed, ' ', static_cast<size_t>(count));
    m_nUsed += static_cast<size_t>(count);
    return !m_bFailed;
  }
  bool Failed() const { return m_bFailed; }

  // Writes out the rest and puts the new file in the target's place. On false
  // the target is as it was and the temporary file is gone, unless the
  // content was going straight into the target and a write failed there.
  bool Commit();
  void Discard();

 private:
  static constexpr size_t kBufferSize = 1 << 18;

  // kTemp: a temporary file beside the target. kInPlace: the whole content in
  // m_aContent, written over the target at Commit. kStream: straight into a
  // target that is not a regular file.
  enum class Mode { kTemp, kInPlace, kStream };

  bool OpenTemporary();
  bool Sink(const void* data, size_t size);
  bool Flush();
  bool WriteLong(const void* data, size_t size);
  bool PutSpacesLong(uint64_t count);

  std::string m_strTarget;
  std::string m_strTemp;
  std::FILE* m_pFile = nullptr;
  CInPlaceFile m_target;
  std::vector<uint8_t> m_aContent;
  Mode m_nMode = Mode::kTemp;
  bool m_bTargetExisted = false;
  bool m_bFailed = false;
  std::unique_ptr<uint8_t[]> m_pBuffer;
  size_t m_nUsed = 0;
};

}  // namespace hx
