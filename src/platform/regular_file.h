// Opening a local file for reading only when it is a regular file. A device
// may never end and a named pipe without a writer would hold the reader for
// ever, so neither is opened for its content.
#pragma once

#include <cstdint>
#include <cstdio>

namespace hx {

enum class RegularOpen { kOpened, kNotRegular, kFailed };

// On kOpened, *file is open for reading in binary mode and the caller closes
// it. Never waits for a pipe's writer, also when the name is replaced by a
// pipe between the look and the open.
RegularOpen OpenRegularFile(const char* path, std::FILE** file);

// The size of an open file in bytes, 64 bits wide on every target (a 32-bit
// build's long cannot hold it); false when the system cannot tell.
bool OpenFileSize(std::FILE* file, uint64_t* size);

}  // namespace hx
