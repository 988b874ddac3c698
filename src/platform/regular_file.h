// Opening a local file for reading only when it is a regular file. A device
// may never end and a named pipe without a writer would hold the reader for
// ever, so neither is opened for its content.
#pragma once

#include <cstdio>

namespace hx {

enum class RegularOpen { kOpened, kNotRegular, kFailed };

// On kOpened, *file is open for reading in binary mode and the caller closes
// it. Never waits for a pipe's writer, also when the name is replaced by a
// pipe between the look and the open.
RegularOpen OpenRegularFile(const char* path, std::FILE** file);

}  // namespace hx
