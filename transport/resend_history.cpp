// Which sent packets are kept for resends, and which one a resend key names.
#include "transport/resend_history.h"

#include <cstring>

#include "link/itransport.h"
#include "transport/transport.h"

namespace hxt {

namespace {
// Header bytes 3 to 11 (command, tag, total) name a message.
bool SameMessage(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
  return x.size() >= 12 && y.size() >= 12 && std::memcmp(x.data() + 3, y.data() + 3, 9) == 0;
}
}  // namespace

bool MatchesAt3(const std::vector<uint8_t>& packet, const uint8_t* key, std::size_t n) {
  return packet.size() >= 3 + n && std::memcmp(packet.data() + 3, key, n) == 0;
}

void ResendHistory::Remember(const uint8_t* p, std::size_t n) {
  recent_.emplace_back(p, p + n);
  bytes_ += n;
  while (recent_.size() > kRecentPackets) {
    if (SameMessage(recent_.front(), recent_.back()) && bytes_ <= kRecentMessageBytes) break;
    bytes_ -= recent_.front().size();
    recent_.pop_front();
  }
}

const std::vector<uint8_t>* ResendHistory::Find(const uint8_t* resendKey) const {
  // The exact packet (attempt byte included) first, else the latest with that
  // command, tag, total and sequence, as a terminal may count attempts itself.
  for (std::size_t keyLen :
       {static_cast<std::size_t>(hx::kResendKeyLen), static_cast<std::size_t>(hx::kResendKeyLen - 1)})
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
      if (MatchesAt3(*it, resendKey, keyLen)) return &*it;
  return nullptr;
}

}  // namespace hxt
