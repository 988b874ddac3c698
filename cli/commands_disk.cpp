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

constexpr size_t kRecord = 32;

std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string Printable(const char* p, size_t n) {
  std::string s(p, strnlen(p, n));
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
  return s;
}

// "20260517090807" -> "2026-05-17 09:08:07"; anything else as it is.
std::string Stamp(const std::string& t) {
  if (t.size() != 14 || !std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return t;
  return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(8, 2) + ":" +
         t.substr(10, 2) + ":" + t.substr(12, 2);
}

int32_t Done(Context& c, const std::string& what, const std::string& path, int32_t r) {
  if (r) return r;
  c.report->json.Set("path", path);
  c.report->Line(what + " " + path);
  return 0;
}

}  // namespace

int32_t RunDiskSize(Context& c, int32_t disk) {
  int32_t total = 0, used = 0, free = 0;
  if (int32_t r = HX_GetDiskSize(c.link, &disk, &total, &used, &free)) return r;
  c.report->json.Set("disk", disk).Set("total", total).Set("used", used).Set("free", free);
  c.report->Line("disk " + std::to_string(disk) + ": total " + std::to_string(total) + ", used " +
                 std::to_string(used) + ", free " + std::to_string(free) + " (terminal units; KiB on the simulator)");
  return 0;
}

int32_t RunList(Context& c, const std::string& path) {
  std::vector<unsigned char> buf(64 * 1024);
  int32_t count = 0, size = static_cast<int32_t>(buf.size());
  int32_t r = HX_DirDisk(c.link, path.c_str(), &count, buf.data(), &size);
  for (int tries = 0; r == HX_ERR_BUFFER_TOO_SMALL && tries < 3; ++tries) {
    buf.resize(static_cast<size_t>(size));  // the listing grew: ask again with room for it
    r = HX_DirDisk(c.link, path.c_str(), &count, buf.data(), &size);
  }
  if (r) return r;
  c.report->json.Set("path", path).Set("count", count);
  const size_t bytes = static_cast<size_t>(count) * kRecord;

  if (Upper(path) == "PDT") {
    Json lines = Json::Array();
    const std::string text(reinterpret_cast<const char*>(buf.data()), std::min(bytes, buf.size()));
    size_t pos = 0;
    for (int32_t i = 0; i < count && pos < text.size(); ++i) {
      const size_t eol = text.find("\r\n", pos);
      const std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
      lines.Push(line);
      c.report->Line(line);
      if (eol == std::string::npos) break;
      pos = eol + 2;
    }
    c.report->json.Set("lines", lines);
    return 0;
  }

  Json entries = Json::Array();
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char* rec = buf.data() + kRecord * static_cast<size_t>(i);
    const std::string base = Printable(reinterpret_cast<const char*>(rec), 8);
    const std::string ext = Printable(reinterpret_cast<const char*>(rec + 8), 3);
    const std::string name = ext.empty() ? base : base + "." + ext;
    const bool folder = (rec[11] & 0x10) != 0;
    const uint32_t fileSize = U32(rec + 12);
    const std::string modified = Stamp(Printable(reinterpret_cast<const char*>(rec + 16), 14));
    entries.Push(Json::Object()
                     .Set("name", name)
                     .Set("folder", folder)
                     .Set("size", fileSize)
                     .Set("modified", modified)
                     .Set("attributes", static_cast<int32_t>(rec[11])));
    char line[128];
    std::snprintf(line, sizeof line, "%10s  %-19s  %s%s", folder ? "<DIR>" : std::to_string(fileSize).c_str(),
                  modified.c_str(), name.c_str(), folder ? "\\" : "");
    c.report->Line(line);
  }
  c.report->json.Set("entries", entries);
  c.report->Line(std::to_string(count) + (count == 1 ? " entry" : " entries"));
  return 0;
}

int32_t RunFormat(Context& c, int32_t disk) {
  if (int32_t r = HX_FormatDisk(c.link, &disk)) return r;
  c.report->json.Set("disk", disk);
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
  if (int32_t r = HX_RenameFile(c.link, path.c_str(), newName.c_str())) return r;
  c.report->json.Set("path", path).Set("newName", newName);
  c.report->Line("renamed " + path + " to " + newName);
  return 0;
}

void AddDiskCommands(CommandList* list) {
  auto pathCommand = [list](const char* name, const char* help, const char* what,
                            int32_t (*run)(Context&, const std::string&)) {
    list->push_back({name, help, Needs::kTerminal, [what, run](CLI::App& sub) -> Runner {
                       auto path = std::make_shared<std::string>();
                       sub.add_option("path", *path, what)->required();
                       return [path, run](Context& c) { return run(c, *path); };
                     }});
  };
  list->push_back({"df", "show a disk's total, used and free size", Needs::kTerminal, [](CLI::App& sub) -> Runner {
                     auto disk = std::make_shared<int32_t>(0);
                     sub.add_option("disk", *disk, "disk number (default 0)");
                     return [disk](Context& c) { return RunDiskSize(c, *disk); };
                   }});
  list->push_back({"ls", "list a folder (\"PDT\": the terminal's text listing)", Needs::kTerminal,
                   [](CLI::App& sub) -> Runner {
                     auto path = std::make_shared<std::string>("\\");
                     sub.add_option("path", *path, "terminal path, e.g. \\DATA or 1:\\ (default \\)");
                     return [path](Context& c) { return RunList(c, *path); };
                   }});
  list->push_back({"format", "empty a disk", Needs::kTerminal, [](CLI::App& sub) -> Runner {
                     auto disk = std::make_shared<int32_t>(0);
                     sub.add_option("disk", *disk, "disk number")->required();
                     return [disk](Context& c) { return RunFormat(c, *disk); };
                   }});
  pathCommand("mkdir", "create a folder", "terminal path of the new folder", RunMakeFolder);
  pathCommand("rmdir", "remove an empty folder", "terminal path of the folder", RunRemoveFolder);
  pathCommand("rm", "remove a file", "terminal path of the file", RunRemoveFile);
  list->push_back({"mv", "rename a file (the new name in 8.3 form)", Needs::kTerminal, [](CLI::App& sub) -> Runner {
                     auto path = std::make_shared<std::string>(), name = std::make_shared<std::string>();
                     sub.add_option("path", *path, "terminal path of the file")->required();
                     sub.add_option("name", *name, "new name, e.g. REPORT.TXT")->required();
                     return [path, name](Context& c) { return RunRename(c, *path, *name); };
                   }});
}

}  // namespace hxcli
