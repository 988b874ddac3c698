// The size from seeking is only a first guess for the buffer: the read goes on
// to the end of the file whatever it says.
#include "tools/whole_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace hx {

bool ReadWholeFile(const char* path, FileBytes& out) {
  if (path == nullptr || *path == '\0') return false;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = true;
  size_t size = 0;
  std::unique_ptr<uint8_t[]> data;
  try {
    size_t capacity = 1 << 16;
    if (std::fseek(f, 0, SEEK_END) == 0) {
      const long end = std::ftell(f);
      // +1: the end of the file shows without growing the buffer.
      if (end > 0 && static_cast<unsigned long>(end) < PTRDIFF_MAX / 2)
        capacity = static_cast<size_t>(end) + 1;
    }
    std::rewind(f);
    try {
      data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    } catch (const std::bad_alloc&) {  // some folders and devices seek to an absurd end
      capacity = 1 << 16;
      data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    }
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
  } catch (const std::bad_alloc&) {  // larger than the memory we can have
    ok = false;
  }
  std::fclose(f);
  if (!ok) return false;
  out.m_pData = std::move(data);
  out.m_nSize = size;
  return true;
}

}  // namespace hx
