/*
 * Turns the calls between construction and Finish into one transaction on one held connection,
 * with flags that make later calls do nothing once a step has failed.
 */
#include "deploydb/db_change.h"

namespace hx::deploydb {

CDbChange::CDbChange(CDeployDatabase& db) : m_db(db) {
  m_bHeld = m_db.Open() == 0;
  if (m_bHeld) m_bInTransaction = m_db.Execute("BEGIN;") == 0;
}

CDbChange::~CDbChange() { Finish(); }

bool CDbChange::Run(const std::string& statement, const std::vector<DbValue>& values) {
  if (!m_bInTransaction || m_bFailed) return false;
  // The first failure sticks: later Run and Try calls execute nothing, and Finish rolls back.
  if (m_db.ExecuteBound(statement, values) != 0) m_bFailed = true;
  return !m_bFailed;
}

void CDbChange::Try(const std::string& statement) {
  if (!m_bInTransaction || m_bFailed) return;
  if (m_db.ExecuteBound(statement, {}) != 0) KeepTransaction();
}

void CDbChange::KeepTransaction() {
  if (!m_db.InTransaction()) m_bInTransaction = m_db.Execute("BEGIN;") == 0;
}

bool CDbChange::Finish() {
  if (m_bFinished) return false;
  m_bFinished = true;
  if (!m_bHeld) return false;
  bool committed = false;
  if (m_bInTransaction) {
    committed = !m_bFailed && m_db.Execute("COMMIT;") == 0;
    // Also reached when COMMIT itself fails, for instance on a locked file.
    if (!committed) m_db.Execute("ROLLBACK;");
  }
  m_db.Close();
  return committed;
}

}  // namespace hx::deploydb
