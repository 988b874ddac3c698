// The value lookup of the deployment database on a 100,000-row table with
// the library's index on the column: the indexed query against reading every
// distinct value. Arg 0
// looks for a value in the first row, 1 for one in the last row, 2 for a
// value that no row holds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "deploydb/deploy_database.h"
#include "deploydb/deploy_tables.h"

namespace {

// The recursive insert below stops at i < 99999, which gives the rows 0 to 99999, so that literal
// and this count must change together.
constexpr int kRows = 100000;

struct LookupTable {
  std::filesystem::path dir;
  CDeployDatabase db;
  int rows = 0;
  LookupTable() {
    dir = std::filesystem::temp_directory_path() / std::string("hexlane-bench-").append(std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    db.m_strPath = (dir / "Haldimar.db").string();
    // A database left by an earlier process with the same id would make CREATE TABLE fail, so it
    // goes first.
    std::filesystem::remove(db.m_strPath);
    sqlite3* raw = nullptr;
    sqlite3_open(db.m_strPath.c_str(), &raw);
    sqlite3_exec(raw,
                 "CREATE TABLE FilesList(Name TEXT,File TEXT,Location TEXT,Overwrite "
                 "NUMERIC,Project NUMERIC);"
                 "BEGIN;"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                 "INSERT INTO FilesList SELECT 'entry-' || i, '/src/file-' || i || '.dat', "
                 "'B:\\file-' || i, 1, 0 FROM n;"
                 "COMMIT;"
                 "CREATE INDEX idx_FilesList_Name ON FilesList(Name);",
                 nullptr, nullptr, nullptr);
    // This count is the check on the whole fill: if the table could not be made, the query fails,
    // the callback does not run and rows stays 0.
    sqlite3_exec(
        raw, "SELECT count(*) FROM FilesList;",
        [](void* out, int, char** cells, char**) {
          *static_cast<int*>(out) = std::stoi(cells[0]);
          return 0;
        },
        &rows, nullptr);
    sqlite3_close(raw);
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  ~LookupTable() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built at the first call and shared by both benchmarks, so the table is filled once and outside
// the timed loops.
LookupTable& Table() {
  static LookupTable table;
  return table;
}

// For 1 this gives entry-99999, the last row inserted.
std::string Probe(int64_t which) {
  if (which == 0) return "entry-0";
  if (which == 1) return std::string("entry-").append(std::to_string(kRows - 1));
  return "absent";
}

void BM_ValueExistsIndexed(benchmark::State& state) {
  LookupTable& t = Table();
  // SkipWithError does not leave the function; it makes the timed loop below run no iterations.
  if (t.rows != kRows) state.SkipWithError("the table was not filled");
  const std::string value = Probe(state.range(0));
  // Open and Close stay outside the loop, so the time is the lookup's alone.
  if (t.db.Open() != 0) state.SkipWithError("the database does not open");
  for (auto _ : state) benchmark::DoNotOptimize(hx::deploydb::ValueExists(t.db, "FilesList", "Name", value));
  t.db.Close();
}
BENCHMARK(BM_ValueExistsIndexed)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Kept the same as the indexed benchmark except for the function called, so the two times compare
// directly.
void BM_ValueExistsScan(benchmark::State& state) {
  LookupTable& t = Table();
  if (t.rows != kRows) state.SkipWithError("the table was not filled");
  const std::string value = Probe(state.range(0));
  if (t.db.Open() != 0) state.SkipWithError("the database does not open");
  for (auto _ : state) benchmark::DoNotOptimize(hx::deploydb::ValueExistsScan(t.db, "FilesList", "Name", value));
  t.db.Close();
}
BENCHMARK(BM_ValueExistsScan)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
