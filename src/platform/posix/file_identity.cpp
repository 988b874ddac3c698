// POSIX: the device and inode numbers from stat. An inode number is not given
// to a new file while a descriptor of the old one is still open, so a holder
// of the file sees its replacement.
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace hx {

FileIdentity IdentifyFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace hx
