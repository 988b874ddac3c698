// A local file read whole into memory, for the contents that are needed at
// once (a package's records, a package to decrypt). One size rule and one set
// of answers for every such caller; what can be read in pieces is read in
// pieces instead (transfer/local_source.h, tools/source_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx {

// The largest content read whole: the lengths that carry it are signed
// 32-bit numbers everywhere it goes.
constexpr size_t kWholeFileLimit = 0x7FFFFFFF;

enum class WholeFile {
  kRead,        // data holds the file
  kNotOpened,   // missing, or refused by the system
  kNotRegular,  // a folder, a device or a pipe: never opened for its content
  kTooLarge,    // longer than kWholeFileLimit
  kNoMemory,    // no memory for the content
  kBroken,      // a read failed part way
};

// Replaces data with the file's content; on anything but kRead data is left
// empty. Never throws and never waits for a pipe's writer.
WholeFile ReadWholeFile(const char* path, std::vector<uint8_t>& data);

}  // namespace hx
