// The size the file reports at the open only sets aside room: the content
// grows with what is read, so a file that grows meanwhile still stops at the
// limit.
#include "platform/whole_file.h"

#include <cstdio>
#include <new>

#include "platform/regular_file.h"

namespace hx {

namespace {

WholeFile ReadOpened(std::FILE* f, std::vector<uint8_t>& data) {
  uint64_t size = 0;
  if (OpenFileSize(f, &size)) {
    if (size > kWholeFileLimit) return WholeFile::kTooLarge;
    data.reserve(static_cast<size_t>(size));
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (data.size() + n > kWholeFileLimit) return WholeFile::kTooLarge;
    data.insert(data.end(), chunk, chunk + n);
  }
  return std::ferror(f) != 0 ? WholeFile::kBroken : WholeFile::kRead;
}

}  // namespace

WholeFile ReadWholeFile(const char* path, std::vector<uint8_t>& data) {
  data.clear();
  std::FILE* f = nullptr;
  switch (OpenRegularFile(path, &f)) {
    case RegularOpen::kOpened:
      break;
    case RegularOpen::kNotRegular:
      return WholeFile::kNotRegular;
    case RegularOpen::kFailed:
      return WholeFile::kNotOpened;
  }
  WholeFile result = WholeFile::kNoMemory;
  try {
    result = ReadOpened(f, data);
  } catch (const std::bad_alloc&) {
  }
  std::fclose(f);
  if (result != WholeFile::kRead) std::vector<uint8_t>().swap(data);
  return result;
}

}  // namespace hx
