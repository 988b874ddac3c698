// The shared table operation: value lookups, list reading and the insert,
// delete and update statements. Statement text is only ever made of our own
// table and column names; whatever the caller passes is bound as a value.
#include "deploydb/deploy_tables.h"

#include "hexlane/hexlane.h"

namespace hx::deploydb {

namespace {

// Whether text could be how SQLite writes a floating-point value ("%!.15g":
// digits with a point or an exponent, or an infinity). Such a value's text
// need not read back as the same number, so only reading every cell as text
// finds it.
bool CouldBeRealText(const std::string& text) {
  if (text == "Inf" || text == "-Inf" || text == "+Inf") return true;
  bool pointOrExponent = false;
  for (const char c : text) {
    if (c == '.' || c == 'e' || c == 'E')
      pointOrExponent = true;
    else if ((c < '0' || c > '9') && c != '-' && c != '+')
      return false;
  }
  return pointOrExponent;
}

}  // namespace

int32_t ValueExists(CDeployDatabase& db, const char* table, const char* column, const std::string& value) {
  // A cell's text form equals value only when the cell holds value as text,
  // its bytes as a blob, or the number that value reads as; those three are
  // found through the column's index (under the column's own affinity and
  // collation, which may find more), and the cast then compares the text form
  // of each found cell byte for byte, as reading the cells as text does.
  const std::string query = CouldBeRealText(value) ? std::string("SELECT 1 FROM ") + table + " WHERE CAST(" + column +
                                                         " AS TEXT) = ?1 COLLATE BINARY LIMIT 1;"
                                                   : std::string("SELECT 1 FROM ") + table + " WHERE " + column +
                                                         " IN (?1, CAST(?1 AS BLOB), CAST(?1 AS NUMERIC)) AND CAST(" +
                                                         column + " AS TEXT) = ?1 COLLATE BINARY LIMIT 1;";
  return db.AnyRowBound(query, {DbValue::Text(value)});
}

int32_t ValueExistsScan(CDeployDatabase& db, const char* table, const char* column, const std::string& value) {
  const std::string query = std::string("SELECT DISTINCT ") + column + " FROM " + table + ";";
  char** cells = nullptr;
  int rows = 0, columns = 0;
  if (db.GetTable(query.c_str(), &cells, &rows, &columns) != 0) return kLookupFailed;
  int32_t result = kNotFound;
  const int total = rows * columns;
  for (int i = 0; i < total; ++i) {
    const char* cell = cells[columns + i];  // the first row holds the titles
    if (cell && value == cell) {
      result = kFound;
      break;
    }
  }
  db.FreeTable(cells);
  return result;
}

std::vector<std::string_view> SplitList(const char* list) {
  std::vector<std::string_view> pieces;
  if (!list) return pieces;
  std::string_view rest(list);
  for (;;) {
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
      pieces.push_back(rest);
      return pieces;
    }
    pieces.push_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
  }
}

namespace {

std::string Joined(const std::vector<Term>& terms, const char* separator, int& index) {
  std::string text;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) text += separator;
    text += terms[i].m_szColumn;
    text += " = ?";
    text += std::to_string(index++);
  }
  return text;
}

const Field* FindField(const std::vector<Field>& fields, std::string_view name) {
  for (const Field& f : fields)
    if (name == f.m_szName) return &f;
  return nullptr;
}

const Field* FindField(const std::vector<Field>& fields, const char* name) {
  return FindField(fields, std::string_view(name));
}

}  // namespace

std::string WhereClause(const std::vector<Term>& where) {
  if (where.empty()) return {};
  int index = 1;
  std::string text = " WHERE ";
  text += Joined(where, " AND ", index);
  return text;
}

std::string DeleteStatement(const char* table, const std::vector<Term>& where) {
  return std::string("DELETE FROM ") + table + WhereClause(where) + ";";
}

std::string UpdateStatement(const char* table, const std::vector<Term>& set, const std::vector<Term>& where) {
  int index = 1;
  std::string text = std::string("UPDATE ") + table + " SET " + Joined(set, ", ", index);
  if (!where.empty()) {
    text += " WHERE ";
    text += Joined(where, " AND ", index);
  }
  return text + ";";
}

std::string InsertStatement(const char* table, const std::vector<Term>& row) {
  std::string columns, params;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) {
      columns += ",";
      params += ",";
    }
    columns += row[i].m_szColumn;
    params += '?';
    params += std::to_string(i + 1);
  }
  return std::string("INSERT INTO ") + table + "(" + columns + ") VALUES(" + params + ");";
}

std::vector<DbValue> Values(const std::vector<Term>& first, const std::vector<Term>& second) {
  std::vector<DbValue> values;
  values.reserve(first.size() + second.size());
  for (const Term& t : first) values.push_back(t.m_value);
  for (const Term& t : second) values.push_back(t.m_value);
  return values;
}

int32_t BuildCondition(CDeployDatabase& db, const char* table, const std::vector<Field>& fields, const char* pWhereList,
                       std::vector<Term>& where) {
  where.clear();
  for (std::string_view piece : SplitList(pWhereList)) {
    const Field* f = FindField(fields, piece);
    if (!f) continue;
    if (f->m_value.m_bText) {
      if (f->m_value.m_strText.empty()) return HX_ERR_INVALID_ARG;
      const int32_t found = ValueExists(db, table, f->m_szColumn, f->m_value.m_strText);
      if (found == kLookupFailed) return HX_ERR_NO_DATA;
      if (found == kNotFound) return HX_ERR_CRITERION_NOT_FOUND;
    }
    where.push_back({f->m_szColumn, f->m_value});
  }
  return HX_OK;
}

std::vector<Term> BuildAssignments(const std::vector<Field>& fields, const char* pSetList) {
  std::vector<Term> set;
  for (std::string_view piece : SplitList(pSetList))
    if (const Field* f = FindField(fields, piece)) set.push_back({f->m_szColumn, f->m_value});
  return set;
}

int32_t InsertRow(CDbChange& change, const TableOp& op) {
  for (const char* name : op.m_required)
    if (FindField(op.m_fields, name)->m_value.m_strText.empty()) return HX_ERR_INVALID_ARG;
  const Field* key = FindField(op.m_fields, op.m_szKey);
  if (ValueExists(change.Db(), op.m_szTable, key->m_szColumn, key->m_value.m_strText) == kFound)
    return HX_ERR_KEY_EXISTS;
  std::vector<Term> row;
  for (const Field& f : op.m_fields) row.push_back({f.m_szColumn, f.m_value});
  return change.Run(InsertStatement(op.m_szTable, row), Values(row)) && change.Finish() ? HX_OK : HX_ERR_NO_DATA;
}

int32_t DeleteOrUpdate(CDbChange& change, const TableOp& op, int32_t nAction, const char* pWhereList,
                       const char* pSetList) {
  std::vector<Term> where;
  const int32_t rc = BuildCondition(change.Db(), op.m_szTable, op.m_fields, pWhereList, where);
  if (rc != HX_OK) return rc;
  std::string statement;
  std::vector<DbValue> values;
  if (nAction == 1) {
    statement = DeleteStatement(op.m_szTable, where);
    values = Values(where);
  } else {
    if (!pSetList) return HX_ERR_INVALID_ARG;
    const std::vector<Term> set = BuildAssignments(op.m_fields, pSetList);
    if (set.empty()) return HX_ERR_INVALID_ARG;
    statement = UpdateStatement(op.m_szTable, set, where);
    values = Values(set, where);
  }
  return change.Run(statement, values) && change.Finish() ? HX_OK : HX_ERR_NO_DATA;
}

bool HasProjectSuffix(const std::string& path) {
  if (path.size() < 4) return false;
  const std::string_view tail = std::string_view(path).substr(path.size() - 4);
  return tail == ".prj" || tail == ".PRJ";
}

std::string FormatTimeRecord(const char* record) {
  if (!record || record[0] == '\0') return "- -";
  // A record is 14 characters; a shorter text is never read past its end.
  size_t n = 0;
  while (n < 14 && record[n] != '\0') ++n;
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += record[i];
    if (i + 1 == n) break;
    if (i == 3 || i == 5) text += '-';
    if (i == 7) text += ' ';
    if (i == 9 || i == 11) text += ':';
  }
  return text;
}

}  // namespace hx::deploydb
