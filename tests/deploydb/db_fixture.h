// A fresh database folder per test, the short open wait, and read-back of the
// database through SQLite's own C interface.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/app.h"
#include "deploydb/deploy_database.h"

namespace hxtest {

using Rows = std::vector<std::vector<std::string>>;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The install folder sits inside a folder of the test's own, so a test may
    // look one level up without meeting another test or another suite's run.
    root_ = std::filesystem::temp_directory_path() /
            ("hexlane-db-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    dir_ = root_ / "install";
    std::filesystem::create_directories(dir_);
    folder_ = dir_.string() + "/";
    savedDir_ = theApp().m_strInstallDir;
    savedPath_ = theApp().m_db.m_strPath;
    theApp().m_strInstallDir = folder_;
    theApp().m_db.m_strPath = folder_ + "Haldimar.db";
    savedMs_ = CDeployDatabase::s_nWaitMs.exchange(10);
    savedTries_ = CDeployDatabase::s_nWaitTries.exchange(5);
  }
  void TearDown() override {
    CDeployDatabase::s_nWaitMs = savedMs_;
    CDeployDatabase::s_nWaitTries = savedTries_;
    theApp().m_strInstallDir = savedDir_;
    theApp().m_db.m_strPath = savedPath_;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string DbPath() const { return folder_ + "Haldimar.db"; }

  // Every row of a query, null cells as "<null>"; a failed query fails the test.
  Rows Query(const std::string& sql) const {
    sqlite3* db = nullptr;
    Rows rows;
    EXPECT_EQ(sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  // Runs statements on a connection of the test's own.
  void Exec(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  std::string File(const std::string& name) const { return folder_ + name; }

  void WriteFile(const std::string& path, const std::string& content) const {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder_ + name); }

  std::filesystem::path root_;
  std::filesystem::path dir_;
  std::string folder_;

 private:
  std::string savedDir_, savedPath_;
  int32_t savedMs_ = 0, savedTries_ = 0;
};

}  // namespace hxtest
