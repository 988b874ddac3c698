// The database connection: taken by one caller at a time through the m_bOpen
// flag. Waiters queue by ticket, so that a holder that gives the connection up
// and takes it again goes behind them instead of taking it back before any of
// them wakes. No busy time-out is set, so a file locked by another program
// fails at once with SQLite's busy code.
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
                                                                 static_cast<int>(v.m_strText.size()), SQLITE_TRANSIENT)
                             : hx::deploydb::Sqlite()->bind_int(stmt, index, v.m_nNumber);
    if (rc != SQLITE_OK) return rc;
    ++index;
  }
  return SQLITE_OK;
}

// A cached statement with its values bound, reset when the use ends: a
// statement left unreset would keep its read transaction, and with it a lock
// on the file, past the call.
class BoundStatement {
 public:
  BoundStatement(CStatementCache& cache, sqlite3* db, const std::string& text, const std::vector<DbValue>& values) {
    m_pStmt = cache.Get(db, text, m_nResult);
    if (m_pStmt) m_nResult = Bind(m_pStmt, values);
  }
  ~BoundStatement() {
    if (m_pStmt) hx::deploydb::Sqlite()->reset(m_pStmt);
  }
  BoundStatement(const BoundStatement&) = delete;
  BoundStatement& operator=(const BoundStatement&) = delete;

  // SQLite's code of the preparation and binding.
  int32_t Result() const { return m_nResult; }
  sqlite3_stmt* Get() const { return m_pStmt; }

 private:
  sqlite3_stmt* m_pStmt = nullptr;
  int m_nResult = SQLITE_OK;
};

}  // namespace

CDeployDatabase::~CDeployDatabase() { CloseKept(); }

int32_t CDeployDatabase::Open() {
  // Without SQLite (a run-time binding that found no library) nothing opens.
  if (!hx::deploydb::Sqlite()) return SQLITE_CANTOPEN;
  const int32_t turn = TakeTurn();
  if (turn != SQLITE_OK) return turn;
  const int32_t rc = Connect();
  if (rc != SQLITE_OK) {
    Release();
    return rc;
  }
  m_pDB = m_pKept;
  m_holder.store(std::this_thread::get_id());
  return SQLITE_OK;
}

int32_t CDeployDatabase::TakeTurn() {
  std::unique_lock<std::mutex> lock(m_lock);
  if (!m_aWaiters.empty() || m_bOpen.load(std::memory_order_relaxed) != 0) {
    const uint64_t ticket = m_nNextTicket++;
    m_aWaiters.push_back(ticket);
    const auto bound = std::chrono::milliseconds(std::max<int64_t>(0, int64_t{s_nWaitTries.load()} * s_nWaitMs.load()));
    const bool turn = m_released.wait_for(
        lock, bound, [&] { return m_bOpen.load(std::memory_order_relaxed) == 0 && m_aWaiters.front() == ticket; });
    m_aWaiters.erase(std::find(m_aWaiters.begin(), m_aWaiters.end(), ticket));
    if (!turn) {
      m_released.notify_all();  // the next in line may be first now
      return SQLITE_BUSY;
    }
  }
  m_bOpen.store(1, std::memory_order_relaxed);
  return SQLITE_OK;
}

int32_t CDeployDatabase::Connect() {
  // SQLite opens a file it may not write read-only, and such a connection
  // stays so: kept, it would refuse every change after the file became
  // writable again (permissions given back, another program's handle that
  // denied writing closed).
  if (m_pKept && (m_strKeptPath != m_strPath || hx::IdentifyFile(m_strPath) != m_keptFile ||
                  hx::deploydb::Sqlite()->db_readonly(m_pKept, "main") != 0))
    CloseKept();
  if (m_pKept) return SQLITE_OK;
  sqlite3* db = nullptr;
  const int rc = hx::deploydb::Sqlite()->open(m_strPath.c_str(), &db);
  if (rc != SQLITE_OK) {
    hx::deploydb::Sqlite()->close(db);  // a failed open still hands out a handle
    return rc;
  }
  // The open has created the file when it was missing.
  m_pKept = db;
  m_strKeptPath = m_strPath;
  m_keptFile = hx::IdentifyFile(m_strPath);
  return SQLITE_OK;
}

void CDeployDatabase::CloseKept() {
  if (!m_pKept) return;
  m_statements.Clear();  // a connection with statements left does not close
  hx::deploydb::Sqlite()->close(m_pKept);
  m_pKept = nullptr;
  m_strKeptPath.clear();
  m_keptFile = {};
}

void CDeployDatabase::Close() {
  if (m_bOpen.load(std::memory_order_relaxed) == 0) return;
  // The holder may hand the closing to another thread.
  m_holder.store(std::thread::id());
  if (m_pDB && hx::deploydb::Sqlite()->get_autocommit(m_pDB) == 0)
    hx::deploydb::Sqlite()->exec(m_pDB, "ROLLBACK;", nullptr, nullptr, nullptr);
  m_pDB = nullptr;
  Release();
}

sqlite3* CDeployDatabase::Held() const { return m_holder.load() == std::this_thread::get_id() ? m_pDB : nullptr; }

void CDeployDatabase::Disconnect() {
  if (!hx::deploydb::Sqlite() || TakeTurn() != SQLITE_OK) return;
  CloseKept();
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
  sqlite3* db = Held();
  if (!db) return SQLITE_ERROR;
  return hx::deploydb::Sqlite()->exec(db, statement, nullptr, nullptr, nullptr);
}

int32_t CDeployDatabase::GetTable(const char* query, char*** cells, int* rows, int* columns) {
  sqlite3* db = Held();
  if (!db) return SQLITE_ERROR;
  return hx::deploydb::Sqlite()->get_table(db, query, cells, rows, columns, nullptr);
}

void CDeployDatabase::FreeTable(char** cells) {
  if (!Held()) return;
  hx::deploydb::Sqlite()->free_table(cells);
}

bool CDeployDatabase::InTransaction() {
  sqlite3* db = Held();
  return db && hx::deploydb::Sqlite()->get_autocommit(db) == 0;
}

int32_t CDeployDatabase::ExecuteBound(const std::string& statement, const std::vector<DbValue>& values) {
  sqlite3* db = Held();
  if (!db) return SQLITE_ERROR;
  BoundStatement stmt(m_statements, db, statement, values);
  int rc = stmt.Result();
  if (rc == SQLITE_OK) {
    do rc = hx::deploydb::Sqlite()->step(stmt.Get());
    while (rc == SQLITE_ROW);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  return rc;
}

int32_t CDeployDatabase::QueryBound(const std::string& query, const std::vector<DbValue>& values,
                                    std::vector<std::vector<std::string>>& rows) {
  rows.clear();
  sqlite3* db = Held();
  if (!db) return SQLITE_ERROR;
  BoundStatement stmt(m_statements, db, query, values);
  int rc = stmt.Result();
  if (rc == SQLITE_OK) {
    const int columns = hx::deploydb::Sqlite()->column_count(stmt.Get());
    while ((rc = hx::deploydb::Sqlite()->step(stmt.Get())) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int c = 0; c < columns; ++c) {
        const unsigned char* text = hx::deploydb::Sqlite()->column_text(stmt.Get(), c);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) rows.clear();
  return rc;
}

int32_t CDeployDatabase::AnyRowBound(const std::string& query, const std::vector<DbValue>& values) {
  sqlite3* db = Held();
  if (!db) return 0;
  BoundStatement stmt(m_statements, db, query, values);
  if (stmt.Result() != SQLITE_OK) return 0;
  const int rc = hx::deploydb::Sqlite()->step(stmt.Get());
  return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 2 : 0;
}
