// The four database exports: FilesList, PackageList (with its package files),
// the two deployment tables written as one, and DeploymentAbort.
#include <cstdio>

#include "deploydb/deploydb_api.h"

#include "hexlane/hexlane.h"
#include "deploydb/deploy_schema.h"
#include "deploydb/deploy_tables.h"
#include "deploydb/package_builder.h"

namespace hx::deploydb {

namespace {

// A null pointer is bound as an empty text, since Str turns it into one first.
DbValue T(const char* p) { return DbValue::Text(Str(p)); }
DbValue N(int32_t n) { return DbValue::Number(n); }

// The statements of the two deployment tables, run in the call's one
// transaction, so that a deployment is recorded on both sides or on neither.
struct PairStatement {
  std::string m_strText;
  // One value per parameter of m_strText, in the order the statement names them.
  std::vector<DbValue> m_values;
};

// Runs the statements in order and stops at the first that fails. Finish is reached only when all
// of them ran, so a failure in the second table keeps the first table's change from being
// committed. An empty list counts as success and skips Finish.
int32_t RunPair(CDbChange& change, const std::vector<PairStatement>& statements) {
  if (statements.empty()) return HX_OK;
  bool ok = true;
  for (size_t i = 0; ok && i < statements.size(); ++i) ok = change.Run(statements[i].m_strText, statements[i].m_values);
  return ok && change.Finish() ? HX_OK : HX_ERR_NO_DATA;
}

// A deployment-list name and the columns it touches on each side (null: not
// in that table).
struct DeployField {
  const char* m_szName;
  const char* m_szStatusColumn;
  // Bound only when m_szStatusColumn is set; otherwise it is a filler that no statement uses. The
  // list side works the same way.
  DbValue m_statusValue;
  const char* m_szListColumn;
  DbValue m_listValue;
  // Such a field needs text values on both sides, because the criterion check looks up m_strText.
  bool m_bChecked;  // a text or time record: must be given and must occur
  // Taken from the caller's raw argument, not from the stored value: a missing package name still
  // yields the install folder as its status value, which is not empty.
  bool m_bEmpty;
};

// Compares the whole name, case included. The result points into fields, so it is valid only while
// that vector lives unchanged.
const DeployField* FindDeployField(const std::vector<DeployField>& fields, std::string_view name) {
  for (const DeployField& f : fields)
    if (name == f.m_szName) return &f;
  return nullptr;
}

}  // namespace

int32_t SetFilesList(CDeployDatabase& db, const char* pName, const char* pSource, const char* pDest, int32_t nOverwrite,
                     int32_t nProject, int32_t nAction, const char* pWhereList, const char* pSetList) {
  CDbChange change(db);
  EnsureTable(change, kFilesListSchema);
  const std::string source = Str(pSource), dest = Str(pDest);
  // Applies to every action, deletes included. An empty path passes here and is left to the
  // insert's required fields. With nProject 1, source "a.prj" and destination "b.txt" are refused
  // because of the destination.
  if (nProject == 1 && ((!source.empty() && !HasProjectSuffix(source)) || (!dest.empty() && !HasProjectSuffix(dest))))
    return HX_ERR_INVALID_ARG;
  // File and Location are what the package build later reads: File is opened as the source, and
  // Location is written into the record as the destination.
  const TableOp op{"FilesList",
                   {{"pName", "Name", T(pName)},
                    {"pSource", "File", T(pSource)},
                    {"pDest", "Location", T(pDest)},
                    {"nOverwrite", "Overwrite", N(nOverwrite)},
                    {"nProject", "Project", N(nProject)}},
                   "pName",
                   {"pName", "pSource", "pDest"}};
  if (nAction == 0) return InsertRow(change, op);
  if (nAction == 1 || nAction == 2) return DeleteOrUpdate(change, op, nAction, pWhereList, pSetList);
  return HX_ERR_NO_DATA;
}

// Insert and update commit the row first and build the package file afterwards; delete commits
// first and then removes files. A failure on the file side therefore leaves the database change in
// place.
int32_t SetPackageList(CDeployDatabase& db, const std::string& installDir, const char* pDeployName,
                       const char* pPackageName, int32_t nProject, const char* pProjectPath, int32_t nFW,
                       const char* pFWPath, int32_t nProgram, const char* pProgramPath, int32_t nFileList,
                       const char* pFileListName, int32_t nAction, const char* pWhereList, const char* pSetList) {
  CDbChange change(db);
  EnsureTable(change, kPackageListSchema);
  // Serves the file list lookup of an insert and the build's query, both of which search FilesList
  // by Name.
  EnsureIndex(change, "FilesList", "Name");
  // The build works from these call parameters; it does not read the row back.
  const PackageSource pkg{Str(pPackageName), nProject,  Str(pProjectPath), nFW, Str(pFWPath), nProgram,
                          Str(pProgramPath), nFileList, Str(pFileListName)};
  // Stricter than SetFilesList: an empty project path has no suffix and is refused too, whatever
  // the action.
  if (nProject == 1 && !HasProjectSuffix(pkg.m_strProjectPath)) return HX_ERR_INVALID_ARG;
  // PackagePath is missing here on purpose of the lists: callers cannot name it in a criterion or
  // an assignment, and only the insert writes it.
  const std::vector<Field> fields{{"pDeployName", "Deployment", T(pDeployName)},
                                  {"pPackageName", "PackageName", T(pPackageName)},
                                  {"nProject", "Mode", N(nProject)},
                                  {"pProjectPath", "ProjectPath", T(pProjectPath)},
                                  {"nFW", "FW", N(nFW)},
                                  {"pFWPath", "FWPath", T(pFWPath)},
                                  {"nProgram", "Program", N(nProgram)},
                                  {"pProgramPath", "ProgramPath", T(pProgramPath)},
                                  {"nFileList", "FileList", N(nFileList)},
                                  {"pFileListName", "FileListName", T(pFileListName)}};
  // The package is built once the row is committed and the connection given
  // up: the build takes it again only to read the file list.
  auto build = [&](int32_t kind) {
    // Every build error becomes this one result, which tells the caller that the row was stored
    // but its package file was not made.
    return CPackageBuilder::Instance().BuildPackage(installDir, db, kind, pkg) == HX_OK ? HX_OK : HX_PACKAGE_NOT_BUILT;
  };

  if (nAction == 0) {
    if (Str(pDeployName).empty() || pkg.m_strName.empty() || installDir.empty()) return HX_ERR_INVALID_ARG;
    // A file list is looked up only when the package uses one. A failed query and an unknown list
    // give different results.
    if (nFileList == 1) {
      const int32_t found = ValueExists(db, "FilesList", "Name", pkg.m_strFileListName);
      if (found == kLookupFailed) return HX_ERR_NO_DATA;
      if (found == kNotFound) return HX_ERR_FILELIST_MISSING;
    }
    if (ValueExists(db, "PackageList", "Deployment", Str(pDeployName)) == kFound) return HX_ERR_KEY_EXISTS;
    std::vector<Term> row;
    // PackagePath goes in right behind PackageName, so the ten fields become eleven terms. The
    // string_view makes the comparison one of text; two plain pointers would compare addresses.
    for (const Field& f : fields) {
      row.push_back({f.m_szColumn, f.m_value});
      if (f.m_szName == std::string_view("pPackageName")) row.push_back({"PackagePath", DbValue::Text(installDir)});
    }
    if (!change.Run(InsertStatement("PackageList", row), Values(row)) || !change.Finish()) return HX_ERR_NO_DATA;
    return build(0);
  }
  if (nAction != 1 && nAction != 2) return HX_ERR_NO_DATA;

  std::vector<Term> where;
  const int32_t rc = BuildCondition(db, "PackageList", fields, pWhereList, where);
  if (rc != HX_OK) return rc;
  if (nAction == 1) {
    // Must come before the delete, as the condition no longer finds these rows afterwards. If the
    // query fails the list is empty and no file is removed.
    const std::vector<std::string> names = FindPackageNames(db, where);
    if (!change.Run(DeleteStatement("PackageList", where), Values(where))) return HX_ERR_NO_DATA;
    // Every package file that no remaining row names goes with its rows, once
    // the delete is committed.
    std::vector<std::string> unnamed;
    // Runs after the delete and on the same connection, so the deleted rows no longer count. If
    // two rows name "a.pkg" and one is deleted, the lookup still finds the other and the file
    // stays. A failed lookup also keeps the file, since only kNotFound selects it. Names with path
    // parts are passed over, so nothing outside the folder is removed.
    for (const std::string& name : names)
      if (IsPlainFileName(name) && ValueExists(db, "PackageList", "PackageName", name) == kNotFound)
        unnamed.push_back(name);
    if (!change.Finish()) return HX_ERR_NO_DATA;
    // Folder and name are joined as they stand, so installDir has to end with a separator. The
    // result of remove is not looked at: a file already gone does not fail the call.
    for (const std::string& name : unnamed) std::remove((installDir + name).c_str());
    return HX_OK;
  }
  if (!pSetList) return HX_ERR_INVALID_ARG;
  const std::vector<Term> set = BuildAssignments(fields, pSetList);
  // A list that yields no assignment is refused, because an UPDATE needs at least one.
  if (set.empty()) return HX_ERR_INVALID_ARG;
  // The SET values come before the WHERE values, as in the statement. Setting nFW where
  // pDeployName matches binds the FW number first and the deployment name second.
  if (!change.Run(UpdateStatement("PackageList", set, where), Values(set, where)) || !change.Finish())
    return HX_ERR_NO_DATA;
  return build(1);
}

int32_t SetDeployList(CDeployDatabase& db, const std::string& installDir, const char* pSetTime, const char* pDeployName,
                      const char* pPackageName, const char* pSiteName, const char* pDevice, const char* pDeployTime,
                      int32_t nDeployStatus, const char* pUpgradeTime, int32_t nUpgradeStatus, int32_t nAction,
                      const char* pWhereList, const char* pSetList) {
  CDbChange change(db);
  EnsureTable(change, kDeploymentStatusSchema);
  EnsureTable(change, kDeploymentListSchema);
  EnsureIndex(change, "PackageList", "PackageName");
  // The status table stores folder and name together, the list table the bare name, so one
  // pPackageName criterion is compared with a different text on each side.
  const std::string packagePath = installDir + Str(pPackageName);
  // Criteria use this stored form as well, so a time record given by the caller can match what an
  // earlier insert wrote.
  const DbValue deployTime = DbValue::Text(FormatTimeRecord(pDeployTime));
  const DbValue upgradeTime = DbValue::Text(FormatTimeRecord(pUpgradeTime));
  auto given = [](const char* p) { return p && *p; };
  const DbValue none = N(0);  // the side a name does not touch
  // The insert takes the status side's columns in this order, so moving an entry also moves its
  // column in that statement.
  const std::vector<DeployField> fields{
      {"pSetTime", "Date_Time", T(pSetTime), "Date_Time", T(pSetTime), true, !given(pSetTime)},
      {"pDeployName", "Name", T(pDeployName), "Name", T(pDeployName), true, !given(pDeployName)},
      {"pPackageName", "Package", DbValue::Text(packagePath), "PackageName", T(pPackageName), true,
       !given(pPackageName)},
      {"pSiteName", "SiteName", T(pSiteName), "SiteName", T(pSiteName), true, !given(pSiteName)},
      {"pDevice", nullptr, none, "Device", T(pDevice), true, !given(pDevice)},
      {"pDeployTime", "Deployment_Time", deployTime, nullptr, none, true, !given(pDeployTime)},
      {"nDeployStatus", "Status", N(nDeployStatus), nullptr, none, false, false},
      {"pUpgradeTime", nullptr, none, "Upgrade_Time", upgradeTime, true, !given(pUpgradeTime)},
      {"nUpgradeStatus", nullptr, none, "Upgrade", N(nUpgradeStatus), false, false}};

  if (nAction == 0) {
    // The device and both times are not required for an insert.
    if (Str(pSetTime).empty() || Str(pDeployName).empty() || Str(pPackageName).empty() || Str(pSiteName).empty() ||
        installDir.empty())
      return HX_ERR_INVALID_ARG;
    const int32_t package = ValueExists(db, "PackageList", "PackageName", Str(pPackageName));
    if (package == kLookupFailed) return HX_ERR_NO_DATA;
    if (package == kNotFound) return HX_ERR_PACKAGE_MISSING;
    // The set time is the key on both sides; finding it in either table refuses the insert.
    if (ValueExists(db, "DeploymentStatus", "Date_Time", Str(pSetTime)) == kFound ||
        ValueExists(db, "DeploymentList", "Date_Time", Str(pSetTime)) == kFound)
      return HX_ERR_KEY_EXISTS;
    std::vector<Term> status, list;
    for (const DeployField& f : fields) {
      if (f.m_szStatusColumn) status.push_back({f.m_szStatusColumn, f.m_statusValue});
    }
    // The list side's columns in the order of its table.
    for (const char* name :
         {"pSetTime", "pDeployName", "pSiteName", "pDevice", "pPackageName", "pUpgradeTime", "nUpgradeStatus"}) {
      // Not checked for null: all seven names above occur in fields with a list column. Renaming
      // an entry means changing both places.
      const DeployField* f = FindDeployField(fields, name);
      list.push_back({f->m_szListColumn, f->m_listValue});
    }
    return RunPair(change, {{InsertStatement("DeploymentStatus", status), Values(status)},
                            {InsertStatement("DeploymentList", list), Values(list)}});
  }
  // An unknown action succeeds without touching a row, unlike the other three operations, which
  // return HX_ERR_NO_DATA.
  if (nAction != 1 && nAction != 2) return HX_OK;

  // Each criterion is shared out to the tables that have its column. "pSetTime,pDevice" gives the
  // status side one term, Date_Time, and the list side two, Date_Time and Device.
  std::vector<Term> statusWhere, listWhere;
  for (std::string_view piece : SplitList(pWhereList)) {
    const DeployField* f = FindDeployField(fields, piece);
    if (!f) continue;
    if (f->m_bChecked) {
      if (f->m_bEmpty) return HX_ERR_INVALID_ARG;
      // Both lookups are made before either answer counts.
      int32_t inStatus = kFound, inList = kFound;
      // A side without the column keeps kFound and so cannot fail the criterion.
      if (f->m_szStatusColumn)
        inStatus = ValueExists(db, "DeploymentStatus", f->m_szStatusColumn, f->m_statusValue.m_strText);
      if (f->m_szListColumn) inList = ValueExists(db, "DeploymentList", f->m_szListColumn, f->m_listValue.m_strText);
      // A failed lookup outranks a missing value: if one side fails and the other finds nothing,
      // the result is HX_ERR_NO_DATA.
      if (inStatus == kLookupFailed || inList == kLookupFailed) return HX_ERR_NO_DATA;
      if (inStatus == kNotFound || inList == kNotFound) return HX_ERR_CRITERION_NOT_FOUND;
    }
    if (f->m_szStatusColumn) statusWhere.push_back({f->m_szStatusColumn, f->m_statusValue});
    if (f->m_szListColumn) listWhere.push_back({f->m_szListColumn, f->m_listValue});
  }

  std::vector<PairStatement> statements;
  if (nAction == 1) {
    // A side without terms is left alone.
    if (!statusWhere.empty())
      statements.push_back({DeleteStatement("DeploymentStatus", statusWhere), Values(statusWhere)});
    if (!listWhere.empty()) statements.push_back({DeleteStatement("DeploymentList", listWhere), Values(listWhere)});
    // With no terms on either side the list is empty, and RunPair reports success with nothing
    // deleted.
    return RunPair(change, statements);
  }
  if (!pSetList) return HX_ERR_INVALID_ARG;
  std::vector<Term> statusSet, listSet;
  for (std::string_view piece : SplitList(pSetList)) {
    const DeployField* f = FindDeployField(fields, piece);
    if (!f) continue;
    if (f->m_szStatusColumn) statusSet.push_back({f->m_szStatusColumn, f->m_statusValue});
    if (f->m_szListColumn) listSet.push_back({f->m_szListColumn, f->m_listValue});
  }
  // One side with assignments is enough: "nUpgradeStatus" alone updates only DeploymentList.
  if (statusSet.empty() && listSet.empty()) return HX_ERR_INVALID_ARG;
  if (!statusSet.empty())
    statements.push_back({UpdateStatement("DeploymentStatus", statusSet, statusWhere), Values(statusSet, statusWhere)});
  if (!listSet.empty())
    statements.push_back({UpdateStatement("DeploymentList", listSet, listWhere), Values(listSet, listWhere)});
  return RunPair(change, statements);
}

int32_t SetDeployAbort(CDeployDatabase& db, const char* pSetTime, const char* pDeployName, const char* pSiteName,
                       int32_t nAction, const char* pWhereList, const char* pSetList) {
  CDbChange change(db);
  EnsureTable(change, kDeploymentAbortSchema);
  // A single table is involved here, so the shared insert, delete and update do the work; an
  // insert needs all three texts.
  const TableOp op{"DeploymentAbort",
                   {{"pSetTime", "Date_Time", T(pSetTime)},
                    {"pDeployName", "Name", T(pDeployName)},
                    {"pSiteName", "SiteName", T(pSiteName)}},
                   "pSetTime",
                   {"pSetTime", "pDeployName", "pSiteName"}};
  if (nAction == 0) return InsertRow(change, op);
  if (nAction == 1 || nAction == 2) return DeleteOrUpdate(change, op, nAction, pWhereList, pSetList);
  return HX_ERR_NO_DATA;
}

}  // namespace hx::deploydb
