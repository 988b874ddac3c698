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
//      as a new database is. Making the tables anew costs ten times what the
//      calls cost, so the seeds leave that bit clear and only the inputs that
//      the fuzzer makes with it pay for it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

bool g_dropped = false;  // the tables were dropped since they were last made

// Every table, made as the exports make theirs.
void MakeTables() {
  hx::deploydb::CDbChange change(hx::theApp().Database());
  for (const auto* table : kTables) hx::deploydb::EnsureTable(change, *table);
  if (!change.Finish()) __builtin_trap();
  g_dropped = false;
}

// Every table gone (with its indexes), as in a database no call has written.
void DropTables() {
  CDeployDatabase& db = hx::theApp().Database();
  if (db.Open() != 0) __builtin_trap();  // no call holds the connection between calls
  for (const auto* table : kTables)
    if (db.Execute((std::string("DROP TABLE IF EXISTS ") + table->m_szName + ";").c_str()) != 0) __builtin_trap();
  db.Close();
  g_dropped = true;
}

// Each input's calls find the same database file with its tables empty,
// emptied through the library's own connection: a new file for every input
// would have the library open it, make its tables and prepare its statements
// anew each time, which cost more than all the rest.
void ResetDatabase() {
  if (g_dropped) MakeTables();
  static int64_t changesSeen = -1;  // the connection's row changes after the last reset
  CDeployDatabase& db = hx::theApp().Database();
  if (db.Open() != 0) __builtin_trap();
  // No row written since the last reset: the tables are still empty.
  if (sqlite3_total_changes64(db.m_pDB) != changesSeen) {
    // Through the connection's cache of prepared statements, as the exports'
    // own go; clearing a table writes every page of its indexes, so only a
    // table with rows is cleared.
    if (db.ExecuteBound("BEGIN;", {}) != 0) __builtin_trap();
    for (const auto* table : kTables) {
      const std::string name(table->m_szName);
      if (db.AnyRowBound("SELECT 1 FROM " + name + " LIMIT 1;", {}) == 1 &&
          db.ExecuteBound("DELETE FROM " + name + ";", {}) != 0)
        __builtin_trap();
    }
    if (db.ExecuteBound("COMMIT;", {}) != 0) __builtin_trap();
    changesSeen = sqlite3_total_changes64(db.m_pDB);
  }
  db.Close();
}

}  // namespace

// Much of this target's time goes to SQLite's allocations; with the default
// quarantine every one of them lands on memory not touched for long. A
// smaller one still holds far more than an input frees.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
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
  // The journal in memory: a journal file made and removed for every change
  // costs more system calls than the change itself.
  CDeployDatabase& db = hx::theApp().Database();
  if (db.Open() != 0 || db.Execute("PRAGMA journal_mode=MEMORY;") != 0) std::abort();
  db.Close();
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
  if (mode & 2) DropTables();
  bool packages = false;
  for (int call = 0; call < kMaxCalls && in.More(); ++call) packages |= DatabaseCall(in);
  ResetDatabase();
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
