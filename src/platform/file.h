// New files under names of their own, and writing into an existing file
// where it lies, for targets that a new file cannot replace: a file in a
// folder that takes no new file, one that may be written but not read, a
// named pipe or a device.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace hx {

// Creates a new, empty file named prefix + a unique part + suffix (prefix is a
// folder and the start of a name) with the access rights a new file gets by
// default, open for writing in binary mode. It never opens a file that
// exists, so no other file is ever touched. Null when none can be made; path
// receives the name.
std::FILE* CreateUniqueFile(const std::string& prefix, const char* suffix, std::string& path);

class CInPlaceFile {
 public:
  enum class Opened { kRegular, kOther, kMissing, kRefused };

  CInPlaceFile();
  ~CInPlaceFile();  // closes without reporting
  CInPlaceFile(const CInPlaceFile&) = delete;
  CInPlaceFile& operator=(const CInPlaceFile&) = delete;

  // Opens an existing file for writing only, neither creating nor truncating
  // it. kOther is anything but a regular file. A named pipe with no reader is
  // refused instead of waited for.
  Opened OpenExisting(const char* path);
  bool IsOpen() const;
  bool Truncate();  // to length 0
  bool Write(const void* data, size_t size);  // all of it, or false
  bool Close();  // false when a delayed write error shows here

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hx
