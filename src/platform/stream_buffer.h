// A stdio stream's buffer of a chosen size, owned beside the stream.
// setvbuf with a null buffer sets only the mode on some C libraries (glibc
// keeps its default of one disk block), so the buffer is made here; it must
// outlive every use of the stream, that is stay until the stream is closed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace hx {

class CStreamBuffer {
 public:
  // Before the stream's first read or write. Without the memory the stream
  // keeps its default buffer; a buffer made earlier is used again.
  void Attach(std::FILE* stream, size_t size);

 private:
  std::unique_ptr<char[]> m_data;
  size_t m_size = 0;
};

}  // namespace hx
