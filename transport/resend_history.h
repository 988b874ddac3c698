// The packets a link sent lately, kept so that a packet the terminal refused
// can be sent again: the last kRecentPackets, and the whole current message
// up to kRecentMessageBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace hxt {

class ResendHistory {
 public:
  void Remember(const uint8_t* p, std::size_t n);
  // The latest sent packet whose header bytes 3 on match the resend key; null if none.
  const std::vector<uint8_t>* Find(const uint8_t* resendKey) const;

 private:
  std::deque<std::vector<uint8_t>> recent_;
  std::size_t bytes_ = 0;
};

// Header bytes 3 on of packet equal key's n bytes.
bool MatchesAt3(const std::vector<uint8_t>& packet, const uint8_t* key, std::size_t n);

}  // namespace hxt
