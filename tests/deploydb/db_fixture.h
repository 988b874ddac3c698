// A fresh database folder per test, the short open wait, and read-back of the
// database through SQLite's own C interface.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/app.h"
#include "deploydb/deploy_database.h"
#include "deploydb/sqlite_api.h"
#include "platform/path.h"
#include "support/portable.h"

namespace hxtest {

using hx::theApp;

using Rows = std::vector<std::vector<std::string>>;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Windows build binds SQLite at run time and puts the sqlite3.dll it
    // builds beside the test program, so a missing one is a fault of the build.
    ASSERT_TRUE(hx::deploydb::Sqlite()) << "no sqlite3.dll beside the test program or on the search path";
    // The install folder sits inside a folder of the test's own, so a test may
    // look one level up without meeting another test or another suite's run.
    root_ = hxtest::MakeTempDir("hexlane-db-");
    ASSERT_FALSE(root_.empty());
    dir_ = root_ / "install";
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
    folder_ = dir_.string() + hx::PathSeparator();
    savedDir_ = theApp().InstallDir();
    savedPath_ = theApp().Database().m_strPath;
    theApp().UseInstallDir(folder_);
    savedMs_ = CDeployDatabase::s_nWaitMs.exchange(10);
    savedTries_ = CDeployDatabase::s_nWaitTries.exchange(5);
    ready_ = true;
  }
  void TearDown() override {
    if (!ready_) return;
    CDeployDatabase::s_nWaitMs = savedMs_;
    CDeployDatabase::s_nWaitTries = savedTries_;
    theApp().UseInstallDir(savedDir_);
    theApp().Database().m_strPath = savedPath_;
    // The kept connection holds the file open, which Windows does not remove.
    theApp().Database().Disconnect();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string DbPath() const { return folder_ + "Haldimar.db"; }

  // SQLite as the library reaches it (linked, or bound from sqlite3.dll).
  static const hx::deploydb::SqliteApi& Db() { return *hx::deploydb::Sqlite(); }

  // Every row of a query, null cells as "<null>"; a failed query fails the test.
  Rows Query(const std::string& sql) const {
    sqlite3* db = nullptr;
    Rows rows;
    EXPECT_EQ(Db().open(DbPath().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(Db().prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && Db().step(st) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < Db().column_count(st); ++c) {
        const unsigned char* t = Db().column_text(st, c);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
      }
    }
    Db().finalize(st);
    Db().close(db);
    return rows;
  }

  // Runs statements on a connection of the test's own.
  void Exec(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(Db().open(DbPath().c_str(), &db), SQLITE_OK);
    const int rc = Db().exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sql;
    Db().close(db);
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
  bool ready_ = false;  // SetUp got through (a skipped test changes nothing)
  std::string folder_;

 private:
  std::string savedDir_, savedPath_;
  int32_t savedMs_ = 0, savedTries_ = 0;
};

}  // namespace hxtest
