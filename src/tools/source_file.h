// The source of a file tool, read front to back in pieces so that memory does
// not grow with the file. Only a regular file is a source: a named pipe
// without a writer would hold the call for ever and a device that never ends
// would fill the disk with the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/regular_file.h"

namespace hx {

class CSourceFile {
 public:
  CSourceFile() = default;
  ~CSourceFile() { Close(); }
  CSourceFile(const CSourceFile&) = delete;
  CSourceFile& operator=(const CSourceFile&) = delete;

  bool Open(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    if (OpenRegularFile(path, &m_pFile) != RegularOpen::kOpened) return false;
    if (m_pFile != nullptr) std::setvbuf(m_pFile, nullptr, _IONBF, 0);  // the caller's pieces are large
    return m_pFile != nullptr;
  }
  // Up to size bytes into data: their count in got, 0 at the end. False when
  // a read fails (a short content is never taken for the whole file).
  bool Read(uint8_t* data, size_t size, size_t& got) {
    got = std::fread(data, 1, size, m_pFile);
    return got != 0 || std::ferror(m_pFile) == 0;
  }
  // Before the target takes the source's place: Windows renames no file over
  // one that is open.
  void Close() {
    if (m_pFile != nullptr) std::fclose(m_pFile);
    m_pFile = nullptr;
  }

 private:
  std::FILE* m_pFile = nullptr;
};

}  // namespace hx
