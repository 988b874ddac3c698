// A stdio stream's buffer of a chosen size. setvbuf with a null buffer sets
// only the mode in glibc, which keeps its default of one disk block, so on
// POSIX systems the buffer is made here and owned beside the stream: it must
// outlive every use of the stream, that is stay until the stream is closed.
// The Windows runtime makes and owns a buffer of the size asked for itself.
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
