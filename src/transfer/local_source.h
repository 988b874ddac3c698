// A local file that a download or firmware upgrade sends as it reads it: the
// size and time it announces are taken when it is opened, and its content is
// read block by block in order, so memory stays flat whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/clock.h"
#include "platform/stream_buffer.h"

namespace hx {

class CLocalSource {
 public:
  CLocalSource() = default;
  ~CLocalSource();
  CLocalSource(const CLocalSource&) = delete;
  CLocalSource& operator=(const CLocalSource&) = delete;

  // 0; 2804 when it cannot be opened or its size read; 2807 when it is no
  // regular file (a folder, a device, a pipe) or too large for a transfer
  // (its size must fit the description's 32 bits). The time is the file's
  // last modification (the current time when that cannot be read).
  int32_t Open(const char* path);
  uint64_t Size() const { return m_nSize; }
  const LocalTime& Modified() const { return m_modified; }

  // The next size bytes, in order. False when the file ends before them or a
  // read fails, and for the last bytes announced also when the file has grown
  // past them: a file that changed size since it was opened is not the file
  // that was announced, and a part of it is never handed on as the whole.
  bool ReadNext(uint8_t* data, size_t size);

 private:
  std::FILE* m_pFile = nullptr;
  CStreamBuffer m_readAhead;  // m_pFile's, closed before it goes
  uint64_t m_nSize = 0;
  uint64_t m_nRead = 0;
  LocalTime m_modified{};
};

}  // namespace hx
