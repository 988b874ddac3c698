// The prepared statements of one connection, by their text: each is prepared
// at its first use and reused after a reset, so that a call does not parse its
// statements again. The texts are built from our own table and column names
// only, but their combinations follow the caller's lists, so the cache is
// bounded.
#pragma once

#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

class CStatementCache {
 public:
  static constexpr size_t kMaxStatements = 128;

  CStatementCache() = default;
  ~CStatementCache();
  CStatementCache(const CStatementCache&) = delete;
  CStatementCache& operator=(const CStatementCache&) = delete;

  // The statement of text on db, reset and without bindings; null when it
  // cannot be prepared, with SQLite's code in rc. Every statement handed out
  // must be reset before the next call, since a full cache finalizes all.
  sqlite3_stmt* Get(sqlite3* db, const std::string& text, int& rc);
  // Finalizes every statement, before their connection closes.
  void Clear();

 private:
  std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};
