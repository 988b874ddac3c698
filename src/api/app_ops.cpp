// The port-less operations of the application object: the file tools and the
// deployment database, each forwarded to its room with the state it needs.
#include "api/app.h"
#include "deploydb/deploydb_api.h"
#include "tools/tools_api.h"

namespace hx {

// Hands file tool and deployment database calls to free functions and returns their result
// directly, leaving m_nLastResult alone. The Set calls work on m_db, and two of them also take
// m_strInstallDir; UseInstallDir sets the paths of both, so it has to run before them. The hx::
// qualifier is needed because the bare name inside a member of the same name would find that
// member instead of the free function.
int32_t CHexlaneApp::EncryptFile(const char* source, const char* target) { return hx::EncryptFile(source, target); }

int32_t CHexlaneApp::ConvertFile(const char* source, const char* target, int32_t sourceSep, const char* sourceWidths,
                                 int32_t fields, int32_t targetSep, const char* targetWidths) {
  // Nothing is checked or defaulted here: a null pointer or an odd separator reaches the tool just
  // as the caller gave it.
  return hx::ConvertFile(source, target, sourceSep, sourceWidths, fields, targetSep, targetWidths);
}

int32_t CHexlaneApp::SetFilesList(const char* pName, const char* pSource, const char* pDest, int32_t nOverwrite,
                                  int32_t nProject, int32_t nAction, const char* pWhereList, const char* pSetList) {
  return hx::deploydb::SetFilesList(m_db, pName, pSource, pDest, nOverwrite, nProject, nAction, pWhereList, pSetList);
}

int32_t CHexlaneApp::SetPackageList(const char* pDeployName, const char* pPackageName, int32_t nProject,
                                    const char* pProjectPath, int32_t nFW, const char* pFWPath, int32_t nProgram,
                                    const char* pProgramPath, int32_t nFileList, const char* pFileListName,
                                    int32_t nAction, const char* pWhereList, const char* pSetList) {
  // The database and the install folder go in front of the caller's arguments. Neighbours such as
  // pDeployName and pPackageName share a type, so a swapped pair would still compile.
  return hx::deploydb::SetPackageList(m_db, m_strInstallDir, pDeployName, pPackageName, nProject, pProjectPath, nFW,
                                      pFWPath, nProgram, pProgramPath, nFileList, pFileListName, nAction, pWhereList,
                                      pSetList);
}

int32_t CHexlaneApp::SetDeployList(const char* pSetTime, const char* pDeployName, const char* pPackageName,
                                   const char* pSiteName, const char* pDevice, const char* pDeployTime,
                                   int32_t nDeployStatus, const char* pUpgradeTime, int32_t nUpgradeStatus,
                                   int32_t nAction, const char* pWhereList, const char* pSetList) {
  // The deploy and upgrade halves each pass a time string and then a status number; exchanging the
  // halves would compile unnoticed.
  return hx::deploydb::SetDeployList(m_db, m_strInstallDir, pSetTime, pDeployName, pPackageName, pSiteName, pDevice,
                                     pDeployTime, nDeployStatus, pUpgradeTime, nUpgradeStatus, nAction, pWhereList,
                                     pSetList);
}

int32_t CHexlaneApp::SetDeployAbort(const char* pSetTime, const char* pDeployName, const char* pSiteName,
                                    int32_t nAction, const char* pWhereList, const char* pSetList) {
  // Unlike SetPackageList and SetDeployList, this call passes no install folder.
  return hx::deploydb::SetDeployAbort(m_db, pSetTime, pDeployName, pSiteName, nAction, pWhereList, pSetList);
}

int32_t CHexlaneApp::DecryptPackage(const char* path, void* buffer, int32_t* length) {
  // Takes neither m_db nor m_strInstallDir, so the folder chosen at start-up has no bearing on the
  // arguments passed.
  return hx::deploydb::DecryptPackage(path, buffer, length);
}

}  // namespace hx
