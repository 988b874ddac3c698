// Connection wrapper of the deployment database: one connection at a time in
// the library, opened around each statement so that the companion application
// is never locked out between our calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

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
  virtual ~CDeployDatabase() = default;
  CDeployDatabase(const CDeployDatabase&) = delete;
  CDeployDatabase& operator=(const CDeployDatabase&) = delete;

  // How long Open waits for another holder: at most s_nWaitTries times
  // s_nWaitMs. Tests shorten them.
  static std::atomic<int32_t> s_nWaitMs;
  static std::atomic<int32_t> s_nWaitTries;

  // SQLite's result of the open (0 success), or 5 (busy) when other holders
  // kept the connection for the whole wait. Waiters get the connection in
  // the order they came, each as soon as the one before has closed it.
  int32_t Open();
  void Close();
  // On the open connection; 1 when none is open, else SQLite's result code.
  int32_t Execute(const char* statement);
  int32_t GetTable(const char* query, char*** cells, int* rows, int* columns);
  void FreeTable(char** cells);
  // Open, Execute, Close.
  int32_t ExecuteOnce(const char* statement);

  // A statement whose values are all bound parameters (?1, ?2, ...), run to
  // its end on the open connection; 1 when none is open, else SQLite's code.
  int32_t ExecuteBound(const std::string& statement, const std::vector<DbValue>& values);
  // Open, ExecuteBound, Close.
  int32_t ExecuteOnceBound(const std::string& statement, const std::vector<DbValue>& values);
  // A query with bound values on the open connection; every cell as text
  // (null cells as empty text), row by row. SQLite's code, 0 on success.
  int32_t QueryBound(const std::string& query, const std::vector<DbValue>& values,
                     std::vector<std::vector<std::string>>& rows);
  // Whether some row of the query exists; 1 yes, 2 no, 0 query failed.
  int32_t AnyRowBound(const std::string& query, const std::vector<DbValue>& values);

  // How many callers wait in Open; for tests.
  size_t Waiting();

  // Valid only while m_bOpen is 1, and then only for the thread that set it.
  sqlite3* m_pDB = nullptr;
  std::atomic<int32_t> m_bOpen{0};  // changed only under m_lock
  std::string m_strPath;

 private:
  void Release();

  std::mutex m_lock;
  std::condition_variable m_released;
  std::deque<uint64_t> m_aWaiters;  // tickets, in arrival order
  uint64_t m_nNextTicket = 0;
};
