// The database connection: taken by one caller at a time through the m_bOpen
// flag, and closed again after every statement. Waiters queue by ticket, so
// that a holder that closes and opens again goes behind them instead of
// taking the connection back before any of them wakes. No busy time-out is
// set, so a file locked by another program fails at once with SQLite's busy
// code.
#include "deploydb/deploy_database.h"

#include "deploydb/sqlite_api.h"

#include <algorithm>
#include <chrono>

std::atomic<int32_t> CDeployDatabase::s_nWaitMs{200};
std::atomic<int32_t> CDeployDatabase::s_nWaitTries{20};

namespace {

int32_t Bind(sqlite3_stmt* stmt, const std::vector<DbValue>& values) {
  int index = 1;
  for (const DbValue& v : values) {
    const int rc = v.m_bText ? hx::deploydb::Sqlite()->bind_text(stmt, index, v.m_strText.c_str(),
                                                 static_cast<int>(v.m_strText.size()),
                                                 SQLITE_TRANSIENT)
                             : hx::deploydb::Sqlite()->bind_int(stmt, index, v.m_nNumber);
    if (rc != SQLITE_OK) return rc;
    ++index;
  }
  return SQLITE_OK;
}

}  // namespace

int32_t CDeployDatabase::Open() {
  // Without SQLite (a run-time binding that found no library) nothing opens.
  if (!hx::deploydb::Sqlite()) return SQLITE_CANTOPEN;
  {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_aWaiters.empty() || m_bOpen.load(std::memory_order_relaxed) != 0) {
      const uint64_t ticket = m_nNextTicket++;
      m_aWaiters.push_back(ticket);
      const auto bound = std::chrono::milliseconds(
          std::max<int64_t>(0, int64_t{s_nWaitTries.load()} * s_nWaitMs.load()));
      const bool turn = m_released.wait_for(lock, bound, [&] {
        return m_bOpen.load(std::memory_order_relaxed) == 0 && m_aWaiters.front() == ticket;
      });
      m_aWaiters.erase(std::find(m_aWaiters.begin(), m_aWaiters.end(), ticket));
      if (!turn) {
        m_released.notify_all();  // the next in line may be first now
        return SQLITE_BUSY;
      }
    }
    m_bOpen.store(1, std::memory_order_relaxed);
  }
  sqlite3* db = nullptr;
  const int rc = hx::deploydb::Sqlite()->open(m_strPath.c_str(), &db);
  if (rc != SQLITE_OK) {
    hx::deploydb::Sqlite()->close(db);  // a failed open still hands out a handle
    Release();
    return rc;
  }
  m_pDB = db;
  return SQLITE_OK;
}

void CDeployDatabase::Close() {
  if (m_bOpen.load(std::memory_order_relaxed) == 0) return;
  // The handle is closed before the flag is given up, so that the next holder
  // never meets a half-closed connection.
  sqlite3* db = m_pDB;
  m_pDB = nullptr;
  hx::deploydb::Sqlite()->close(db);
  Release();
}

void CDeployDatabase::Release() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bOpen.store(0, std::memory_order_relaxed);
  }
  m_released.notify_all();
}

size_t CDeployDatabase::Waiting() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_aWaiters.size();
}

int32_t CDeployDatabase::Execute(const char* statement) {
  if (!m_pDB) return SQLITE_ERROR;
  return hx::deploydb::Sqlite()->exec(m_pDB, statement, nullptr, nullptr, nullptr);
}

int32_t CDeployDatabase::GetTable(const char* query, char*** cells, int* rows, int* columns) {
  if (!m_pDB) return SQLITE_ERROR;
  return hx::deploydb::Sqlite()->get_table(m_pDB, query, cells, rows, columns, nullptr);
}

void CDeployDatabase::FreeTable(char** cells) {
  if (!m_pDB) return;
  hx::deploydb::Sqlite()->free_table(cells);
}

int32_t CDeployDatabase::ExecuteOnce(const char* statement) {
  const int32_t rc = Open();
  if (rc != SQLITE_OK) return rc;
  const int32_t result = Execute(statement);
  Close();
  return result;
}

int32_t CDeployDatabase::ExecuteBound(const std::string& statement,
                                      const std::vector<DbValue>& values) {
  if (!m_pDB) return SQLITE_ERROR;
  sqlite3_stmt* stmt = nullptr;
  int rc = hx::deploydb::Sqlite()->prepare_v2(m_pDB, statement.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = Bind(stmt, values);
  if (rc == SQLITE_OK) {
    do rc = hx::deploydb::Sqlite()->step(stmt);
    while (rc == SQLITE_ROW);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  hx::deploydb::Sqlite()->finalize(stmt);
  return rc;
}

int32_t CDeployDatabase::ExecuteOnceBound(const std::string& statement,
                                          const std::vector<DbValue>& values) {
  const int32_t rc = Open();
  if (rc != SQLITE_OK) return rc;
  const int32_t result = ExecuteBound(statement, values);
  Close();
  return result;
}

int32_t CDeployDatabase::QueryBound(const std::string& query, const std::vector<DbValue>& values,
                                    std::vector<std::vector<std::string>>& rows) {
  rows.clear();
  if (!m_pDB) return SQLITE_ERROR;
  sqlite3_stmt* stmt = nullptr;
  int rc = hx::deploydb::Sqlite()->prepare_v2(m_pDB, query.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = Bind(stmt, values);
  if (rc == SQLITE_OK) {
    const int columns = hx::deploydb::Sqlite()->column_count(stmt);
    while ((rc = hx::deploydb::Sqlite()->step(stmt)) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int c = 0; c < columns; ++c) {
        const unsigned char* text = hx::deploydb::Sqlite()->column_text(stmt, c);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  hx::deploydb::Sqlite()->finalize(stmt);
  if (rc != SQLITE_OK) rows.clear();
  return rc;
}

int32_t CDeployDatabase::AnyRowBound(const std::string& query,
                                     const std::vector<DbValue>& values) {
  if (!m_pDB) return 0;
  sqlite3_stmt* stmt = nullptr;
  if (hx::deploydb::Sqlite()->prepare_v2(m_pDB, query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return 0;
  int32_t result = 0;
  if (Bind(stmt, values) == SQLITE_OK) {
    const int rc = hx::deploydb::Sqlite()->step(stmt);
    result = rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 2 : 0;
  }
  hx::deploydb::Sqlite()->finalize(stmt);
  return result;
}
