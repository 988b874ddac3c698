// A local file written whole or not at all. What is written goes into a new
// file beside the target, under a name of its own, which takes the target's
// place only when Commit has written all of it and flushed it to the disk.
// Until then the target is as it was; a writer that fails or is discarded
// leaves nothing of its own behind. Writers into one target at the same time
// each put a whole file there, never a mix of theirs. An existing target that
// is not a regular file (a named pipe, a device) cannot be replaced and is
// written where it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file.h"
#include "platform/stream_buffer.h"

namespace hx {

class CReplacingFile {
 public:
  CReplacingFile() = default;
  ~CReplacingFile();  // an uncommitted file is discarded
  CReplacingFile(const CReplacingFile&) = delete;
  CReplacingFile& operator=(const CReplacingFile&) = delete;

  // False when the target cannot be written: an existing one that refuses
  // writing, or a folder that takes no new file. Nothing has changed then.
  bool Open(const char* target);
  bool IsOpen() const { return m_pFile != nullptr || m_inPlace.IsOpen(); }
  // Buffered; false once any write has failed (later writes are ignored).
  bool Write(const void* data, size_t size);
  // Puts the whole file in the target's place and closes it. False when a
  // write, the flush or the replacement failed: the new file is gone then
  // and the target as it was.
  bool Commit();
  void Discard();

 private:
  std::string m_strTarget;
  std::string m_strNew;
  std::FILE* m_pFile = nullptr;
  CStreamBuffer m_buffer;  // m_pFile's, kept until it is closed
  CInPlaceFile m_inPlace;
  bool m_bFailed = false;
};

namespace testing {
// Writes through CReplacingFile fail once `bytes` more bytes have been
// written (a full disk, wherever the tests run); a negative count ends it.
// For tests only.
void FailFileWritesAfter(int64_t bytes);
}  // namespace testing

}  // namespace hx
