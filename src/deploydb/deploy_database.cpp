// The database connection: taken by one caller at a time through the m_bOpen
// flag, and closed again after every statement. No busy time-out is set, so a
// file locked by another program fails at once with SQLite's busy code.
#include "deploydb/deploy_database.h"

#include "deploydb/sqlite_api.h"
#include "platform/clock.h"

using hx::deploydb::Sqlite;

std::atomic<int32_t> CDeployDatabase::s_nWaitMs{200};
std::atomic<int32_t> CDeployDatabase::s_nWaitTries{20};

namespace {

bool TakeFlag(std::atomic<int32_t>& flag) {
  int32_t expected = 0;
  return flag.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

int32_t Bind(sqlite3_stmt* stmt, const std::vector<DbValue>& values) {
  int index = 1;
  for (const DbValue& v : values) {
    const int rc = v.m_bText ? Sqlite()->bind_text(stmt, index, v.m_strText.c_str(),
                                                 static_cast<int>(v.m_strText.size()),
                                                 SQLITE_TRANSIENT)
                             : Sqlite()->bind_int(stmt, index, v.m_nNumber);
    if (rc != SQLITE_OK) return rc;
    ++index;
  }
  return SQLITE_OK;
}

}  // namespace

int32_t CDeployDatabase::Open() {
  // Without SQLite (a run-time binding that found no library) nothing opens.
  if (!Sqlite()) return SQLITE_CANTOPEN;
  // Testing the flag and taking it is one step, so two openers never both pass.
  if (!TakeFlag(m_bOpen)) {
    const int32_t tries = s_nWaitTries.load();
    bool taken = false;
    for (int32_t i = 0; i < tries && !taken; ++i) {
      hx::SleepMs(s_nWaitMs.load());
      taken = TakeFlag(m_bOpen);
    }
    if (!taken) return SQLITE_BUSY;
  }
  sqlite3* db = nullptr;
  const int rc = Sqlite()->open(m_strPath.c_str(), &db);
  if (rc != SQLITE_OK) {
    Sqlite()->close(db);  // a failed open still hands out a handle
    m_bOpen.store(0, std::memory_order_release);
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
  Sqlite()->close(db);
  m_bOpen.store(0, std::memory_order_release);
}

int32_t CDeployDatabase::Execute(const char* statement) {
  if (!m_pDB) return SQLITE_ERROR;
  return Sqlite()->exec(m_pDB, statement, nullptr, nullptr, nullptr);
}

int32_t CDeployDatabase::GetTable(const char* query, char*** cells, int* rows, int* columns) {
  if (!m_pDB) return SQLITE_ERROR;
  return Sqlite()->get_table(m_pDB, query, cells, rows, columns, nullptr);
}

void CDeployDatabase::FreeTable(char** cells) {
  if (!m_pDB) return;
  Sqlite()->free_table(cells);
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
  int rc = Sqlite()->prepare_v2(m_pDB, statement.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = Bind(stmt, values);
  if (rc == SQLITE_OK) {
    do rc = Sqlite()->step(stmt);
    while (rc == SQLITE_ROW);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  Sqlite()->finalize(stmt);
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
  int rc = Sqlite()->prepare_v2(m_pDB, query.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = Bind(stmt, values);
  if (rc == SQLITE_OK) {
    const int columns = Sqlite()->column_count(stmt);
    while ((rc = Sqlite()->step(stmt)) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int c = 0; c < columns; ++c) {
        const unsigned char* text = Sqlite()->column_text(stmt, c);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  Sqlite()->finalize(stmt);
  if (rc != SQLITE_OK) rows.clear();
  return rc;
}

int32_t CDeployDatabase::AnyRowBound(const std::string& query,
                                     const std::vector<DbValue>& values) {
  if (!m_pDB) return 0;
  sqlite3_stmt* stmt = nullptr;
  if (Sqlite()->prepare_v2(m_pDB, query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return 0;
  int32_t result = 0;
  if (Bind(stmt, values) == SQLITE_OK) {
    const int rc = Sqlite()->step(stmt);
    result = rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 2 : 0;
  }
  Sqlite()->finalize(stmt);
  return result;
}
