// The deployment database operations behind the four HX_DB exports, and the
// reading back of a package file. Each takes the database connection wrapper
// and, where package files are involved, the installation folder.
#pragma once

#include <cstdint>
#include <string>

#include "deploydb/deploy_database.h"

namespace hx::deploydb {

int32_t SetFilesList(CDeployDatabase& db, const char* pName, const char* pSource, const char* pDest, int32_t nOverwrite,
                     int32_t nProject, int32_t nAction, const char* pWhereList, const char* pSetList);
int32_t SetPackageList(CDeployDatabase& db, const std::string& installDir, const char* pDeployName,
                       const char* pPackageName, int32_t nProject, const char* pProjectPath, int32_t nFW,
                       const char* pFWPath, int32_t nProgram, const char* pProgramPath, int32_t nFileList,
                       const char* pFileListName, int32_t nAction, const char* pWhereList, const char* pSetList);
int32_t SetDeployList(CDeployDatabase& db, const std::string& installDir, const char* pSetTime, const char* pDeployName,
                      const char* pPackageName, const char* pSiteName, const char* pDevice, const char* pDeployTime,
                      int32_t nDeployStatus, const char* pUpgradeTime, int32_t nUpgradeStatus, int32_t nAction,
                      const char* pWhereList, const char* pSetList);
int32_t SetDeployAbort(CDeployDatabase& db, const char* pSetTime, const char* pDeployName, const char* pSiteName,
                       int32_t nAction, const char* pWhereList, const char* pSetList);
// Reads a package file and undoes its encryption into buffer.
int32_t DecryptPackage(const char* path, void* buffer, int32_t* length);

}  // namespace hx::deploydb
