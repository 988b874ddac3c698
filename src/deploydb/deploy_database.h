// Connection wrapper of the deployment database: one caller at a time holds
// the connection, which stays open between callers so that SQLite's page
// cache and the prepared statements survive from one call to the next.
// Between holders it holds no lock and no transaction, so the companion
// application is never locked out between our calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deploydb/statement_cache.h"
#include "platform/file_identity.h"

struct sqlite3;

// A value bound to a statement parameter: text or a 32-bit integer.
struct DbValue {
  bool m_bText = true;
  std::string m_strText;
  int32_t m_nNumber = 0;

  static DbValue Text(std::string s) { return DbValue{true, std::move(s), 0}; }
  static DbValue Number(int32_t n) { return DbValue{false, {}, n}; }
};

class CDeployDatabase {
 public:
  CDeployDatabase() = default;
  virtual ~CDeployDatabase();  // closes the kept connection
  CDeployDatabase(const CDeployDatabase&) = delete;
  CDeployDatabase& operator=(const CDeployDatabase&) = delete;

  // How long Open waits for another holder: at most s_nWaitTries times
  // s_nWaitMs. Tests shorten them.
  static std::atomic<int32_t> s_nWaitMs;
  static std::atomic<int32_t> s_nWaitTries;

  // Takes the connection: 0, SQLite's result of an open, or 5 (busy) when
  // other holders kept it for the whole wait. Waiters get it in the order
  // they came, each as soon as the one before has given it up. The kept
  // connection is opened on m_strPath at the first use, and again when the
  // path names another file than the one it was opened on (the file was
  // replaced or removed, or the path changed), or when it could only be
  // opened for reading.
  int32_t Open();
  // Gives the connection up; a transaction still open is rolled back.
  void Close();
  // Closes the kept connection, once no one holds it, so that its file can
  // be removed on systems that refuse to remove an open file.
  void Disconnect();

  // On the connection this thread holds; 1 when it holds none, else
  // SQLite's result code. A call whose Open failed goes on through these and
  // gets failures, never another holder's connection.
  int32_t Execute(const char* statement);
  int32_t GetTable(const char* query, char*** cells, int* rows, int* columns);
  void FreeTable(char** cells);
  // Whether a transaction is open on the held connection.
  bool InTransaction();

  // A statement whose values are all bound parameters (?1, ?2, ...), run to
  // its end on the held connection; 1 when none is held, else SQLite's code.
  int32_t ExecuteBound(const std::string& statement, const std::vector<DbValue>& values);
  // A query with bound values on the held connection; every cell as text
  // (null cells as empty text), row by row. SQLite's code, 0 on success.
  int32_t QueryBound(const std::string& query, const std::vector<DbValue>& values,
                     std::vector<std::vector<std::string>>& rows);
  // Whether some row of the query exists; 1 yes, 2 no, 0 query failed.
  int32_t AnyRowBound(const std::string& query, const std::vector<DbValue>& values);

  // How many callers wait in Open; for tests.
  size_t Waiting();

  // The kept connection while m_bOpen is 1, and then only for the thread
  // that set it; null otherwise. Written only by the holder.
  sqlite3* m_pDB = nullptr;
  std::atomic<int32_t> m_bOpen{0};  // changed only under m_lock
  std::string m_strPath;

 private:
  // The waiting part of Open: 0 once this caller holds the connection.
  int32_t TakeTurn();
  // m_pDB for the thread that holds it, else null.
  sqlite3* Held() const;
  void Release();
  // Opens the kept connection unless it is open on m_strPath's file.
  int32_t Connect();
  void CloseKept();

  std::mutex m_lock;
  std::condition_variable m_released;
  std::deque<uint64_t> m_aWaiters;  // tickets, in arrival order
  uint64_t m_nNextTicket = 0;
  std::atomic<std::thread::id> m_holder{};  // the thread that opened, until Close

  // Touched only by the holder.
  sqlite3* m_pKept = nullptr;
  std::string m_strKeptPath;
  hx::FileIdentity m_keptFile;
  CStatementCache m_statements;
};
