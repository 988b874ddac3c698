// Reading a local file whole into memory, as the file tools work on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace hx {

struct FileBytes {
  std::unique_ptr<uint8_t[]> m_pData;
  size_t m_nSize = 0;
};

// False when the file cannot be opened or a read fails part way (a short
// content is never handed on as if it were the whole file).
bool ReadWholeFile(const char* path, FileBytes& out);

}  // namespace hx
