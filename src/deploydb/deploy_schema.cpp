/*
 * Describes the deployment tables as data and brings a database up to that description inside the
 * caller's transaction. EnsureTable looks a table up in SQLite's catalogue, creates it when it is
 * not found, and passes its listed columns one by one to EnsureIndex. Creation goes through Try,
 * so a failure here does not doom the change.
 */
#include "deploydb/deploy_schema.h"

#include <string>

#include "deploydb/deploy_tables.h"

namespace hx::deploydb {

const TableSchema kFilesListSchema{
    "FilesList",
    "CREATE TABLE FilesList(Name TEXT,File TEXT,Location TEXT,Overwrite NUMERIC,Project NUMERIC);",
    {"Name", "File", "Location"}};
const TableSchema kPackageListSchema{
    "PackageList",
    "CREATE TABLE PackageList(Deployment TEXT,PackageName TEXT,PackagePath TEXT,Mode NUMERIC,"
    "ProjectPath TEXT,FW NUMERIC,FWPath TEXT,Program NUMERIC,ProgramPath TEXT,FileList NUMERIC,"
    "FileListName TEXT);",
    {"Deployment", "PackageName", "ProjectPath", "FWPath", "ProgramPath", "FileListName"}};
const TableSchema kDeploymentStatusSchema{
    "DeploymentStatus",
    "CREATE TABLE DeploymentStatus(Date_Time TEXT,Name TEXT,Package TEXT,SiteName TEXT,"
    "Deployment_Time TEXT,Status NUMERIC);",
    {"Date_Time", "Name", "Package", "SiteName", "Deployment_Time"}};
const TableSchema kDeploymentListSchema{
    "DeploymentList",
    "CREATE TABLE DeploymentList(Date_Time TEXT,Name TEXT,SiteName TEXT,Device TEXT,"
    "PackageName TEXT,Upgrade_Time TEXT,Upgrade NUMERIC);",
    {"Date_Time", "Name", "SiteName", "Device", "PackageName", "Upgrade_Time"}};
const TableSchema kDeploymentAbortSchema{"DeploymentAbort",
                                         "CREATE TABLE DeploymentAbort(Date_Time TEXT,Name TEXT,SiteName TEXT);",
                                         {"Date_Time", "Name", "SiteName"}};

// A lookup that fails counts as missing too. The CREATE has no IF NOT EXISTS, so on an existing
// table it fails, which Try ignores.
void EnsureTable(CDbChange& change, const TableSchema& table) {
  // The statement is run as it stands, and only when the table is missing,
  // so that a table of the same name made by another program is left as it is.
  if (change.Db().AnyRowBound("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1;",
                              {DbValue::Text(table.m_szName)}) != kFound)
    change.Try(table.m_szCreate);
  // Runs for tables that existed before as well; a column such a table lacks costs only its own
  // index.
  for (const char* column : table.m_indexed) EnsureIndex(change, table.m_szName, column);
}

void EnsureIndex(CDbChange& change, const char* table, const char* column) {
  // Index names are shared by the whole database, so the table is part of the name: column Name
  // gives idx_FilesList_Name and idx_DeploymentList_Name.
  const std::string name = std::string("idx_") + table + "_" + column;
  change.Try("CREATE INDEX IF NOT EXISTS " + name + " ON " + table + "(" + column + ");");
}

}  // namespace hx::deploydb
