/*
 * Lends a stdio stream a full buffer, reused while the size stays the same.
 */
#include "platform/stream_buffer.h"

#include <new>

namespace hx {

void CStreamBuffer::Attach(std::FILE* stream, size_t size) {
  if (stream == nullptr || size == 0) return;
  if (m_size != size) {
    m_data.reset(new (std::nothrow) char[size]);
    // Zero after a failed allocation makes the next call try again.
    m_size = m_data ? size : 0;
  }
  if (m_data) std::setvbuf(stream, m_data.get(), _IOFBF, size);
}

}  // namespace hx
