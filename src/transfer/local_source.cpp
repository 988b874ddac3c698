// The file stays open for the whole transfer (a share mode on Windows lets
// others write or remove it meanwhile); its size is checked at every read.
#include "transfer/local_source.h"

#include "hexlane/hexlane.h"
#include "platform/file_time.h"
#include "platform/regular_file.h"

namespace hx {

namespace {

constexpr size_t kReadAhead = 1 << 16;

}  // namespace

CLocalSource::~CLocalSource() {
  if (m_pFile) std::fclose(m_pFile);
}

int32_t CLocalSource::Open(const char* path) {
  switch (OpenRegularFile(path, &m_pFile)) {
    case RegularOpen::kOpened:
      break;
    case RegularOpen::kNotRegular:
      return HX_ERR_INVALID_ARG;
    case RegularOpen::kFailed:
      return HX_ERR_FILE_NOT_OPENED;
  }
  if (!OpenFileSize(m_pFile, &m_nSize)) return HX_ERR_FILE_NOT_OPENED;
  if (m_nSize > 0xFFFFFFFFull) return HX_ERR_INVALID_ARG;
  m_readAhead.Attach(m_pFile, kReadAhead);
  if (!FileModifiedLocalTime(path, &m_modified)) m_modified = GetLocalTime();
  return 0;
}

bool CLocalSource::ReadNext(uint8_t* data, size_t size) {
  if (!m_pFile || size > m_nSize - m_nRead) return false;
  if (size != 0 && std::fread(data, 1, size, m_pFile) != size) return false;
  m_nRead += size;
  if (m_nRead < m_nSize) return true;
  // At the announced end the file must end too; a file that shrank while its
  // content sat in the read-ahead shows only in its size.
  uint8_t beyond;
  if (std::fread(&beyond, 1, 1, m_pFile) != 0 || std::ferror(m_pFile)) return false;
  uint64_t now = 0;
  return OpenFileSize(m_pFile, &now) && now == m_nSize;
}

}  // namespace hx
