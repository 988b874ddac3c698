// The size from seeking is only a first guess for the buffer: the read goes on
// to the end of the file whatever it says.
#include "tools/whole_file.h"

#include <cstdio>
#include <cstring>

namespace hx {

bool ReadWholeFile(const char* path, FileBytes& out) {
  if (path == nullptr || *path == '\0') return false;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  size_t capacity = 1 << 16;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    if (end > 0) capacity = static_cast<size_t>(end) + 1;  // +1: EOF is seen without growing
  }
  std::rewind(f);
  auto data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  size_t size = 0;
  bool ok = true;
  for (;;) {
    if (size == capacity) {
      const size_t grown = capacity * 2;
      auto bigger = std::make_unique_for_overwrite<uint8_t[]>(grown);
      std::memcpy(bigger.get(), data.get(), size);
      data = std::move(bigger);
      capacity = grown;
    }
    const size_t got = std::fread(data.get() + size, 1, capacity - size, f);
    size += got;
    if (got == 0) {
      ok = std::ferror(f) == 0;
      break;
    }
  }
  std::fclose(f);
  if (!ok) return false;
  out.m_pData = std::move(data);
  out.m_nSize = size;
  return true;
}

}  // namespace hx
