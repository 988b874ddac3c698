// Host file operations behind the simulated terminal's disk commands. Every
// operation goes through Resolve, which keeps paths inside their disk folder
// (symbolic links included), and reports failures as status bytes, never as
// exceptions.
#include "sim/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace hxsim {

namespace fs = std::filesystem;

namespace {

// Presents numbered folders under one root as disks with 8.3 names and carries out file commands
// in them. A command that takes a path first calls Resolve, which checks the path and finds the
// host entry whatever its case, and returns at once if that fails. Disk space is simulated:
// UsedBytes adds up the files in 1 KiB blocks, and DiskSizes and PrepareWrite compare the sum with
// the configured capacity. List packs folder entries into fixed-size records, while ListText
// writes them as lines. Prepare must have made the disk folders before the rest can work.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsNameChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  // strchr also finds the zero that ends the set, so a NUL character has to be ruled out
  // separately.
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string JoinName(const std::string& base, const std::string& ext) { return ext.empty() ? base : base + "." + ext; }

// The entry of dir whose name equals upperName regardless of case, if any.
bool FindEntry(const fs::path& dir, const std::string& upperName, std::string* actual) {
  // A folder that is missing or unreadable sets ec and counts as having no match, which lets
  // Resolve go on past missing components.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A case-sensitive host may hold both a.txt and A.TXT; the first one the iterator yields wins,
    // and that order is unspecified.
    if (Upper(name) == upperName) {
      *actual = name;
      return true;
    }
  }
  return false;
}

// Compares whole components, not text, so root/10 is not taken to be inside root/1. A path counts
// as inside itself, which lets a disk folder resolve.
bool IsInside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

struct Entry {
  std::string base, ext;
  bool folder = false;
  uint64_t size = 0;
  int64_t mtime = 0;
};

bool ReadEntry(const fs::path& host, Entry* e) {
  struct stat st;
#ifdef _WIN32
  // Windows folders hold no POSIX symbolic links to keep out.
  if (::stat(host.string().c_str(), &st) != 0) return false;
#else
  // lstat looks at a symbolic link itself, so a link is neither folder nor regular file below and
  // stays out of the listings.
  if (::lstat(host.c_str(), &st) != 0) return false;
#endif
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
  // Host files whose names do not fit 8.3, such as notes.backup, are left out of listings.
  if (!SplitName83(host.filename().string(), &e->base, &e->ext)) return false;
  e->folder = S_ISDIR(st.st_mode);
  e->size = e->folder ? 0 : static_cast<uint64_t>(st.st_size);
  e->mtime = st.st_mtime;
  return true;
}

std::vector<Entry> FolderEntries(const fs::path& dir) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    Entry e;
    if (ReadEntry(it->path(), &e)) entries.push_back(std::move(e));
  }
  // Directory order is unspecified; sorting by the upper-case name makes listings repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return JoinName(a.base, a.ext) < JoinName(b.base, b.ext); });
  return entries;
}

// Packs an entry as base name at 0, extension at 8, attribute at 11, size at 12 and time stamp at
// 16 to 29. Short names are padded with zeros, since the record starts out cleared.
void AppendRecord(const Entry& e, int64_t clockOffset, std::vector<uint8_t>* out) {
  uint8_t rec[kRecordSize] = {};
  std::memcpy(rec, e.base.data(), std::min<size_t>(e.base.size(), 8));
  std::memcpy(rec + 8, e.ext.data(), std::min<size_t>(e.ext.size(), 3));
  rec[11] = e.folder ? kAttrFolder : 0;
  // The field has 32 bits, so a larger file shows as 0xFFFFFFFF rather than as its size modulo 4
  // GiB.
  const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(e.size, 0xFFFFFFFFu));
  // Lowest byte first: 1000 is stored as E8 03 00 00.
  for (int i = 0; i < 4; ++i) rec[12 + i] = static_cast<uint8_t>(size >> (8 * i));
  const time_t t = static_cast<time_t>(e.mtime + clockOffset);
  struct tm tm;
  // The zeros stay if the time cannot be converted.
  char stamp[32] = "00000000000000";
#ifdef _WIN32
  if (localtime_s(&tm, &t) == 0)
#else
  if (localtime_r(&t, &tm))
#endif
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Copies the 14 digits without the terminating zero: 5 March 2031, 14:07:09 is 20310305140709.
  std::memcpy(rec + 16, stamp, 14);
  out->insert(out->end(), rec, rec + kRecordSize);
}

}  // namespace

const char* StatusText(uint8_t status) {
  switch (status) {
    case kStatusOk:
      return "accepted";
    case kStatusBadPath:
      return "bad path";
    case kStatusNotFound:
      return "not found";
    case kStatusExists:
      return "already exists";
    case kStatusNotEmpty:
      return "folder not empty";
    case kStatusWrongKind:
      return "a file where a folder is expected, or the reverse";
    case kStatusIoError:
      return "storage error";
    case kStatusNoDisk:
      return "no such disk";
    case kStatusBadRequest:
      return "malformed request";
    case kStatusDiskFull:
      return "disk full";
    default:
      return nullptr;
  }
}

// Cuts at the first dot and returns both parts in upper case: "readme.txt" gives README and TXT.
// "readme." equals "readme", while ".txt" and "a.b.c" are refused. The outputs are written only on
// success.
bool SplitName83(std::string_view name, std::string* base, std::string* ext) {
  const size_t dot = name.find('.');
  std::string_view b = name.substr(0, dot);
  std::string_view x = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (b.empty() || b.size() > 8 || x.size() > 3) return false;
  if (x.find('.') != std::string_view::npos) return false;
  for (char c : b)
    if (!IsNameChar(c)) return false;
  for (char c : x)
    if (!IsNameChar(c)) return false;
  *base = Upper(b);
  *ext = Upper(x);
  return true;
}

Storage::Storage(fs::path root, int32_t disks, uint32_t capacityKiB)
    : root_(std::move(root)), disks_(disks), capacityKiB_(capacityKiB) {}

fs::path Storage::DiskDir(int32_t disk) const { return root_ / std::to_string(disk); }

bool Storage::Prepare(std::string* error) {
  std::error_code ec;
  if (disks_ < 1 || disks_ > 100) {
    if (error) *error = "the number of disks must be 1 to 100";
    return false;
  }
  fs::create_directories(root_, ec);
  if (ec || !fs::is_directory(root_)) {
    if (error) *error = "cannot create the root folder " + root_.string();
    return false;
  }
  for (int32_t d = 0; d < disks_; ++d) {
    fs::create_directory(DiskDir(d), ec);
    // Judges by the folder itself, because create_directory also returns false for one that is
    // already there.
    if (!fs::is_directory(DiskDir(d))) {
      if (error) *error = "cannot create the disk folder " + DiskDir(d).string();
      return false;
    }
  }
  return true;
}

// Turns a terminal path into a host path and sets the outputs only on success. Without a prefix
// the disk is 0. "1:data/a.txt" starts in root/1, takes an existing folder "Data" as it is spelled
// there, and appends A.TXT if no such file exists. Success therefore does not mean that the target
// exists; callers have to look.
uint8_t Storage::Resolve(std::string_view path, fs::path* host, int32_t* diskOut) const {
  if (path.find('\0') != std::string_view::npos) return kStatusBadPath;
  int32_t disk = 0;
  std::string_view rest = path;
  const size_t colon = path.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view prefix = path.substr(0, colon);
    // At most three digits keep stoi from overflowing; a number that is too high is refused below
    // as a missing disk.
    if (prefix.empty() || prefix.size() > 3) return kStatusBadPath;
    for (char c : prefix)
      if (c < '0' || c > '9') return kStatusBadPath;
    disk = std::stoi(std::string(prefix));
    rest = path.substr(colon + 1);
  }
  if (disk >= disks_) return kStatusNoDisk;
  // One leading separator only makes an empty component, which is skipped; two are refused.
  if (rest.size() >= 2 && IsSeparator(rest[0]) && IsSeparator(rest[1])) return kStatusBadPath;

  const fs::path diskDir = DiskDir(disk);
  fs::path cur = diskDir;
  size_t pos = 0;
  // An empty rest gives one empty component and leaves cur at the disk folder, so "1:" names the
  // disk itself.
  while (pos <= rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view comp = rest.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") return kStatusBadPath;
    std::string base, ext;
    if (!SplitName83(comp, &base, &ext)) return kStatusBadPath;
    const std::string upper = JoinName(base, ext);
    std::string actual;
    cur /= FindEntry(cur, upper, &actual) ? actual : upper;
  }

  // A link planted in the folder must not lead out of it.
  std::error_code ec;
  // weakly_canonical follows links in the part that exists and accepts a missing tail, so files
  // yet to be created pass. The disk folder is treated likewise because the root may itself be
  // reached through a link.
  const fs::path canonDisk = fs::weakly_canonical(diskDir, ec);
  if (ec) return kStatusIoError;
  const fs::path canon = fs::weakly_canonical(cur, ec);
  if (ec) return kStatusIoError;
  if (!IsInside(canon, canonDisk)) return kStatusBadPath;
  *host = cur;
  if (diskOut) *diskOut = disk;
  return kStatusOk;
}

uint64_t Storage::UsedBytes(int32_t disk) const {
  uint64_t used = 0;
  std::error_code ec;
  // The iterator does not descend into linked folders. An error ends the walk early, and the sum
  // so far is returned.
  for (fs::recursive_directory_iterator it(DiskDir(disk), fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->is_regular_file(sec) && !it->is_symlink(sec)) {
      const uint64_t size = it->file_size(sec);
      // Rounds up to whole KiB: 1 byte counts as 1024, 1025 bytes as 2048, an empty file as 0.
      if (!sec) used += (size + 1023) / 1024 * 1024;
    }
  }
  return used;
}

bool Storage::DiskSizes(int32_t disk, uint32_t* totalKiB, uint32_t* freeKiB) const {
  if (disk < 0 || disk >= disks_) return false;
  const uint64_t usedKiB = UsedBytes(disk) / 1024;
  *totalKiB = capacityKiB_;
  *freeKiB = usedKiB >= capacityKiB_ ? 0 : static_cast<uint32_t>(capacityKiB_ - usedKiB);
  return true;
}

uint8_t Storage::Format(int32_t disk) {
  if (disk < 0 || disk >= disks_) return kStatusNoDisk;
  std::error_code ec;
  // The entries are gathered first, since it is unspecified whether an iterator sees changes made
  // to its folder during the walk.
  std::vector<fs::path> children;
  for (fs::directory_iterator it(DiskDir(disk), ec), end; !ec && it != end; it.increment(ec))
    children.push_back(it->path());
  if (ec) return kStatusIoError;
  for (const fs::path& p : children) {
    // Removes a link itself, not its target. The first failure stops the format with earlier
    // entries already gone.
    fs::remove_all(p, ec);
    if (ec) return kStatusIoError;
  }
  return kStatusOk;
}

uint8_t Storage::MakeFolder(std::string_view path) {
  fs::path host;
  int32_t disk = 0;
  // A nonzero status means failure here and in the other commands, so kStatusOk has to stay zero.
  if (uint8_t s = Resolve(path, &host, &disk)) return s;
  if (host == DiskDir(disk)) return kStatusExists;
  std::error_code ec;
  // symlink_status does not follow links, so even a link to nowhere counts as taken.
  if (fs::symlink_status(host, ec).type() != fs::file_type::not_found) return kStatusExists;
  // Only the last component is created; a missing parent is an error.
  if (!fs::is_directory(fs::symlink_status(host.parent_path(), ec))) return kStatusNotFound;
  if (!fs::create_directory(host, ec) || ec) return kStatusIoError;
  return kStatusOk;
}

uint8_t Storage::RemoveFolder(std::string_view path) {
  fs::path host;
  int32_t disk = 0;
  if (uint8_t s = Resolve(path, &host, &disk)) return s;
  if (host == DiskDir(disk)) return kStatusBadPath;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(host, ec);
  if (st.type() == fs::file_type::not_found) return kStatusNotFound;
  if (st.type() != fs::file_type::directory) return kStatusWrongKind;
  // is_empty also returns false when it fails, so ec decides which of the two statuses applies.
  if (!fs::is_empty(host, ec)) return ec ? kStatusIoError : kStatusNotEmpty;
  if (!fs::remove(host, ec) || ec) return kStatusIoError;
  return kStatusOk;
}

uint8_t Storage::RemoveFile(std::string_view path) {
  fs::path host;
  // The disk folder needs no test of its own here, as it is a directory and fails the kind check.
  if (uint8_t s = Resolve(path, &host)) return s;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(host, ec);
  if (st.type() == fs::file_type::not_found) return kStatusNotFound;
  if (st.type() != fs::file_type::regular) return kStatusWrongKind;
  if (!fs::remove(host, ec) || ec) return kStatusIoError;
  return kStatusOk;
}

// Gives the entry a new name within its own folder. nameRecord must have 11 readable bytes, 8 of
// base name and 3 of extension; a field ends at its first zero or at full width, so a full one
// needs no terminator.
uint8_t Storage::Rename(std::string_view path, const uint8_t* nameRecord) {
  fs::path host;
  int32_t disk = 0;
  if (uint8_t s = Resolve(path, &host, &disk)) return s;
  if (host == DiskDir(disk)) return kStatusBadPath;
  std::error_code ec;
  if (fs::symlink_status(host, ec).type() == fs::file_type::not_found) return kStatusNotFound;

  const char* rec = reinterpret_cast<const char*>(nameRecord);
  const std::string base(rec, strnlen(rec, 8));
  const std::string ext(rec + 8, strnlen(rec + 8, 3));
  std::string b, x;
  // A base of "A.B" with no extension would split cleanly into A and B, so that case is refused
  // separately; with an extension the second dot already makes the split fail.
  if (!SplitName83(JoinName(base, ext), &b, &x) || (ext.empty() && base.find('.') != std::string::npos))
    return kStatusBadPath;
  const std::string newName = JoinName(b, x);
  std::string existing;
  // Finding the entry itself under the new name is no clash: a.txt may become A.TXT.
  if (FindEntry(host.parent_path(), newName, &existing) && existing != host.filename().string()) return kStatusExists;
  fs::rename(host, host.parent_path() / newName, ec);
  return ec ? kStatusIoError : kStatusOk;
}

uint8_t Storage::ReadFile(std::string_view path, std::vector<uint8_t>* bytes) const {
  fs::path host;
  if (uint8_t s = Resolve(path, &host)) return s;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(host, ec);
  if (st.type() == fs::file_type::not_found) return kStatusNotFound;
  if (st.type() != fs::file_type::regular) return kStatusWrongKind;
  std::FILE* f = std::fopen(host.string().c_str(), "rb");
  if (!f) return kStatusIoError;
  bytes->clear();
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
  // before fclose. After an error bytes holds what was read so far.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return failed ? kStatusIoError : kStatusOk;
}

// Checks whether size bytes may be written to path and hands back the host path; it neither writes
// nor reserves anything.
uint8_t Storage::PrepareWrite(std::string_view path, uint64_t size, fs::path* host) const {
  int32_t disk = 0;
  if (uint8_t s = Resolve(path, host, &disk)) return s;
  if (*host == DiskDir(disk)) return kStatusWrongKind;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(*host, ec);
  uint64_t replaced = 0;
  if (st.type() == fs::file_type::regular) {
    replaced = (fs::file_size(*host, ec) + 1023) / 1024 * 1024;
  } else if (st.type() != fs::file_type::not_found) {
    return kStatusWrongKind;
  }
  if (!fs::is_directory(fs::symlink_status(host->parent_path(), ec))) return kStatusNotFound;
  const uint64_t all = UsedBytes(disk);
  // The blocks of the file to be replaced count as free. With 10 KiB capacity and 8 in use, 3 of
  // them by the old file, a new file of 5 KiB just fits. UsedBytes can fall short after an error,
  // so min keeps the subtraction from wrapping.
  const uint64_t used = all - std::min(all, replaced);
  const uint64_t capacity = static_cast<uint64_t>(capacityKiB_) * 1024;
  if (used + (size + 1023) / 1024 * 1024 > capacity) return kStatusDiskFull;
  return kStatusOk;
}

// A folder gives a record per entry, possibly none, and a file gives just its own. Links and
// special files are reported as not found.
uint8_t Storage::List(std::string_view path, int64_t clockOffset, std::vector<uint8_t>* records) const {
  records->clear();
  fs::path host;
  int32_t disk = 0;
  if (uint8_t s = Resolve(path, &host, &disk)) return s;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(host, ec);
  if (st.type() == fs::file_type::directory) {
    for (const Entry& e : FolderEntries(host)) AppendRecord(e, clockOffset, records);
    return kStatusOk;
  }
  Entry e;
  if (host != DiskDir(disk) && ReadEntry(host, &e)) {
    AppendRecord(e, clockOffset, records);
    return kStatusOk;
  }
  return kStatusNotFound;
}

// Covers only the top level of the disks, with lines such as "0:\README.TXT 120" for a file and
// "0:\DATA\" for a folder.
std::string Storage::ListText() const {
  std::string text;
  for (int32_t d = 0; d < disks_; ++d) {
    for (const Entry& e : FolderEntries(DiskDir(d))) {
      text.append(std::to_string(d)).append(":\\").append(JoinName(e.base, e.ext));
      if (e.folder) {
        text.append("\\");
      } else {
        text.append(" ").append(std::to_string(e.size));
      }
      text.append("\r\n");
    }
  }
  return text;
}

}  // namespace hxsim
