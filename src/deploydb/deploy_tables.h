// Pieces shared by the four table operations: the value lookup, the reading
// of criterion and assignment lists, and the statements built from our fixed
// table and column names with every caller value bound as a parameter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "deploydb/db_change.h"
#include "deploydb/deploy_database.h"

namespace hx::deploydb {

// ValueExists answers.
constexpr int32_t kLookupFailed = 0;
constexpr int32_t kFound = 1;
constexpr int32_t kNotFound = 2;

// Whether some row of table holds exactly value (byte for byte, in the text
// form of the cell) in column, on the held connection: 1 yes, 2 no, 0 no
// connection is held or the query failed. table and column are our own
// names, never caller text. An index on the column spares reading the table.
int32_t ValueExists(CDeployDatabase& db, const char* table, const char* column, const std::string& value);
// The same answer found by reading every distinct value of the column and
// comparing each; kept to check the lookup above against.
int32_t ValueExistsScan(CDeployDatabase& db, const char* table, const char* column, const std::string& value);

// The pieces of a comma list, left to right; a null list has none.
std::vector<std::string_view> SplitList(const char* list);

// One "column = value" term of a condition or an assignment.
struct Term {
  const char* m_szColumn;
  DbValue m_value;
};

// "DELETE FROM t[ WHERE ...]" and "UPDATE t SET ...[ WHERE ...]", and the
// values to bind, in order.
std::string DeleteStatement(const char* table, const std::vector<Term>& where);
std::string UpdateStatement(const char* table, const std::vector<Term>& set, const std::vector<Term>& where);
std::string InsertStatement(const char* table, const std::vector<Term>& row);
std::string WhereClause(const std::vector<Term>& where);
std::vector<DbValue> Values(const std::vector<Term>& first, const std::vector<Term>& second = {});

// A parameter of a table export as its lists name it.
struct Field {
  const char* m_szName;    // name in pWhereList / pSetList
  const char* m_szColumn;  // column it touches
  DbValue m_value;
};

// Reads pWhereList against fields: text criteria must be non-empty (2807) and
// occur in their column of table (lookup failure 2801, absent 2851). Returns 0
// and the terms, or the first failure.
int32_t BuildCondition(CDeployDatabase& db, const char* table, const std::vector<Field>& fields, const char* pWhereList,
                       std::vector<Term>& where);
// Reads pSetList against fields into assignments (no checks on the values).
std::vector<Term> BuildAssignments(const std::vector<Field>& fields, const char* pSetList);

// The common insert / delete / update of one table. fields lists the export's
// parameters; key is the key column's field name; required are the text
// fields an insert needs. The change ends with the statement. Returns the
// export's result.
struct TableOp {
  const char* m_szTable;
  std::vector<Field> m_fields;
  const char* m_szKey;
  std::vector<const char*> m_required;
};
int32_t InsertRow(CDbChange& change, const TableOp& op);
int32_t DeleteOrUpdate(CDbChange& change, const TableOp& op, int32_t nAction, const char* pWhereList,
                       const char* pSetList);

// Caller text; a null pointer reads as an empty text.
inline std::string Str(const char* p) { return p ? std::string(p) : std::string(); }

// Ends with ".prj" or ".PRJ" exactly.
bool HasProjectSuffix(const std::string& path);

// The 19-character stored form of a 14-character time record, or "- -" when
// the record begins with the zero byte.
std::string FormatTimeRecord(const char* record);

}  // namespace hx::deploydb
