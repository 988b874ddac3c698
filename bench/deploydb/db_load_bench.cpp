// The files list loaded from 0 to N rows (100,000 by default) one
// HX_DBSetFilesList call per row, against plain SQLite doing the same work on
// a file of its own in the same run: the same table and indexes, the same
// name check before each insert and update, one commit per row. At 0, 10,000
// and N rows a window of 1000 inserts and 1000 updates (by name, of a random
// existing row) gives the cost per row; the goals are printed as ratios.
//
//   hexlane-db-bench [rows]            (default 100000)
//   HEXLANE_BENCH_DIR: the folder of the database files (default /dev/shm, else the temp folder)
//
// In memory a commit costs no disk flush, so the figures are the work of the
// library and of SQLite rather than the disk's.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hexlane/hexlane.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWindow = 1000;  // rows inserted and rows updated at each window
constexpr int kBlock = 100;    // rows timed together

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "hexlane-db-bench: %s\n", what.c_str());
  std::exit(1);
}

std::string Name(long i) { return "entry-" + std::to_string(i); }
std::string Source(long i) { return "/srv/deploy/files/file-" + std::to_string(i) + ".dat"; }
std::string Dest(long i) { return "B:\\data\\file-" + std::to_string(i) + ".dat"; }

// The rows an update picks: the same pseudo-random sequence for both sides.
struct Picker {
  uint64_t state = 0x2545F4914F6CDD1DULL;
  long Next(long below) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<long>((state >> 33) % static_cast<uint64_t>(below));
  }
};

// One side of the comparison: insert row i, update row i with a new destination.
struct Side {
  std::function<void(long)> insert;
  std::function<void(long, long)> update;
};

struct Figures {
  std::vector<double> insertUs;  // per row, at each window
  std::vector<double> updateUs;
  double loadSeconds = 0;  // rows 0 .. N-1, windows included, updates not
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Both sides run block by block in turn, so that the load of a shared machine
// falls on both alike; a window's cost per row is the median of its blocks.
void Run(const Side& lib, const Side& plain, long rows, const std::vector<long>& windows, Figures& fl, Figures& fp) {
  Picker pick;
  long next = 0, serial = 0;
  auto timed = [](const std::function<void()>& work) {
    const auto t0 = Clock::now();
    work();
    return Seconds(t0);
  };
  auto insertBlock = [&](long end, double& libSeconds, double& plainSeconds) {
    const long from = next;
    libSeconds = timed([&] {
      for (long i = from; i < end; ++i) lib.insert(i);
    });
    plainSeconds = timed([&] {
      for (long i = from; i < end; ++i) plain.insert(i);
    });
    next = end;
  };
  for (const long at : windows) {
    while (next < at) {
      double l, p;
      insertBlock(std::min(at, next + kBlock), l, p);
      fl.loadSeconds += l;
      fp.loadSeconds += p;
    }
    std::vector<double> li, pi, lu, pu;
    for (int b = 0; b < kWindow / kBlock; ++b) {
      double l, p;
      insertBlock(next + kBlock, l, p);
      if (at < rows) {
        fl.loadSeconds += l;
        fp.loadSeconds += p;
      }
      li.push_back(l * 1e6 / kBlock);
      pi.push_back(p * 1e6 / kBlock);
    }
    for (int b = 0; b < kWindow / kBlock; ++b) {
      std::vector<long> picked;
      for (int k = 0; k < kBlock; ++k) picked.push_back(pick.Next(next));
      const long first = serial;
      serial += kBlock;
      lu.push_back(timed([&] {
                     for (int k = 0; k < kBlock; ++k) lib.update(picked[k], first + k);
                   }) *
                   1e6 / kBlock);
      pu.push_back(timed([&] {
                     for (int k = 0; k < kBlock; ++k) plain.update(picked[k], first + k);
                   }) *
                   1e6 / kBlock);
    }
    fl.insertUs.push_back(Median(li));
    fp.insertUs.push_back(Median(pi));
    fl.updateUs.push_back(Median(lu));
    fp.updateUs.push_back(Median(pu));
  }
}

// The library through its exports.
Side LibrarySide() {
  Side s;
  s.insert = [](long i) {
    const int32_t rc =
        HX_DBSetFilesList(Name(i).c_str(), Source(i).c_str(), Dest(i).c_str(), 1, 0, 0, nullptr, nullptr);
    if (rc != HX_OK) Fail("insert of row " + std::to_string(i) + " gave " + std::to_string(rc));
  };
  s.update = [](long i, long serial) {
    const std::string dest = "C:\\moved\\" + std::to_string(serial);
    const int32_t rc = HX_DBSetFilesList(Name(i).c_str(), "", dest.c_str(), 0, 0, 2, "pName", "pDest");
    if (rc != HX_OK) Fail("update of row " + std::to_string(i) + " gave " + std::to_string(rc));
  };
  return s;
}

// Plain SQLite: prepared statements, a transaction (and so a commit) per row.
class Plain {
 public:
  explicit Plain(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("plain: cannot open " + path);
    Exec(
        "CREATE TABLE FilesList(Name TEXT,File TEXT,Location TEXT,Overwrite NUMERIC,Project NUMERIC);"
        "CREATE INDEX idx_FilesList_Name ON FilesList(Name);"
        "CREATE INDEX idx_FilesList_File ON FilesList(File);"
        "CREATE INDEX idx_FilesList_Location ON FilesList(Location);");
    check_ = Prepare("SELECT 1 FROM FilesList WHERE Name = ?1 LIMIT 1;");
    insert_ = Prepare("INSERT INTO FilesList(Name,File,Location,Overwrite,Project) VALUES(?1,?2,?3,?4,?5);");
    update_ = Prepare("UPDATE FilesList SET Location = ?1 WHERE Name = ?2;");
  }
  ~Plain() {
    for (sqlite3_stmt* st : {check_, insert_, update_}) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  Side AsSide() {
    Side s;
    s.insert = [this](long i) {
      Exec("BEGIN;");
      const std::string name = Name(i), src = Source(i), dest = Dest(i);
      sqlite3_bind_text(check_, 1, name.c_str(), -1, SQLITE_STATIC);
      const bool exists = sqlite3_step(check_) == SQLITE_ROW;
      sqlite3_reset(check_);
      if (exists) Fail("plain: row " + std::to_string(i) + " exists");
      sqlite3_bind_text(insert_, 1, name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 2, src.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 3, dest.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(insert_, 4, 1);
      sqlite3_bind_int(insert_, 5, 0);
      if (sqlite3_step(insert_) != SQLITE_DONE) Fail("plain: insert failed");
      sqlite3_reset(insert_);
      Exec("COMMIT;");
    };
    s.update = [this](long i, long serial) {
      Exec("BEGIN;");
      const std::string name = Name(i), dest = "C:\\moved\\" + std::to_string(serial);
      sqlite3_bind_text(check_, 1, name.c_str(), -1, SQLITE_STATIC);
      const bool exists = sqlite3_step(check_) == SQLITE_ROW;
      sqlite3_reset(check_);
      if (!exists) Fail("plain: row " + std::to_string(i) + " is missing");
      sqlite3_bind_text(update_, 1, dest.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(update_, 2, name.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(update_) != SQLITE_DONE) Fail("plain: update failed");
      sqlite3_reset(update_);
      Exec("COMMIT;");
    };
    return s;
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail(std::string("plain: ") + sqlite3_errmsg(db_));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) Fail(std::string("plain: ") + sqlite3_errmsg(db_));
    return st;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *check_ = nullptr, *insert_ = nullptr, *update_ = nullptr;
};

long CountRows(const std::string& path) {
  sqlite3* db = nullptr;
  long n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        db, "SELECT count(*) FROM FilesList;",
        [](void* out, int, char** cells, char**) {
          *static_cast<long*>(out) = std::atol(cells[0]);
          return 0;
        },
        &n, nullptr);
  sqlite3_close(db);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
  if (rows < kWindow) Fail("rows must be at least " + std::to_string(kWindow));
  const char* benchDir = std::getenv("HEXLANE_BENCH_DIR");
  std::error_code ec;
  std::filesystem::path base = benchDir && *benchDir                           ? std::filesystem::path(benchDir)
                               : std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
  const std::filesystem::path root = base / ("hexlane-db-bench-" + std::to_string(::getpid()));
  const std::filesystem::path libDir = root / "library", plainDir = root / "plain";
  std::filesystem::create_directories(libDir);
  std::filesystem::create_directories(plainDir);
  // Read once, at the library's first call.
  ::setenv("HEXLANE_INSTALL_DIR", (libDir.string() + "/").c_str(), 1);

  std::vector<long> windows{0};
  if (rows > 10000) windows.push_back(10000);
  windows.push_back(rows);

  std::printf("files list, %ld rows, one call (library) or one commit (plain SQLite) per row, in %s\n", rows,
              root.string().c_str());
  std::fflush(stdout);
  Figures lib, plain;
  {
    Plain p((plainDir / "Haldimar.db").string());
    Run(LibrarySide(), p.AsSide(), rows, windows, lib, plain);
  }
  const long libRows = CountRows((libDir / "Haldimar.db").string());
  const long plainRows = CountRows((plainDir / "Haldimar.db").string());
  std::filesystem::remove_all(root, ec);
  if (libRows != rows + kWindow || plainRows != rows + kWindow)
    Fail("row counts " + std::to_string(libRows) + " and " + std::to_string(plainRows) + ", expected " +
         std::to_string(rows + kWindow));

  std::printf("\n%10s  %14s %14s  %14s %14s\n", "rows", "insert us/row", "plain us/row", "update us/row",
              "plain us/row");
  for (size_t i = 0; i < windows.size(); ++i)
    std::printf("%10ld  %14.1f %14.1f  %14.1f %14.1f\n", windows[i], lib.insertUs[i], plain.insertUs[i],
                lib.updateUs[i], plain.updateUs[i]);
  std::printf("\nload of %ld rows: library %.2f s, plain SQLite %.2f s\n", rows, lib.loadSeconds, plain.loadSeconds);
  const double insertGrowth = lib.insertUs.back() / lib.insertUs.front();
  const double updateGrowth = lib.updateUs.back() / lib.updateUs.front();
  const double loadRatio = lib.loadSeconds / plain.loadSeconds;
  auto verdict = [](double v, double goal) { return v <= goal ? "met" : "MISSED"; };
  std::printf("insert cost at %ld / at 0 rows: %.2f (goal <= 1.5, %s)\n", rows, insertGrowth,
              verdict(insertGrowth, 1.5));
  std::printf("update cost at %ld / at 0 rows: %.2f (goal <= 1.5, %s)\n", rows, updateGrowth,
              verdict(updateGrowth, 1.5));
  std::printf("load, library / plain SQLite: %.2f (goal <= 2, %s)\n", loadRatio, verdict(loadRatio, 2.0));
  return 0;
}
