// The five tables: the statements that create them, and the columns that the
// exports look rows up by, each with an index of its own. The indexes are
// created when missing, so a database written before gains them at its first
// use; a file that cannot take them (read-only) still answers, by reading the
// whole table.
#pragma once

#include <vector>

#include "deploydb/db_change.h"

namespace hx::deploydb {

struct TableSchema {
  const char* m_szName;
  const char* m_szCreate;
  std::vector<const char*> m_indexed;  // every column a lookup or a criterion names
};

extern const TableSchema kFilesListSchema;
extern const TableSchema kPackageListSchema;
extern const TableSchema kDeploymentStatusSchema;
extern const TableSchema kDeploymentListSchema;
extern const TableSchema kDeploymentAbortSchema;

// Creates the table when it does not exist, then its missing indexes;
// failures are left to the statements that follow.
void EnsureTable(CDbChange& change, const TableSchema& table);
// The index of one column of a table that this call reads but does not create.
void EnsureIndex(CDbChange& change, const char* table, const char* column);

}  // namespace hx::deploydb
