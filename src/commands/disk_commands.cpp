// Disk and folder commands: disk size, listing, format, folders, rename and
// delete. Each is one single-packet command transaction.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "commands/disk_commands.h"

#include "commands/single_command.h"
#include "hexlane/hexlane.h"
#include "protocol/status.h"

namespace hx {

namespace {
// Paths longer than this do not fit the command buffer.
constexpr size_t kMaxPath = kCommandBufferSize - kHeaderSize - 2;  // 4181
// The 11 bytes held back are the new name's fixed record, which follows the path: 2 + 4170 + 11 =
// 4183, the same payload as 2 + 4181.
constexpr size_t kMaxRenamePath = kMaxPath - 11;                   // 4170

// The count excludes the terminating zero, which is not sent. Callers must refuse null and
// over-long paths first; their limits also keep the length within 16 bits.
std::vector<uint8_t> CountedPath(const char* path) {
  const size_t n = std::strlen(path);
  std::vector<uint8_t> p(2 + n);
  PutU16(p.data(), static_cast<uint16_t>(n));
  std::memcpy(p.data() + 2, path, n);
  return p;
}

// Reads through disk, so the caller checks it for null first.
std::vector<uint8_t> DiskNumber(const int32_t* disk) {
  std::vector<uint8_t> p(4);
  PutU32(p.data(), static_cast<uint32_t>(*disk));
  return p;
}

int32_t PathCommand(CCommandPort& port, Cmd code, const char* path) {
  if (!path || std::strlen(path) > kMaxPath) return HX_ERR_INVALID_ARG;
  return RunStatusCommand(port, code, CountedPath(path));
}
}  // namespace

int32_t GetDiskSize(CCommandPort& port, const int32_t* disk, int32_t* total, int32_t* used, int32_t* free) {
  if (!disk || !total || !used || !free) return HX_ERR_INVALID_ARG;
  uint8_t reply[8] = {};
  const int32_t r = RunDataCommand(port, Cmd::DiskSize, DiskNumber(disk), [&](const uint8_t* data, uint32_t) {
    std::memcpy(reply, data, sizeof reply);
    return 0;
  });
  if (r != 0) return r;
  const uint32_t first = GetU32(reply), second = GetU32(reply + 4);
  *total = static_cast<int32_t>(first);
  *free = static_cast<int32_t>(second);
  *used = static_cast<int32_t>(first - second);
  return 0;
}

// The listing is fetched whole before the buffer is judged, so a null buffer with *size 0 works as
// a size query: it gives 2806 and the bytes needed. *count is cleared before the path is checked
// and stays 0 on every failure after that.
int32_t DirDisk(CCommandPort& port, const char* path, int32_t* count, void* buffer, int32_t* size) {
  if (!count || !size) return HX_ERR_INVALID_ARG;
  *count = 0;
  if (!path || std::strlen(path) > kMaxPath) return HX_ERR_INVALID_ARG;
  std::string upper(path);
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const bool text = upper == "PDT";

  std::vector<uint8_t> listing;
  const int32_t r = RunListingCommand(port, CountedPath(path), &listing);
  if (r != 0) return r;

  uint32_t entries = 0;
  if (text) {
    // Writing the bound as i + 1 keeps an empty listing from wrapping size() - 1. Only a CR LF
    // pair ends an entry, so a last line without one is not counted.
    for (size_t i = 0; i + 1 < listing.size(); ++i)
      if (listing[i] == '\r' && listing[i + 1] == '\n') {
        ++entries;
        ++i;
      }
  } else {
    // Binary entries are 32 bytes each and a partial one at the end is dropped: 70 bytes give 2
    // entries, and 64 bytes are copied.
    entries = static_cast<uint32_t>(listing.size() / 32);
  }
  // Text entries are charged 32 bytes each too: "A\r\nB\r\n" is 6 bytes but 2 entries, so it needs
  // 64 bytes, of which the last 58 are zeros. A negative *size counts as no room.
  const uint64_t needed = uint64_t{entries} * 32;
  if (needed > static_cast<uint64_t>(std::max(*size, 0))) {
    *size = static_cast<int32_t>(std::min<uint64_t>(needed, INT32_MAX));
    return HX_ERR_BUFFER_TOO_SMALL;
  }
  // Reached only when *size claims enough room; an empty listing succeeds without a buffer.
  if (needed && !buffer) return HX_ERR_INVALID_ARG;
  // A text listing may be shorter than entries x 32: the rest is zero bytes,
  // never bytes from beyond the listing.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const size_t copy = std::min<size_t>(needed, listing.size());
  if (copy) std::memcpy(out, listing.data(), copy);
  if (needed > copy) std::memset(out + copy, 0, needed - copy);
  *count = static_cast<int32_t>(entries);
  return 0;
}

int32_t FormatDisk(CCommandPort& port, const int32_t* disk) {
  if (!disk) return HX_ERR_INVALID_ARG;
  return RunDataCommand(port, Cmd::FormatDisk, DiskNumber(disk),
                        [](const uint8_t* data, uint32_t) { return StatusResult(data[0]); });
}

int32_t CreateFolder(CCommandPort& port, const char* path) { return PathCommand(port, Cmd::CreateFolder, path); }
int32_t DeleteFolder(CCommandPort& port, const char* path) { return PathCommand(port, Cmd::DeleteFolder, path); }
int32_t DeleteFile(CCommandPort& port, const char* path) { return PathCommand(port, Cmd::DeleteFile, path); }

// The path and null checks come before the port is touched, but a malformed new name is found only
// after the purge has happened.
int32_t RenameFile(CCommandPort& port, const char* path, const char* newName) {
  if (!path || !newName || std::strlen(path) > kMaxRenamePath) return HX_ERR_INVALID_ARG;
  CPortClaim claim(port.Link());
  if (const int32_t r = port.CheckAndPurge()) return r;
  // The new name is checked after the purge and before the port is claimed.
  const char* dot = std::strrchr(newName, '.');
  if (!dot) return HX_ERR_INVALID_ARG;
  // The last dot splits the name, so "A.B.C" becomes "A.B" and "C". Either part may be empty.
  const size_t n = static_cast<size_t>(dot - newName), t = std::strlen(dot + 1);
  if (n > 8 || t > 3) return HX_ERR_INVALID_ARG;
  if (const int32_t r = claim.Claim()) return r;
  std::vector<uint8_t> payload = CountedPath(path);
  // Name and extension sit at fixed places, padded with zeros: "A.TXT" becomes A, seven zeros,
  // then TXT.
  uint8_t record[11] = {};
  std::memcpy(record, newName, n);
  std::memcpy(record + 8, dot + 1, t);
  payload.insert(payload.end(), record, record + sizeof record);
  return RunClaimedStatusCommand(port, Cmd::RenameFile, payload);
}

}  // namespace hx
