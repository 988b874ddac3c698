// Reading a package file back: the same cipher undoes the encryption, so a
// tool can show what a package carries.
#include <cstring>
#include <vector>

#include "deploydb/deploydb_api.h"
#include "deploydb/package_builder.h"
#include "hexlane/hexlane.h"
#include "platform/whole_file.h"

int32_t hx::deploydb::DecryptPackage(const char* path, void* buffer, int32_t* length) {
  if (!path || !length) return HX_ERR_INVALID_ARG;
  std::vector<uint8_t> content;
  switch (ReadWholeFile(path, content)) {
    case hx::WholeFile::kRead:
      break;
    case hx::WholeFile::kTooLarge:
      return HX_ERR_BUFFER_TOO_SMALL;  // no buffer could hold it, and its size is not told
    case hx::WholeFile::kNotOpened:
    case hx::WholeFile::kNotRegular:
    case hx::WholeFile::kNoMemory:
    case hx::WholeFile::kBroken:
      return HX_ERR_FILE_NOT_OPENED;
  }
  if (!buffer || *length < static_cast<int32_t>(content.size())) {
    *length = static_cast<int32_t>(content.size());
    return HX_ERR_BUFFER_TOO_SMALL;
  }
  hx::deploydb::CPackageCipher cipher;
  std::string pass = hx::deploydb::PackagePassPhrase();
  const bool keyed = cipher.DeriveKey(pass);
  hx::deploydb::WipeSecret(pass.data(), pass.size());
  size_t len = content.size();
  const bool ok = keyed && (len == 0 || cipher.EncryptBuffer(content.data(), content.size(), &len, false));
  cipher.ReleaseKey();
  if (!ok) return HX_ERR_NO_DATA;
  if (len) std::memcpy(buffer, content.data(), len);
  *length = static_cast<int32_t>(len);
  hx::deploydb::WipeSecret(content.data(), content.size());
  return 0;
}
