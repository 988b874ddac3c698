#include "deploydb/statement_cache.h"

#include "deploydb/sqlite_api.h"

CStatementCache::~CStatementCache() { Clear(); }

sqlite3_stmt* CStatementCache::Get(sqlite3* db, const std::string& text, int& rc) {
  rc = SQLITE_OK;
  if (const auto it = m_statements.find(text); it != m_statements.end()) return it->second;
  // A statement that does not prepare (a table that does not exist yet) is
  // not kept: it is tried again at its next use.
  sqlite3_stmt* stmt = nullptr;
  rc = hx::deploydb::Sqlite()->prepare_v2(db, text.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK || !stmt) {
    hx::deploydb::Sqlite()->finalize(stmt);
    if (rc == SQLITE_OK) rc = SQLITE_ERROR;  // a text without a statement
    return nullptr;
  }
  if (m_statements.size() >= kMaxStatements) Clear();
  m_statements.emplace(text, stmt);
  return stmt;
}

void CStatementCache::Clear() {
  for (auto& entry : m_statements) hx::deploydb::Sqlite()->finalize(entry.second);
  m_statements.clear();
}
