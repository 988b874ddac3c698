// A file that the test's own thread may read but not write, however the test
// runs: also as root (CI runs as root, on Linux and under wine), whom file
// permissions alone do not stop. Kept out of line so that no system header
// reaches the tests.
#pragma once

#include <cstdint>
#include <filesystem>

namespace hxtest {

class UnwritableFile {
 public:
  // The file becomes read-only and its folder closed to new files, for
  // everyone including the calling thread, until the object is destroyed.
  explicit UnwritableFile(const std::filesystem::path& file);
  ~UnwritableFile();  // gives back the owner's full access to both
  UnwritableFile(const UnwritableFile&) = delete;
  UnwritableFile& operator=(const UnwritableFile&) = delete;

  // Whether this thread is now refused when it opens the file for writing.
  bool Refused() const;

 private:
  std::filesystem::path file_;
  std::filesystem::path folder_;
#ifdef _WIN32
  intptr_t holder_ = -1;  // the handle that lets no one write
#else
  bool privileged_ = false;  // root: file access was given up for the scope
#endif
};

}  // namespace hxtest
