// Connection wrapper of the deployment database: one connection at a time,
// opened around each statement.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct sqlite3;

class CDeployDatabase {
 public:
  CDeployDatabase() = default;
  virtual ~CDeployDatabase() = default;

  sqlite3* m_pDB = nullptr;
  std::atomic<int32_t> m_bOpen{0};
  std::string m_strPath;
};
