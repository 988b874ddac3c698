// Fuzzes what the deployment side takes from outside: package files read back
// by HXX_DecryptPackage, and the texts of the four database exports (their
// where and set lists above all, whose names choose columns) on a database of
// this process's own, in a temporary folder that stands for the companion
// application's.
//
// Input: byte 0 by % 2 picks the mode.
//   0: a package file: byte 1 picks the buffer (by % 3: the file's size, one
//      byte short of it, none), the rest is the file's content;
//   1: up to three database calls, each a selector byte (% 4: files list,
//      package list, deployment list, deployment abort), an action byte
//      (% 3: insert, delete, update; 3 to 5 keep the byte as it is, which the
//      exports refuse) and a number byte for every numeric parameter, then
//      the texts of the call, each ended by a NUL byte: the value texts,
//      then the where list, then the set list. Texts that name files (paths,
//      package names) pick one of the folder's own files or names, so that a
//      package is only ever built from, and written to, the folder.
//      The calls start on the same database each time, with every table
//      there and empty, or with bit 1 of byte 0 set on one without tables,
//      as a new database is, where the calls make the tables they use.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "api/app.h"
#include "deploydb/db_change.h"
#include "deploydb/deploy_database.h"
#include "deploydb/deploy_schema.h"
#include "hexlane/hexlane.h"
#include "sqlite_memory.h"

namespace {

// Enough to insert a row and then delete or update it by a list.
constexpr int kMaxCalls = 3;

std::string g_folder;              // the install folder: the database and package files
std::string g_package;             // where a package file of the input is written
std::vector<std::string> g_paths;  // files a package may carry

class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_p(data), m_n(size) {}
  bool More() const { return m_at < m_n; }
  uint8_t U8() { return m_at < m_n ? m_p[m_at++] : 0; }
  // Up to the next NUL (or the end); the NUL is taken.
  std::string Text() {
    std::string s;
    while (m_at < m_n && m_p[m_at] != 0) s.push_back(static_cast<char>(m_p[m_at++]));
    if (m_at < m_n) ++m_at;
    return s;
  }
  const uint8_t* Rest(size_t* n) {
    *n = m_n - m_at;
    return m_p + m_at;
  }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_at = 0;
};

void WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
}

void DecryptOne(Input& in) {
  const uint8_t pick = in.U8() % 3;
  size_t n = 0;
  const uint8_t* content = in.Rest(&n);
  WriteFile(g_package, content, n);
  // On the heap with its exact size, so a byte written past it is seen.
  std::vector<uint8_t> buffer(pick == 0 ? n : pick == 1 && n ? n - 1 : 0);
  int32_t length = static_cast<int32_t>(buffer.size());
  const int32_t r = HXX_DecryptPackage(g_package.c_str(), pick == 2 ? nullptr : buffer.data(), &length);
  if (r == HX_OK && static_cast<size_t>(length) > buffer.size()) __builtin_trap();  // more than it had room for
}

// A path a package may carry, picked by the text's first byte (empty stays empty).
std::string PathOf(const std::string& text) {
  if (text.empty()) return text;
  return g_paths[static_cast<uint8_t>(text[0]) % g_paths.size()];
}

// A package name made of the text's letters and digits: it names a file in the folder.
std::string NameOf(const std::string& text) {
  std::string name;
  for (char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name.push_back(c);
  return name.substr(0, 32);
}

// One call; whether it was one that may write package files.
bool DatabaseCall(Input& in) {
  const uint8_t selector = in.U8() % 4;
  const uint8_t actionByte = in.U8();
  const int32_t action = actionByte % 6 < 3 ? actionByte % 6 : actionByte;
  switch (selector) {
    case 0: {
      const int32_t overwrite = in.U8() % 3, project = in.U8() % 3;
      const std::string name = in.Text(), source = PathOf(in.Text()), dest = in.Text();
      const std::string where = in.Text(), set = in.Text();
      HX_DBSetFilesList(name.c_str(), source.c_str(), dest.c_str(), overwrite, project, action, where.c_str(),
                        set.c_str());
      break;
    }
    case 1: {
      const int32_t project = in.U8() % 3, fw = in.U8() % 3, program = in.U8() % 3, fileList = in.U8() % 3;
      const std::string deploy = in.Text(), package = NameOf(in.Text()), projectPath = PathOf(in.Text()),
                        fwPath = PathOf(in.Text()), programPath = PathOf(in.Text()), listName = in.Text();
      const std::string where = in.Text(), set = in.Text();
      HX_DBSetPackageList(deploy.c_str(), package.c_str(), project, projectPath.c_str(), fw, fwPath.c_str(), program,
                          programPath.c_str(), fileList, listName.c_str(), action, where.c_str(), set.c_str());
      break;
    }
    case 2: {
      const int32_t deployStatus = in.U8() % 4, upgradeStatus = in.U8() % 4;
      const std::string setTime = in.Text(), deploy = in.Text(), package = NameOf(in.Text()), site = in.Text(),
                        device = in.Text(), deployTime = in.Text(), upgradeTime = in.Text();
      const std::string where = in.Text(), set = in.Text();
      HX_DBSetDeployList(setTime.c_str(), deploy.c_str(), package.c_str(), site.c_str(), device.c_str(),
                         deployTime.c_str(), deployStatus, upgradeTime.c_str(), upgradeStatus, action, where.c_str(),
                         set.c_str());
      break;
    }
    default: {
      const std::string setTime = in.Text(), deploy = in.Text(), site = in.Text();
      const std::string where = in.Text(), set = in.Text();
      HX_DBSetDeployAbort(setTime.c_str(), deploy.c_str(), site.c_str(), action, where.c_str(), set.c_str());
      break;
    }
  }
  return selector == 1;
}

const hx::deploydb::TableSchema* const kTables[] = {
    &hx::deploydb::kFilesListSchema, &hx::deploydb::kPackageListSchema, &hx::deploydb::kDeploymentStatusSchema,
    &hx::deploydb::kDeploymentListSchema, &hx::deploydb::kDeploymentAbortSchema};

// The library's connection holds its database in memory, as an image put in
// place of the file's content: an input starts on a copy of one of two
// images, so that neither dropping nor making tables (each a schema change
// that every cached statement then prepares again) is paid between inputs.
// The library sees its file unchanged and keeps the connection.
unsigned char* g_tables = nullptr;  // every table there, all empty
sqlite3_int64 g_tablesSize = 0;
int64_t g_changesSeen = -1;  // the connection's row changes when the tables were last empty

// The connection's database becomes a copy of image (none: a new database).
void Restore(const unsigned char* image, sqlite3_int64 size) {
  CDeployDatabase& db = hx::theApp().Database();
  if (db.Open() != 0) __builtin_trap();  // no call holds the connection between calls
  unsigned char* copy = nullptr;
  if (size) {
    copy = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
    if (!copy) __builtin_trap();
    std::memcpy(copy, image, static_cast<size_t>(size));
  }
  // SQLite frees the copy when the next image replaces it.
  if (sqlite3_deserialize(db.m_pDB, "main", copy, size, size,
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
    __builtin_trap();
  g_changesSeen = sqlite3_total_changes64(db.m_pDB);
  db.Close();
}

// The image with every table, made as the exports make theirs.
void MakeTables() {
  Restore(nullptr, 0);
  CDeployDatabase& db = hx::theApp().Database();
  {
    hx::deploydb::CDbChange change(db);
    for (const auto* table : kTables) hx::deploydb::EnsureTable(change, *table);
    if (!change.Finish()) __builtin_trap();
  }
  if (db.Open() != 0) __builtin_trap();
  g_tables = sqlite3_serialize(db.m_pDB, "main", &g_tablesSize, 0);
  if (!g_tables) __builtin_trap();
  db.Close();
}

// The tables back to empty for the next input. After an input that began on
// a new database its own tables go with the image; otherwise only the tables
// that got rows are cleared, through the connection's cache of prepared
// statements as the exports' own statements go, which leaves the schema and
// with it every cached statement as they are.
void ResetDatabase(bool fresh) {
  if (fresh) {
    Restore(g_tables, g_tablesSize);
    return;
  }
  CDeployDatabase& db = hx::theApp().Database();
  if (db.Open() != 0) __builtin_trap();
  // Still the image: had the library opened its file again, the inputs would
  // go on on a database with other tables than they were made for.
  sqlite3_int64 size = 0;
  if (!sqlite3_serialize(db.m_pDB, "main", &size, SQLITE_SERIALIZE_NOCOPY)) __builtin_trap();
  if (sqlite3_total_changes64(db.m_pDB) != g_changesSeen) {
    if (db.ExecuteBound("BEGIN;", {}) != 0) __builtin_trap();
    for (const auto* table : kTables) {
      const std::string name(table->m_szName);
      if (db.AnyRowBound("SELECT 1 FROM " + name + " LIMIT 1;", {}) == 1 &&
          db.ExecuteBound("DELETE FROM " + name + ";", {}) != 0)
        __builtin_trap();
    }
    if (db.ExecuteBound("COMMIT;", {}) != 0) __builtin_trap();
    g_changesSeen = sqlite3_total_changes64(db.m_pDB);
  }
  db.Close();
}

}  // namespace

// The library's own allocations still go through ASan's quarantine; with the
// default size every one of them lands on memory not touched for long. A
// smaller one still holds far more than an input frees.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!hx::fuzz::UseSqliteMemory()) std::abort();
  // SQLite's own memory statistics take a lock for every allocation, and
  // this target allocates mostly in SQLite.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  const std::filesystem::path shm("/dev/shm");
  std::error_code ec;
  const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
  g_folder = (base / ("hexlane-package-fuzz-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(g_folder);
  std::atexit([] { std::filesystem::remove_all(g_folder); });
  // Read when the library first runs: the database and packages live here.
  setenv("HEXLANE_INSTALL_DIR", (g_folder + "/").c_str(), 1);
  g_package = g_folder + "/input.pkg";

  // A project, a firmware image, a program and a plain file.
  for (const char* name : {"/APP.PRJ", "/FW.BIN", "/PROG.EXE", "/DATA.TXT"}) {
    g_paths.push_back(g_folder + name);
    const std::string content = std::string("content of ") + name;
    WriteFile(g_paths.back(), content.data(), content.size());
  }
  MakeTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Input in(data, size);
  const uint8_t mode = in.U8();
  if (mode % 2 == 0) {
    DecryptOne(in);
    return 0;
  }
  const bool fresh = mode & 2;
  if (fresh) Restore(nullptr, 0);
  bool packages = false;
  for (int call = 0; call < kMaxCalls && in.More(); ++call) packages |= DatabaseCall(in);
  ResetDatabase(fresh);
  if (!packages) return 0;
  // The package files built go too.
  std::error_code ec;
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(g_folder, ec)) {
    const std::string path = entry.path().string();
    if (path != hx::theApp().Database().m_strPath && std::find(g_paths.begin(), g_paths.end(), path) == g_paths.end())
      made.push_back(path);
  }
  for (const auto& path : made) std::filesystem::remove_all(path, ec);
  return 0;
}
