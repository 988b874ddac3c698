// The simulated terminal's storage: one host folder per disk under the root.
// Terminal paths are resolved here and can never name anything outside the
// disk folder they start in.
//
// Terminal paths: an optional disk prefix "N:" (decimal, disk 0 without one),
// then 8.3 names separated by "\" or "/". A leading separator, empty and "."
// components mean nothing; ".." components, any other prefix ("C:"), a doubled
// leading separator ("\\server") and names that are not 8.3 are refused.
// Names are matched without regard to case and created in upper case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hxsim {

// Status bytes of the simulated terminal (0 = accepted).
enum Status : uint8_t {
  kStatusOk = 0,
  kStatusBadPath = 1,  // malformed path, "..", not 8.3, outside the disk
  kStatusNotFound = 2,
  kStatusExists = 3,
  kStatusNotEmpty = 4,   // removing a folder that still holds entries
  kStatusWrongKind = 5,  // a folder where a file is expected, or the reverse
  kStatusIoError = 6,
  kStatusNoDisk = 7,
  kStatusBadRequest = 8,  // malformed request payload, or a packet out of its place
  kStatusDiskFull = 9,    // a file larger than the disk's free space
};

// What a status byte means, for people ("folder not empty"); null for others.
const char* StatusText(uint8_t status);

// Listing record, 32 bytes: name 8 and extension 3 (upper case, zero-padded),
// attributes 1 (kAttrFolder for folders), size u32 LE (0 for folders),
// modification time as 14 ASCII digits YYYYMMDDhhmmss on the terminal's clock,
// 2 reserved zero bytes.
constexpr size_t kRecordSize = 32;
constexpr uint8_t kAttrFolder = 0x10;

// Splits a name into its 8.3 parts (upper-cased); false when it is not 8.3.
bool SplitName83(std::string_view name, std::string* base, std::string* ext);

class Storage {
 public:
  Storage(std::filesystem::path root, int32_t disks, uint32_t capacityKiB);

  // Creates the disk folders. False with a reason when the root is unusable.
  bool Prepare(std::string* error);

  const std::filesystem::path& Root() const { return root_; }
  int32_t Disks() const { return disks_; }

  // kStatusOk with *host (and *disk) set, or the status that refuses the path.
  uint8_t Resolve(std::string_view path, std::filesystem::path* host, int32_t* disk = nullptr) const;

  // Sizes in KiB: total = the configured capacity, free = capacity - used
  // (file sizes rounded up to whole KiB), never below 0. False for an unknown disk.
  bool DiskSizes(int32_t disk, uint32_t* totalKiB, uint32_t* freeKiB) const;

  uint8_t Format(int32_t disk);
  uint8_t MakeFolder(std::string_view path);
  uint8_t RemoveFolder(std::string_view path);  // only an empty folder
  uint8_t RemoveFile(std::string_view path);
  // Renames a file or folder inside its folder; newName is the 11-byte record.
  uint8_t Rename(std::string_view path, const uint8_t* nameRecord);

  // The whole content of a file.
  uint8_t ReadFile(std::string_view path, std::vector<uint8_t>* bytes) const;
  // Checks that a file of size bytes may be stored at path (its folder exists,
  // it is not a folder, the disk has room counting the file it replaces) and
  // gives its host path.
  uint8_t PrepareWrite(std::string_view path, uint64_t size, std::filesystem::path* host) const;

  // The records of a folder's entries sorted by name (or the one record of a
  // file). Host entries that are not 8.3, and links, are not shown.
  // clockOffset (seconds) moves the modification times onto the terminal's clock.
  uint8_t List(std::string_view path, int64_t clockOffset, std::vector<uint8_t>* records) const;
  // The text listing: one CR LF line per entry of every disk's top folder,
  // "N:\NAME.EXT size" for files and "N:\NAME\" for folders.
  std::string ListText() const;

 private:
  std::filesystem::path DiskDir(int32_t disk) const;
  uint64_t UsedBytes(int32_t disk) const;

  std::filesystem::path root_;
  int32_t disks_;
  uint32_t capacityKiB_;
};

}  // namespace hxsim
