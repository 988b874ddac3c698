// The package cipher through CryptoAPI: an MD5 hash of the pass phrase, from
// which CryptDeriveKey makes a 128-bit RC4 key (the digest itself, unsalted).
#include "platform/cipher.h"

#include <windows.h>
#include <wincrypt.h>

namespace hx {

// Turns a pass phrase into a session key and encrypts caller buffers in place with it. DeriveKey
// must succeed before EncryptBuffer works; the provider handle is kept across derivations, while
// hash and key are replaced. Zero marks a handle not held.
struct PassPhraseCipher::Impl {
  HCRYPTPROV m_hCryptProv = 0;
  HCRYPTKEY m_hCryptKey = 0;
  HCRYPTHASH m_hCryptHash = 0;
};

PassPhraseCipher::PassPhraseCipher() : impl_(std::make_unique<Impl>()) {}
PassPhraseCipher::~PassPhraseCipher() { ReleaseKey(); }

bool PassPhraseCipher::DeriveKey(std::string_view passPhrase) {
  Impl& c = *impl_;
  if (!c.m_hCryptProv && !CryptAcquireContextA(&c.m_hCryptProv, nullptr, nullptr, PROV_RSA_FULL, 0)) {
    // A user without a default key container gets one created; other errors end the attempt.
    if (GetLastError() != static_cast<DWORD>(NTE_BAD_KEYSET) ||
        !CryptAcquireContextA(&c.m_hCryptProv, nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
      c.m_hCryptProv = 0;
      return false;
    }
  }
  // Deriving a key finishes its hash, so each pass phrase needs a new one.
  if (c.m_hCryptHash) {
    CryptDestroyHash(c.m_hCryptHash);
    c.m_hCryptHash = 0;
  }
  if (!CryptCreateHash(c.m_hCryptProv, CALG_MD5, 0, 0, &c.m_hCryptHash)) {
    c.m_hCryptHash = 0;
    return false;
  }
  // Failures before this point keep an earlier key; later ones leave none.
  if (c.m_hCryptKey) {
    CryptDestroyKey(c.m_hCryptKey);
    c.m_hCryptKey = 0;
  }
  if (passPhrase.empty()) return false;
  if (!CryptHashData(c.m_hCryptHash, reinterpret_cast<const BYTE*>(passPhrase.data()),
                     static_cast<DWORD>(passPhrase.size()), 0))
    return false;
  // The flags' upper 16 bits carry the key length in bits: 128 << 16 is 0x00800000.
  if (!CryptDeriveKey(c.m_hCryptProv, CALG_RC4, c.m_hCryptHash, 128u << 16, &c.m_hCryptKey)) {
    c.m_hCryptKey = 0;
    return false;
  }
  return true;
}

bool PassPhraseCipher::EncryptBuffer(uint8_t* buffer, size_t bufferLen, size_t* dataLen, bool final) {
  // CryptEncrypt takes 32-bit lengths, so larger buffers are refused rather than cut short.
  if (!impl_->m_hCryptKey || !buffer || bufferLen == 0 || !dataLen || *dataLen > bufferLen || bufferLen > MAXDWORD)
    return false;
  DWORD len = static_cast<DWORD>(*dataLen);
  if (!CryptEncrypt(impl_->m_hCryptKey, 0, final ? TRUE : FALSE, 0, buffer, &len, static_cast<DWORD>(bufferLen)))
    return false;
  *dataLen = len;
  return true;
}

bool PassPhraseCipher::ReleaseKey() {
  Impl& c = *impl_;
  if (c.m_hCryptKey) CryptDestroyKey(c.m_hCryptKey);
  if (c.m_hCryptHash) CryptDestroyHash(c.m_hCryptHash);
  if (c.m_hCryptProv) CryptReleaseContext(c.m_hCryptProv, 0);
  // Zeroed handles make a repeated release harmless and let DeriveKey start afresh.
  c = Impl{};
  return true;
}

bool PassPhraseCipher::HoldsKey() const { return impl_->m_hCryptKey != 0; }

}  // namespace hx
