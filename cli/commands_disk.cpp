// Disk and folder commands: df, ls, format, mkdir, rmdir, mv, rm. Listings are
// read as the terminals' 32-byte records (name 8, extension 3, attributes 1
// with 0x10 for a folder, size u32, modification time YYYYMMDDhhmmss, 2
// reserved), or as text lines for the path "PDT".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/cli.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

// The distance between entries in a listing buffer; entry 2 starts at byte 64.
constexpr size_t kRecord = 32;

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 0x7F can be where char is signed.
std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Little-endian and read byte by byte, so neither the host's byte order nor alignment matters: 10
// 27 00 00 gives 10000. Each byte is widened before its shift so the top one can't overflow a
// signed int.
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A field ends at its first zero byte or at its full width. "ITEMS" followed by three zeros gives
// 5 characters, and a name that fills all 8 has no terminator to look for.
std::string Field(const unsigned char* p, size_t n) {
  const char* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, n));
}

// The longest paths the library's command buffer carries.
constexpr size_t kMaxPath = 4181, kMaxRenamePath = 4170;

// Adds an explanation but returns r unchanged, so callers can return its result directly. A path
// within the limit gets no detail, since its length wasn't the cause.
int32_t PathLimit(Context& c, const std::string& path, size_t limit, int32_t r) {
  if (r == HX_ERR_INVALID_ARG && path.size() > limit)
    c.report->detail = "path is " + std::to_string(path.size()) + " bytes long, the limit is " + std::to_string(limit);
  return r;
}

// Used only to explain a refused rename. "LONGNAME1.TXT" fails with its dot at position 9, and a
// name without a dot fails too.
bool Is83(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot <= 8 && name.size() - dot - 1 <= 3;
}

// "20260517090807" -> "2026-05-17 09:08:07"; anything else as it is.
// "20260517090807" as "2026-05-17 09:08:07", or with 'T' between date and
// time, ISO 8601 for JSON (the terminal's local time: no zone).
std::string Stamp(const std::string& t, char between = ' ') {
  // Checking the length first keeps the substr calls below in range. Text that isn't 14 digits
  // comes back untouched.
  if (t.size() != 14 || !std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return t;
  return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + between + t.substr(8, 2) + ":" +
         t.substr(10, 2) + ":" + t.substr(12, 2);
}

// The terminal call has already run as the argument r; this only reports it. On failure no path
// goes into the JSON.
int32_t Done(Context& c, const std::string& what, const std::string& path, int32_t r) {
  if (r) return PathLimit(c, path, kMaxPath, r);
  c.report->json["path"] = HostText(path);
  c.report->Line(what + " " + path);
  return 0;
}

// On success buf keeps its full size, so callers must go by count, not by buf->size(), to know how
// much is filled.
int32_t Listing(Context& c, const std::string& path, std::vector<unsigned char>* buf, int32_t* count) {
  // Room for 2048 records, so a usual folder needs a single request.
  buf->resize(64 * 1024);
  int32_t size = static_cast<int32_t>(buf->size());
  int32_t r = HX_DirDisk(c.link, path.c_str(), count, buf->data(), &size);
  // size goes in as the room available and comes back as the room needed. After the first request
  // there are at most three more, so a listing that keeps growing ends with the error instead of
  // looping.
  for (int tries = 0; r == HX_ERR_BUFFER_TOO_SMALL && tries < 3; ++tries) {
    buf->resize(static_cast<size_t>(size));  // the listing grew: ask again with room for it
    r = HX_DirDisk(c.link, path.c_str(), count, buf->data(), &size);
  }
  return r;
}

// A terminal answers a folder it does not have with an empty listing, as it
// answers an empty folder; the folder above tells them apart. True when that
// folder lists no entry of the path's last name.
bool Missing(Context& c, const std::string& path) {
  // start becomes the index just after a disk prefix. Digits count as a disk only when a colon
  // follows, so a folder called "123" keeps start at 0.
  size_t start = 0;
  while (start < path.size() && std::isdigit(static_cast<unsigned char>(path[start]))) ++start;
  start = start > 0 && start < path.size() && path[start] == ':' ? start + 1 : 0;  // the disk, "1:"
  // Trailing separators are ignored, so "\DATA\" is looked up as DATA.
  size_t end = path.find_last_not_of("\\/");
  if (end == std::string::npos || end < start) return false;  // a disk's top folder
  const size_t cut = path.find_last_of("\\/", end);
  // For "1:\DATA\SUB\" start is 2, end is 10 and cut is 7, so the name SUB begins at 8 and the
  // parent is "1:\DATA\".
  const size_t nameAt = cut == std::string::npos || cut < start ? start : cut + 1;
  const std::string name = Upper(path.substr(nameAt, end + 1 - nameAt));
  // These don't name an entry to look for in the folder above, so no verdict is given.
  if (name == "." || name == "..") return false;
  // A path without a separator, such as "1:LOGS", has its name right at start; the added backslash
  // makes the parent the disk's top folder, "1:\".
  const std::string parent = path.substr(0, nameAt) + (nameAt == start ? "\\" : "");
  std::vector<unsigned char> buf;
  int32_t count = 0;
  // If the folder above can't be listed either, nothing is proved, and the empty listing is taken
  // at face value.
  if (Listing(c, parent, &buf, &count) != 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char* rec = buf.data() + kRecord * static_cast<size_t>(i);
    const std::string base = Field(rec, 8), ext = Field(rec + 8, 3);
    // Both sides are in capitals, so letter case doesn't matter. An entry of either kind counts,
    // file or folder.
    if (Upper(ext.empty() ? base : base + "." + ext) == name) return false;
  }
  return true;
}

}  // namespace

int32_t RunDiskSize(Context& c, int32_t disk) {
  int32_t total = 0, used = 0, free = 0;
  if (int32_t r = HX_GetDiskSize(c.link, &disk, &total, &used, &free)) return r;
  Json& j = c.report->json;
  j["disk"] = disk;
  j["total"] = total;
  j["used"] = used;
  j["free"] = free;
  c.report->Line("disk " + std::to_string(disk) + ": total " + std::to_string(total) + ", used " +
                 std::to_string(used) + ", free " + std::to_string(free) + " (terminal units; KiB on the simulator)");
  return 0;
}

// Two formats share this function: "PDT", in any letter case, is read as text lines, and other
// paths as 32-byte records.
int32_t RunList(Context& c, const std::string& path) {
  std::vector<unsigned char> buf;
  int32_t count = 0;
  const int32_t r = Listing(c, path, &buf, &count);
  if (r) return PathLimit(c, path, kMaxPath, r);
  // Only an empty listing leads to the second request for the folder above, so ordinary listings
  // don't pay for it.
  if (count == 0 && Upper(path) != "PDT" && Missing(c, path)) {
    c.report->detail = "the terminal has no folder " + path;
    return kToolFailure;
  }
  c.report->json["path"] = HostText(path);
  c.report->json["count"] = count;
  const size_t bytes = static_cast<size_t>(count) * kRecord;

  if (Upper(path) == "PDT") {
    Json lines = Json::array(), raw = Json::array();
    // Turns false once a line can't be decoded exactly; the hex form of the lines is then added so
    // that no bytes are lost to JSON readers.
    bool exact = true;
    // Cut to the buffer's size so that count can't make the string reach past the bytes held.
    const std::string text(reinterpret_cast<const char*>(buf.data()), std::min(bytes, buf.size()));
    size_t pos = 0;
    for (int32_t i = 0; i < count && pos < text.size(); ++i) {
      const size_t eol = text.find("\r\n", pos);
      const std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
      const DecodedText t = DecodeTerminalText(line);
      exact = exact && t.exact;
      lines.push_back(t.utf8);
      raw.push_back(HexBytes(line));
      c.report->Line(ShowTerminalText(line));
      // A line without its line end is the last one, and moving on from npos would give a
      // meaningless position.
      if (eol == std::string::npos) break;
      pos = eol + 2;
    }
    c.report->json["lines"] = lines;
    if (!exact) c.report->json["linesHex"] = raw;
    return 0;
  }

  Json entries = Json::array();
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char* rec = buf.data() + kRecord * static_cast<size_t>(i);
    const std::string base = Field(rec, 8), ext = Field(rec + 8, 3);
    const std::string name = ext.empty() ? base : base + "." + ext;
    // Byte 11 holds the attributes, and bit 0x10 marks a folder.
    const bool folder = (rec[11] & 0x10) != 0;
    const uint32_t fileSize = U32(rec + 12);
    // Made printable before Stamp sees it, as a record's time need not be digits; 14 plain digits
    // pass on to be formatted.
    const std::string stamp = ShowTerminalText(Field(rec + 16, 14));
    const std::string modified = Stamp(stamp);
    Json e = Json::object();
    PutTerminalText(e, "name", name);
    e["folder"] = folder;
    e["size"] = fileSize;
    e["modified"] = Stamp(stamp, 'T');
    e["attributes"] = rec[11];
    entries.push_back(e);
    // Holds the size and time columns, 33 characters with a normal time; snprintf cuts a longer
    // one. The name is appended afterwards as a string, so its length doesn't matter here.
    char line[64];
    std::snprintf(line, sizeof line, "%10s  %-19s  ", folder ? "<DIR>" : std::to_string(fileSize).c_str(),
                  modified.c_str());
    c.report->Line(line + ShowTerminalText(name) + (folder ? "\\" : ""));
  }
  c.report->json["entries"] = entries;
  c.report->Line(std::to_string(count) + (count == 1 ? " entry" : " entries"));
  return 0;
}

int32_t RunFormat(Context& c, int32_t disk) {
  if (int32_t r = HX_FormatDisk(c.link, &disk)) return r;
  c.report->json["disk"] = disk;
  c.report->Line("disk " + std::to_string(disk) + " formatted");
  return 0;
}

int32_t RunMakeFolder(Context& c, const std::string& path) {
  return Done(c, "created folder", path, HX_CreateFolder(c.link, path.c_str()));
}

int32_t RunRemoveFolder(Context& c, const std::string& path) {
  return Done(c, "removed folder", path, HX_DeleteFolder(c.link, path.c_str()));
}

int32_t RunRemoveFile(Context& c, const std::string& path) {
  return Done(c, "removed file", path, HX_DeleteFile(c.link, path.c_str()));
}

int32_t RunRename(Context& c, const std::string& path, const std::string& newName) {
  // The name hint is set first and PathLimit may replace it, so an overlong path is what gets
  // reported when both are wrong.
  if (int32_t r = HX_RenameFile(c.link, path.c_str(), newName.c_str())) {
    if (r == HX_ERR_INVALID_ARG && !Is83(newName)) c.report->detail = "new name " + newName + " is not an 8.3 name";
    return PathLimit(c, path, kMaxRenamePath, r);
  }
  c.report->json["path"] = HostText(path);
  c.report->json["newName"] = HostText(newName);
  c.report->Line("renamed " + path + " to " + newName);
  return 0;
}

void AddDiskCommands(CommandList* list) {
  // Builds the commands that take one required path. The inner lambdas copy what and run because
  // they are called after this function has returned; the help texts must therefore be string
  // literals or live as long.
  auto pathCommand = [list](const char* name, const char* help, const char* what,
                            int32_t (*run)(Context&, const std::string&), const char* example) {
    list->push_back({name, help, Needs::kTerminal,
                     [what, run](CLI::App& sub) -> Runner {
                       auto path = std::make_shared<std::string>();
                       sub.add_option("path", *path, what)->required();
                       return [path, run](Context& c) { return run(c, *path); };
                     },
                     example});
  };
  list->push_back({"df", "show a disk's total, used and free size", Needs::kTerminal,
                   [](CLI::App& sub) -> Runner {
                     // Shared between the option, which writes it during parsing, and the runner,
                     // which reads it later; 0 stays when no disk is given.
                     auto disk = std::make_shared<int32_t>(0);
                     sub.add_option("disk", *disk, "disk number (default 0)");
                     return [disk](Context& c) { return RunDiskSize(c, *disk); };
                   },
                   "hexlane df 1"});
  list->push_back({"ls", "list a folder (\"PDT\": the terminal's text listing)", Needs::kTerminal,
                   [](CLI::App& sub) -> Runner {
                     auto path = std::make_shared<std::string>("\\");
                     sub.add_option("path", *path, "terminal path, e.g. '\\DATA' or 1:/ (default: the top folder)");
                     return [path](Context& c) { return RunList(c, *path); };
                   },
                   "hexlane --json ls '\\DATA'"});
  list->push_back({"format", "empty a disk", Needs::kTerminal,
                   [](CLI::App& sub) -> Runner {
                     auto disk = std::make_shared<int32_t>(0);
                     // Required, unlike for df: emptying a disk should not fall back to a default
                     // number.
                     sub.add_option("disk", *disk, "disk number")->required();
                     return [disk](Context& c) { return RunFormat(c, *disk); };
                   },
                   "hexlane format 1"});
  pathCommand("mkdir", "create a folder", "terminal path of the new folder", RunMakeFolder, "hexlane mkdir '\\DATA'");
  pathCommand("rmdir", "remove an empty folder", "terminal path of the folder", RunRemoveFolder, "hexlane rmdir /DATA");
  pathCommand("rm", "remove a file", "terminal path of the file", RunRemoveFile, "hexlane rm '\\DATA\\OLD.TXT'");
  list->push_back({"mv", "rename a file (the new name in 8.3 form)", Needs::kTerminal,
                   [](CLI::App& sub) -> Runner {
                     auto path = std::make_shared<std::string>(), name = std::make_shared<std::string>();
                     sub.add_option("path", *path, "terminal path of the file")->required();
                     sub.add_option("name", *name, "new name, e.g. REPORT.TXT")->required();
                     return [path, name](Context& c) { return RunRename(c, *path, *name); };
                   },
                   "hexlane mv '\\DATA\\R1.TXT' REPORT.TXT"});
}

}  // namespace hxcli
