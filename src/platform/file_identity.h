// Which file a path names at this moment. Two looks at a path give equal
// identities only when both met the same file, so a file that was removed or
// replaced by another in between shows, while a file written in place does not.
#pragma once

#include <cstdint>
#include <string>

namespace hx {

struct FileIdentity {
  bool m_bExists = false;
  uint64_t m_nVolume = 0;  // the device or volume that holds the file
  uint64_t m_nFile = 0;    // the file's number on that volume

  bool operator==(const FileIdentity&) const = default;
};

// A path that names no file (or none that can be looked at) has the identity
// of a missing file.
FileIdentity IdentifyFile(const std::string& path);

}  // namespace hx
