/*
 * Keeps uploaded files in a private folder, each file in a numbered subfolder of its own. Open
 * must succeed before Make or MakeFolder is used. Shared pointers decide how long a file lives:
 * when the last one goes, Upload's destructor deletes the subfolder and gives the bytes that
 * Reserve counted back to the common total.
 */
#include "cli/serve/uploads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hxserve {

namespace fs = std::filesystem;

// Removes the whole parent folder, so no two uploads may share one. total points into the Uploads
// object, which must outlive this.
Upload::~Upload() {
  std::error_code ec;
  fs::remove_all(path.parent_path(), ec);
  if (total) total->fetch_sub(size);
}

bool Uploads::Open(std::string* problem) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative path in the variable is ignored.
  const fs::path base = runtime && *runtime == '/' ? fs::path(runtime) : fs::temp_directory_path();
  std::string tmpl = (base / "hexlane-serve.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    *problem = tmpl + ": " + std::strerror(errno);
    return false;
  }
  // mkdtemp has replaced the X's in place, so tmpl is now the real name.
  folder_ = tmpl;
  return true;
}

Uploads::~Uploads() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    kept_.clear();
  }
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

bool Uploads::FitName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  // Unsigned, so that bytes from 0x80 up are not taken for negative control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

fs::path Uploads::MakeFolder(std::string* problem) {
  const fs::path dir = folder_ / ("d" + std::to_string(next_++));
  std::error_code ec;
  if (!fs::create_directory(dir, ec)) {
    *problem = dir.string() + ": " + ec.message();
    return {};
  }
  return dir;
}

std::shared_ptr<Upload> Uploads::Make(const std::string& name, bool keep, std::string* problem) {
  const fs::path dir = MakeFolder(problem);
  if (dir.empty()) return nullptr;
  auto u = std::make_shared<Upload>();
  // Folder "d7" gives the id "u7".
  u->id = "u" + dir.filename().string().substr(1);
  u->name = name;
  u->path = dir / name;
  u->total = &total_;
  const int fd = open(u->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Returning drops u, whose destructor removes the new folder.
  if (fd < 0) {
    *problem = u->path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  close(fd);
  if (keep) {
    std::lock_guard<std::mutex> lock(lock_);
    kept_[u->id] = u;
  }
  return u;
}

bool Uploads::Reserve(Upload& u, uint64_t n) {
  if (u.size + n > kMaxFile) return false;
  // Adds first and checks afterwards, so two requests at once cannot both fit into the same
  // remaining room.
  if (total_.fetch_add(n) + n > kMaxTotal) {
    total_.fetch_sub(n);
    return false;
  }
  u.size += n;
  return true;
}

std::shared_ptr<Upload> Uploads::Find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = kept_.find(id);
  return it == kept_.end() ? nullptr : it->second;
}

bool Uploads::Forget(const std::string& id) {
  std::lock_guard<std::mutex> lock(lock_);
  // A job that still holds the upload keeps its file.
  return kept_.erase(id) > 0;
}

}  // namespace hxserve
