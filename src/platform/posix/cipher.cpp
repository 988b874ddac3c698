// The package cipher through Nettle: MD5 of the pass phrase as the RC4 key.
#include "platform/cipher.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>

namespace hx {

namespace {
// DeriveKey turns a pass phrase into RC4 state, EncryptBuffer advances that state from one buffer
// to the next, and ReleaseKey wipes it; the key flag decides whether encryption may run. Wiping
// goes through a volatile pointer because the compiler could otherwise drop stores to memory that
// is not read again.
void Wipe(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}
}  // namespace

struct PassPhraseCipher::Impl {
  arcfour_ctx ctx{};
  bool key = false;
};

PassPhraseCipher::PassPhraseCipher() : impl_(std::make_unique<Impl>()) {}
PassPhraseCipher::~PassPhraseCipher() { ReleaseKey(); }

bool PassPhraseCipher::DeriveKey(std::string_view passPhrase) {
  // Comes before the empty check, so a failed call also leaves no earlier key in use.
  ReleaseKey();
  if (passPhrase.empty()) return false;
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, passPhrase.size(), reinterpret_cast<const uint8_t*>(passPhrase.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&md5, sizeof digest, digest);
  arcfour_set_key(&impl_->ctx, sizeof digest, digest);
  Wipe(digest, sizeof digest);
  Wipe(&md5, sizeof md5);
  impl_->key = true;
  return true;
}

bool PassPhraseCipher::EncryptBuffer(uint8_t* buffer, size_t bufferLen, size_t* dataLen, bool) {
  // With bufferLen 16, a *dataLen of 17 is refused before any byte or the keystream changes.
  if (!impl_->key || !buffer || bufferLen == 0 || !dataLen || *dataLen > bufferLen) return false;
  arcfour_crypt(&impl_->ctx, *dataLen, buffer, buffer);
  return true;
}

bool PassPhraseCipher::ReleaseKey() {
  Wipe(&impl_->ctx, sizeof impl_->ctx);
  impl_->key = false;
  return true;
}

bool PassPhraseCipher::HoldsKey() const { return impl_->key; }

}  // namespace hx
