// RC4 keyed with the 16-byte MD5 digest of a pass phrase, the cipher of the
// package files: Nettle on POSIX, the system's CryptoAPI provider on Windows.
// Both give the same keystream, so package files do not depend on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace hx {

class PassPhraseCipher {
 public:
  PassPhraseCipher();
  ~PassPhraseCipher();  // releases the key
  PassPhraseCipher(const PassPhraseCipher&) = delete;
  PassPhraseCipher& operator=(const PassPhraseCipher&) = delete;

  // Drops any key held, then derives a new one; false when none could be made.
  bool DeriveKey(std::string_view passPhrase);
  // Encrypts *dataLen bytes of buffer in place, going on with the keystream
  // where the previous call stopped; false without a key or buffer.
  bool EncryptBuffer(uint8_t* buffer, size_t bufferLen, size_t* dataLen, bool final);
  // Releases and wipes whatever key material is held; always true.
  bool ReleaseKey();
  bool HoldsKey() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hx
