// Reading a package file back: the same cipher undoes the encryption, so a
// tool can show what a package carries.
#include <cstdio>
#include <cstring>
#include <vector>

#include "deploydb/deploydb_api.h"
#include "deploydb/package_builder.h"
#include "hexlane/hexlane.h"

int32_t hx::deploydb::DecryptPackage(const char* path, void* buffer, int32_t* length) {
  if (!path || !length) return HX_ERR_INVALID_ARG;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return HX_ERR_FILE_NOT_OPENED;
  std::vector<uint8_t> content;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.insert(content.end(), chunk, chunk + n);
  const bool readOk = !std::ferror(f);
  std::fclose(f);
  if (!readOk) return HX_ERR_FILE_NOT_OPENED;
  if (content.size() > static_cast<size_t>(INT32_MAX)) return HX_ERR_BUFFER_TOO_SMALL;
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
