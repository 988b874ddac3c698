// Files clients send: kept in the server's private folder (mode 0700, made
// at start, removed at stop) under names the server makes, never a path a
// client names. An upload lives while its id is kept or a job holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace hxserve {

struct Upload {
  std::string id;
  std::string name;  // the file's name, as a push takes it for the terminal
  std::filesystem::path path;
  uint64_t size = 0;
  std::atomic<uint64_t>* total = nullptr;  // the store's count of bytes kept
  ~Upload();
};

class Uploads {
 public:
  static constexpr uint64_t kMaxFile = 256ull << 20;
  static constexpr uint64_t kMaxTotal = 1ull << 30;

  // Makes the private folder; false with *problem set when it cannot.
  bool Open(std::string* problem);
  ~Uploads();

  const std::filesystem::path& folder() const { return folder_; }

  // A name fit for the upload's file: 1 to 64 bytes, no separator, not "."
  // or "..", no control character.
  static bool FitName(const std::string& name);

  // A new, empty upload (its file made). keep: listed under its id until
  // Forget. Null with *problem when the file cannot be made.
  std::shared_ptr<Upload> Make(const std::string& name, bool keep, std::string* problem);
  // Counts n more bytes; false when the file or all uploads together would pass their limits.
  bool Reserve(Upload& u, uint64_t n);
  std::shared_ptr<Upload> Find(const std::string& id) const;
  bool Forget(const std::string& id);
  // A fresh folder for a job's output files.
  std::filesystem::path MakeFolder(std::string* problem);

 private:
  std::filesystem::path folder_;
  std::atomic<uint64_t> next_{1};
  std::atomic<uint64_t> total_{0};
  mutable std::mutex lock_;  // guards kept_
  std::map<std::string, std::shared_ptr<Upload>> kept_;
};

}  // namespace hxserve
