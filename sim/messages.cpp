// The simulated terminal's messages and channels: what the host sends on
// command 22 (messages, scanner input) and on the channels 160 to 168 and 176
// is acknowledged packet by packet and kept; what the terminal sends of its
// own accord (on a timer, from a script, on request, or as a channel's reply)
// goes into the outbox.
#include <algorithm>

#include "sim/terminal.h"

namespace hxsim {

namespace {

// One kind byte, texts of 12, 12 and 14 bytes and a 4-byte length: the length field starts at 1 +
// 12 + 12 + 14 = 39.
constexpr size_t kRecordHead = 43;
constexpr size_t kKept = 1000;

// A full list loses its oldest entry first, so it holds the latest 1000 in order of arrival.
void Keep(std::vector<std::vector<uint8_t>>* list, std::vector<uint8_t> bytes) {
  if (list->size() >= kKept) list->erase(list->begin());
  list->push_back(std::move(bytes));
}

}  // namespace

// Texts longer than their fields are cut, shorter ones stay padded by the zero fill.
std::vector<uint8_t> MessageRecord(const MessageSpec& m) {
  std::vector<uint8_t> r(kRecordHead, 0);
  r[0] = m.kind;
  std::copy_n(m.text1.begin(), std::min<size_t>(m.text1.size(), 12), r.begin() + 1);
  std::copy_n(m.text2.begin(), std::min<size_t>(m.text2.size(), 12), r.begin() + 13);
  std::copy_n(m.text3.begin(), std::min<size_t>(m.text3.size(), 14), r.begin() + 25);
  // A declared length changes only this field; the data is still appended in full.
  wire::PutU32(r.data() + 39, m.declaredLength ? *m.declaredLength : static_cast<uint32_t>(m.data.size()));
  r.insert(r.end(), m.data.begin(), m.data.end());
  return r;
}

Answer Terminal::HostMessagePacket(const wire::Header& h, const std::vector<uint8_t>& p) {
  uint8_t status = kStatusOk;
  // Tested before the assembly is touched, so a refused packet leaves it as it was and can be sent
  // again.
  if (RefusedByPlan(h, &status)) return AckAnswer(h, status);
  Incoming& in = hostMessage_;
  if (h.sequence == 1) {
    // The record's head comes whole in the first packet, and its data length
    // says how many packets follow.
    in = Incoming{};
    if (p.size() < kRecordHead) return AckAnswer(h, kStatusBadRequest);
    // Widened to 64 bits so that a length near the 32-bit limit cannot wrap. The division rounds
    // up: a record of exactly kBlock bytes takes one packet, one byte more takes two.
    const uint64_t record = kRecordHead + static_cast<uint64_t>(wire::U32(p.data() + 39));
    if (h.total != (record + wire::kBlock - 1) / wire::kBlock) return AckAnswer(h, kStatusBadRequest);
    in.total = h.total;
    in.next = 1;
  }
  // With next at 3, packet 4 is a gap and is rejected, packet 2 is acknowledged without being
  // stored again, and packet 3 is appended.
  if (in.total == 0 || h.total != in.total || h.sequence > in.next) return AckAnswer(h, kStatusBadRequest);
  if (h.sequence < in.next) return AckAnswer(h, kStatusOk);  // a resend
  const bool last = h.sequence == h.total;
  if (p.size() > wire::kBlock || (!last && p.size() != wire::kBlock)) return AckAnswer(h, kStatusBadRequest);
  in.bytes.insert(in.bytes.end(), p.begin(), p.end());
  ++in.next;
  if (last) {
    // The packet count fixes the size only to within a block; this compares it to the byte. A data
    // length of 10 needs exactly 53 bytes.
    const bool whole = in.bytes.size() == kRecordHead + wire::U32(in.bytes.data() + 39);
    if (whole) Keep(&received_, std::move(in.bytes));
    in = Incoming{};
    if (!whole) return AckAnswer(h, kStatusBadRequest);
  }
  return AckAnswer(h, kStatusOk);
}

// Each channel code has its own assembly, so messages on different channels may interleave.
// Channel data has no record head, so there is no length to check against.
Answer Terminal::ChannelPacket(const wire::Header& h, const std::vector<uint8_t>& p) {
  uint8_t status = kStatusOk;
  if (RefusedByPlan(h, &status)) return AckAnswer(h, status);
  Incoming& in = channelIn_[h.command];
  if (h.sequence == 1) in = Incoming{h.total, 1, {}};
  if (in.total == 0 || h.total != in.total || h.sequence > in.next) return AckAnswer(h, kStatusBadRequest);
  if (h.sequence < in.next) return AckAnswer(h, kStatusOk);
  in.bytes.insert(in.bytes.end(), p.begin(), p.end());
  ++in.next;
  if (h.sequence == h.total) {
    // The reply is queued before Keep moves the bytes away, since an echo copies them. A
    // configured reply takes precedence over the echo.
    const TrafficPlan& t = config_.traffic;
    if (auto r = t.channelReplies.find(h.command); r != t.channelReplies.end())
      QueueChannel(h.command, r->second, t.channelReplyMs, rng_);
    else if (t.echoChannels)
      QueueChannel(h.command, in.bytes, t.channelReplyMs, rng_);
    Keep(&channelReceived_[h.command], std::move(in.bytes));
    in = Incoming{};
  }
  return AckAnswer(h, kStatusOk);
}

// Takes no lock: SendMessage calls it with mutex_ held, and a std::mutex must not be locked twice
// by one thread. Faults are applied here, when the packets are queued, not when they are sent.
void Terminal::QueueMessage(const MessageSpec& message, int32_t afterMs, std::mt19937_64& rng) {
  std::vector<wire::Packet> packets = wire::Blocks(22, MessageRecord(message));
  ApplyMultiPacketFaults(22, &packets, rng);
  Schedule(std::move(packets), afterMs);
}

void Terminal::QueueChannel(uint8_t code, const std::vector<uint8_t>& data, int32_t afterMs, std::mt19937_64& rng) {
  std::vector<wire::Packet> packets = wire::Blocks(code, data);
  ApplyMultiPacketFaults(code, &packets, rng);
  Schedule(std::move(packets), afterMs);
}

void Terminal::SendMessage(const MessageSpec& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  QueueMessage(message, 0, trafficRng_);
}

// A code that is not a channel is turned away before anything is queued.
bool Terminal::SendChannelData(uint8_t code, const std::vector<uint8_t>& data) {
  if (!IsChannel(code)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  QueueChannel(code, data, 0, trafficRng_);
  return true;
}

// Replaces the plan without arming or clearing the timer, which StartTraffic does.
void Terminal::SetTraffic(const TrafficPlan& traffic) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.traffic = traffic;
}

void Terminal::StartTraffic() {
  const TrafficPlan& t = config_.traffic;
  // Reseeding at each start makes the random faults on scripted and timed messages repeat from the
  // same seed.
  trafficRng_.seed(config_.faults.seed);
  timedSent_ = 0;
  nextTimed_.reset();
  if (t.messageEveryMs > 0) nextTimed_ = Clock::now() + std::chrono::milliseconds(t.messageEveryMs);
  // Each delay counts from the step before, so the sum is the due time: 100, 200 and 50 are sent
  // at 100, 300 and 350 ms. The 64-bit sum cannot overflow on the way to the clamp.
  int64_t at = 0;
  for (const ScriptStep& step : t.script) {
    at += std::max(0, step.afterMs);
    const int32_t afterMs = static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX));
    if (step.channel)
      QueueChannel(step.code, step.data, afterMs, trafficRng_);
    else
      QueueMessage(step.message, afterMs, trafficRng_);
  }
}

void Terminal::TimedMessagesDue(Clock::time_point now) {
  const TrafficPlan& t = config_.traffic;
  // Catches up on every period missed: with 100 ms periods, the next due at 100 and now at 350, it
  // queues messages for 100, 200 and 300 and leaves 400 as the next.
  while (nextTimed_ && *nextTimed_ <= now) {
    MessageSpec m = t.timedMessage;
    ++timedSent_;
    if (m.text3.empty()) m.text3 = "MSG " + std::to_string(timedSent_);
    std::vector<wire::Packet> packets = wire::Blocks(22, MessageRecord(m));
    ApplyMultiPacketFaults(22, &packets, trafficRng_);
    // Filed under the time the message was due, so nextTimed_ may move on only after this loop.
    for (auto& p : packets) outbox_.emplace(*nextTimed_, std::move(p));
    if (t.messageCount != 0 && timedSent_ >= t.messageCount)
      nextTimed_.reset();
    else
      *nextTimed_ += std::chrono::milliseconds(t.messageEveryMs);
  }
}

std::vector<std::vector<uint8_t>> Terminal::ReceivedMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Returns a copy made under the lock, so the caller can read it while more packets arrive. A
// channel with nothing kept gives an empty list.
std::vector<std::vector<uint8_t>> Terminal::ChannelReceived(uint8_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = channelReceived_.find(code);
  return it == channelReceived_.end() ? std::vector<std::vector<uint8_t>>{} : it->second;
}

}  // namespace hxsim
