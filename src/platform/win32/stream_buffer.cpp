#include "platform/stream_buffer.h"

namespace hx {

// This C runtime makes a buffer of the size asked for when given none, and
// owns it with the stream.
void CStreamBuffer::Attach(std::FILE* stream, size_t size) {
  if (stream != nullptr && size != 0) std::setvbuf(stream, nullptr, _IOFBF, size);
}

}  // namespace hx
