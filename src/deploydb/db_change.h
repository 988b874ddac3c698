// One export's work on the database: the connection held for the whole call
// and all its statements in one transaction, so that a call leaves everything
// it asked for or nothing, also when the process dies in the middle. The
// transaction is deferred: the call's lookups read under a shared lock, and
// the write lock is asked for only by its first change, so a database that
// another program holds answers the lookups as it did before.
#pragma once

#include <string>
#include <vector>

#include "deploydb/deploy_database.h"

namespace hx::deploydb {

class CDbChange {
 public:
  // Takes the connection and begins the transaction. When the connection
  // cannot be had the call goes on without one: its lookups fail and its
  // statements fail, as they would on a database that cannot be opened.
  explicit CDbChange(CDeployDatabase& db);
  ~CDbChange();  // Finish, when not done yet
  CDbChange(const CDbChange&) = delete;
  CDbChange& operator=(const CDbChange&) = delete;

  CDeployDatabase& Db() { return m_db; }

  // A statement of the change; false when it failed, and then nothing of the
  // change is kept.
  bool Run(const std::string& statement, const std::vector<DbValue>& values);
  // A statement whose failure the call ignores (creating a table or an index
  // that may exist, on a file that may be read-only); the change goes on.
  void Try(const std::string& statement);

  // Commits the change, or rolls all of it back after a failed Run, and gives
  // the connection up. True when the change was committed.
  bool Finish();

 private:
  // A failed statement can end the transaction on its own; the statements
  // that follow must still be inside one.
  void KeepTransaction();

  CDeployDatabase& m_db;
  bool m_bHeld = false;
  bool m_bInTransaction = false;
  bool m_bFailed = false;
  bool m_bFinished = false;
};

}  // namespace hx::deploydb
