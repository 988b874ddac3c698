// The target paths of target_path.h, shared by every backend (std::filesystem
// and the backend's character searches).
#include "platform/target_path.h"

#include <filesystem>
#include <system_error>

#include "platform/path.h"

namespace fs = std::filesystem;

namespace hx {

std::string FollowLinks(const std::string& target) {
  std::string path = target;
  try {
    for (int hop = 0; hop < 40; ++hop) {
      std::error_code ec;
      const fs::path p(path);
      if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
      const fs::path to = fs::read_symlink(p, ec);
      if (ec) break;
      path = (to.is_absolute() ? to : p.parent_path() / to).string();
    }
  } catch (...) {
    // Unconvertible names: use the path as given.
  }
  return path;
}

std::string FolderPrefix(std::string_view path) {
  size_t cut = std::string_view::npos;
  for (const char c : {'/', '\\', ':'}) {
    const size_t at = FindLastChar(path, c);
    if (at != std::string_view::npos && (cut == std::string_view::npos || at > cut)) cut = at;
  }
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

}  // namespace hx
