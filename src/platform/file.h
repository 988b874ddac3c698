// New files under names of their own that later take another file's place,
// and writing into an existing file where it lies, for targets that a new
// file cannot replace: a file in a folder that takes no new file, one that
// may be written but not read, a named pipe or a device.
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

// Gives a new file the access rights of an existing one, where the system
// keeps them with each file and the folder lets them be set; elsewhere the
// new file keeps the rights it was made with.
void CopyAccessRights(const std::string& from, std::FILE* to);

// Writes out what the stream buffers and what the system holds of the file,
// so that it is on the disk when this returns true.
bool FlushToDisk(std::FILE* f);

// Renames from to to in one step, replacing a file of that name: a reader
// finds the old file or the new one, never neither.
bool RenameOver(const std::string& from, const std::string& to);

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
  bool Truncate();                            // to length 0
  bool Write(const void* data, size_t size);  // all of it, or false
  bool Close();                               // false when a delayed write error shows here

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hx
