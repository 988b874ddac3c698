// Command handlers of the simulated terminal, one table entry per command
// code, the fault plan applied to what they answer, and the outbox of packets
// sent later. The file and firmware commands are in transfers.cpp.
#include "sim/terminal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "commands/service_id.h"

namespace hxsim {

namespace {

// A payload under 4 bytes reads as -1 instead of failing, so a caller that has to tell a short
// payload from a bad disk number checks the size first, as Format does.
int32_t ReadI32(const std::vector<uint8_t>& p) { return p.size() < 4 ? -1 : static_cast<int32_t>(wire::U32(p.data())); }

std::string Upper(std::string s) {
  // toupper is undefined for negative values, so bytes above 0x7F go through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the very end of a year.
  y -= m <= 2;
  // Division truncates toward zero; the shift by 399 makes it round down for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 =
  // 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969, so era is 4, yoe 369 and doe 135080; 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

// The conversion uses the host's current offset from UTC rather than mktime,
// which rewrites the C library's time-zone state on every call.
bool ParseTimeRecord(const uint8_t* r, int64_t* out) {
  int v[14];
  for (int i = 0; i < 14; ++i) {
    if (r[i] < '0' || r[i] > '9') return false;
    v[i] = r[i] - '0';
  }
  const int year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  const int month = v[4] * 10 + v[5], day = v[6] * 10 + v[7];
  const int hour = v[8] * 10 + v[9], minute = v[10] * 10 + v[11], second = v[12] * 10 + v[13];
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to pass here before it indexes kDays below. Hour, minute and second need no
  // lower check, being built from digits; a leap second (60) is refused.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The bool adds one day: 29 February passes in 2024 and fails in 2023.
  if (day < 1 || day > kDays[month - 1] + (month == 2 && leap)) return false;
  const time_t now = time(nullptr);
  struct tm local;
#ifdef _WIN32
  // _mkgmtime reads the local fields as if they were UTC, so the difference is the offset: 7200
  // for a host two hours ahead.
  const int64_t offset = localtime_s(&local, &now) == 0 ? static_cast<int64_t>(_mkgmtime(&local) - now) : 0;
#else
  const int64_t offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
#endif
  *out = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return true;
}

// The two length bytes are checked before they are read, and the text before it is copied; on
// failure path and next stay untouched. For 05 00 followed by "1:\AB" at offset 0, next becomes 7.
bool ReadCountedPath(const std::vector<uint8_t>& payload, size_t offset, std::string* path, size_t* next) {
  if (payload.size() < offset + 2) return false;
  const size_t len = wire::U16(payload.data() + offset);
  if (payload.size() < offset + 2 + len) return false;
  path->assign(reinterpret_cast<const char*>(payload.data()) + offset + 2, len);
  if (next) *next = offset + 2 + len;
  return true;
}

// The kind decides which half of a Reply is sent: kAck uses only the status, the other kinds only
// the data. Commands that need the packet header are found by FindPacketHandler instead, so a new
// command goes in one place or the other.
const Terminal::CommandEntry Terminal::kCommands[] = {
    {1, Kind::kData, &Terminal::DiskSize},      {2, Kind::kListing, &Terminal::Listing},
    {3, Kind::kStatusData, &Terminal::Format},  {4, Kind::kAck, &Terminal::CreateFolder},
    {5, Kind::kAck, &Terminal::DeleteFolder},   {6, Kind::kAck, &Terminal::RenameFile},
    {7, Kind::kAck, &Terminal::DeleteFile},     {16, Kind::kData, &Terminal::ProtocolVersion},
    {17, Kind::kData, &Terminal::Information},  {18, Kind::kAck, &Terminal::SetTime},
    {19, Kind::kAck, &Terminal::SetAgentId},    {20, Kind::kAck, &Terminal::SetServiceId},
    {21, Kind::kData, &Terminal::GetServiceId},
};

// config_ is declared before storage_ and the generators, so they are built from the configuration
// already moved in. Both generators start from the same seed but are drawn from separately.
Terminal::Terminal(TerminalConfig config)
    : config_(std::move(config)),
      storage_(config_.root, config_.disks, config_.capacityKiB),
      rng_(config_.faults.seed),
      trafficRng_(config_.faults.seed) {
  // Settle the C library's time-zone state here, before any session thread
  // formats local times.
  tzset();
  serviceId_[0] = config_.serviceId.substr(0, 8);
  // The first id must be exactly 8 bytes, because GetServiceId sends it without a length; the
  // second may be shorter and is sent with one.
  serviceId_[0].resize(8, '\0');
  serviceId_[1] = config_.serviceId2.substr(0, 8);
}

bool Terminal::Prepare(std::string* error) { return storage_.Prepare(error); }

// Takes no lock, so no session thread may still be calling in.
Terminal::~Terminal() { AbandonStore(); }

Terminal::PacketHandler Terminal::FindPacketHandler(uint8_t code) {
  if (IsChannel(code)) return &Terminal::ChannelPacket;
  switch (code) {
    case 8:
      return &Terminal::SendFile;
    case 9:
      return &Terminal::StoreFilePacket;
    case 22:
      return &Terminal::HostMessagePacket;
    case 23:
      return &Terminal::FirmwarePacket;
    default:
      return nullptr;
  }
}

// The order of the steps decides what a request leaves behind. A malformed or unknown one changes
// nothing, a silenced one is still kept in lastRequest_, and one refused by command code never
// reaches its handler, so the disk and the settings stay as they were.
Answer Terminal::Handle(const uint8_t* packet, size_t length) {
  Answer answer;
  wire::Header h;
  if (!wire::Parse(packet, length, &h) || h.cls != wire::kData || h.sequence > h.total) return answer;
  const uint8_t code = h.command;
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& e : kCommands)
    if (e.code == code) entry = &e;
  const PacketHandler perPacket = FindPacketHandler(code);
  if (!entry && !perPacket) return answer;

  // Held until the answer is complete. Handlers therefore use members such as clockOffset_
  // directly; calling a public getter that locks mutex_ again would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  lastRequest_.assign(packet, packet + length);
  const FaultPlan& faults = config_.faults;
  if (faults.silent.count(code)) return answer;
  int32_t delayMs = 0;
  if (auto d = faults.delayMs.find(code); d != faults.delayMs.end()) delayMs = d->second;

  const std::vector<uint8_t> payload(packet + wire::kHeader, packet + length);
  if (auto r = faults.refuse.find(code); r != faults.refuse.end()) {
    // Answers without a status byte have nothing but an acknowledgement to refuse with.
    if (entry && entry->kind == Kind::kStatusData)
      answer.packets.push_back(wire::MakeData(code, {r->second}));
    else if (perPacket)
      answer = AckAnswer(h, r->second);
    else
      answer.packets.push_back(wire::MakeAck(h, r->second, h.attempt));
  } else if (perPacket) {
    answer = (this->*perPacket)(h, payload);
  } else {
    Reply reply = (this->*entry->handler)(payload);
    switch (entry->kind) {
      case Kind::kData:
      case Kind::kStatusData:
        answer.packets.push_back(wire::MakeData(code, reply.data));
        break;
      case Kind::kListing:
        answer.packets = wire::Blocks(code, reply.data);
        ApplyMultiPacketFaults(code, &answer.packets, rng_);
        break;
      case Kind::kAck:
        answer.packets.push_back(wire::MakeAck(h, reply.status, h.attempt));
        break;
    }
  }
  // Set only now, because the per-packet branches replace the whole answer.
  answer.delayMs = delayMs;
  // Comes after the drops, so packets lost to the fault plan do not count toward the close limit.
  ApplyCloseAfter(&answer);
  return answer;
}

Answer Terminal::AckAnswer(const wire::Header& h, uint8_t status) {
  Answer a;
  const auto key = std::make_pair(h.command, h.sequence);
  uint8_t attempt = h.attempt;
  if (status == kStatusOk) {
    refusedSoFar_.erase(key);
  } else {
    // A resend of the same packet carries the same attempt byte; counting here
    // lets the host see how often the packet was refused.
    const uint32_t before = refusedSoFar_[key]++;
    // With an attempt byte of 0, successive refusals answer 0, 1, 2 and so on, up to 255; a larger
    // byte from the host is kept. An accepted packet clears its count.
    attempt = static_cast<uint8_t>(std::min<uint32_t>(255, std::max<uint32_t>(attempt, before)));
  }
  a.packets.push_back(wire::MakeAck(h, status, attempt));
  return a;
}

// The first matching entry with refusals left wins, and times 0 never runs out. Two entries for
// one packet with times 2 and 1 refuse it twice with the first status and once with the second,
// then let it pass.
bool Terminal::RefusedByPlan(const wire::Header& h, uint8_t* status) {
  const auto& plan = config_.faults.refusePackets;
  // Kept parallel to the plan by index; existing counts survive the resize, and SetFaults clears
  // them for a new plan.
  planRefusalsUsed_.resize(plan.size(), 0);
  for (size_t i = 0; i < plan.size(); ++i) {
    const PacketRefusal& r = plan[i];
    if (r.command != h.command || r.sequence != h.sequence) continue;
    if (r.times != 0 && planRefusalsUsed_[i] >= r.times) continue;
    ++planRefusalsUsed_[i];
    *status = r.status;
    return true;
  }
  return false;
}

// The session pointer serves only as a key and is never dereferenced. The wake-up must stay
// callable until Detach.
void Terminal::Attach(const void* session, std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wakes_[session] = std::move(wake);
  packetsSent_ = 0;  // the close-after fault counts per link
  StartTraffic();
}

void Terminal::Detach(const void* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  wakes_.erase(session);
  // While another session is attached the outbox is kept, since the packets are not tied to one
  // session.
  if (wakes_.empty()) {
    // What was meant for this link is not sent on the next.
    outbox_.clear();
    nextTimed_.reset();
  }
}

// FirmwarePacket gets here with mutex_ held by Handle, so the wake-ups run under the lock and must
// not call back into the terminal.
void Terminal::Schedule(std::vector<wire::Packet> packets, int32_t afterMs) {
  // All packets share one due time, and the multimap keeps equal keys in insertion order, so the
  // blocks of a message stay in sequence. A negative delay means now.
  const auto due = Clock::now() + std::chrono::milliseconds(std::max(0, afterMs));
  for (auto& p : packets) outbox_.emplace(due, std::move(p));
  for (auto& [who, wake] : wakes_)
    if (wake) wake();
}

int32_t Terminal::MsUntilDue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Clock::time_point> next = nextTimed_;
  if (!outbox_.empty() && (!next || outbox_.begin()->first < *next)) next = outbox_.begin()->first;
  if (!next) return -1;
  // Rounded up: with 0.4 ms left, rounding down would return 0 and keep the session spinning until
  // the packet is due.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  // Overdue packets give 0. The cap makes a session ask again after a minute at the latest and
  // keeps the value within int32_t.
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, 60000));
}

Answer Terminal::TakeDue() {
  std::lock_guard<std::mutex> lock(mutex_);
  Answer a;
  const auto now = Clock::now();
  // Runs before the loop and with the same time, so whatever it queues as due by now leaves in
  // this answer.
  TimedMessagesDue(now);
  while (!outbox_.empty() && outbox_.begin()->first <= now) {
    a.packets.push_back(std::move(outbox_.begin()->second));
    outbox_.erase(outbox_.begin());
  }
  // Skipped when nothing is due: at the limit ApplyCloseAfter would ask to close the link even for
  // an empty answer.
  if (!a.packets.empty()) ApplyCloseAfter(&a);
  return a;
}

void Terminal::ApplyMultiPacketFaults(uint8_t code, std::vector<wire::Packet>* packets, std::mt19937_64& rng) {
  const FaultPlan& f = config_.faults;
  // A single-packet answer is never dropped, whatever the drop rate.
  if (packets->size() < 2) return;
  // An empty set means the faults apply to every command.
  if (!f.multiPacketCommands.empty() && !f.multiPacketCommands.count(code)) return;
  const uint32_t total = static_cast<uint32_t>(packets->size());
  std::vector<wire::Packet> kept;
  for (auto& p : *packets) {
    const uint32_t seq = wire::U32(p.data() + 12);
    bool drop = f.dropSequences.count(seq) > 0 || (f.stopBeforeLast && seq == total);
    // Draws once per packet, even for one already dropped, so a change to dropSequences does not
    // shift the later draws. The top 53 bits over 2^53 give 0 <= u < 1, so a rate of 1 drops
    // everything.
    if (f.dropRate > 0.0) {
      // Fixed arithmetic on the generator's output, so a seed replays on any library.
      const double u = static_cast<double>(rng() >> 11) / 9007199254740992.0;
      drop = drop || u < f.dropRate;
    }
    if (!drop) kept.push_back(std::move(p));
  }
  if (f.reorder) {
    // Swaps each place, from the back, with a random one at or before it; the result can also be
    // the original order.
    for (size_t i = kept.size(); i > 1; --i) std::swap(kept[i - 1], kept[rng() % i]);
  }
  *packets = std::move(kept);
}

// With a limit of 5 and 3 packets sent, an answer of 4 is cut to 2 and closes the link. An answer
// that exactly fills the room closes it too. Without a limit the packets are only counted.
void Terminal::ApplyCloseAfter(Answer* answer) {
  const uint32_t limit = config_.faults.closeAfterPackets;
  if (limit == 0) {
    packetsSent_ += static_cast<uint32_t>(answer->packets.size());
    return;
  }
  const uint32_t room = packetsSent_ >= limit ? 0 : limit - packetsSent_;
  if (answer->packets.size() >= room) {
    answer->packets.resize(room);
    answer->closeLink = true;
  }
  packetsSent_ += static_cast<uint32_t>(answer->packets.size());
}

int64_t Terminal::ClockOffsetSeconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clockOffset_;
}

std::string Terminal::AgentId(int which) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The mask keeps the index within the two entries.
  return agentId_[which & 1];
}

std::string Terminal::ServiceId(int which) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serviceId_[which & 1];
}

uint32_t Terminal::PacketsSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packetsSent_;
}

std::vector<uint8_t> Terminal::LastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRequest_;
}

// Restarts the answers' generator and both refusal counts, but not packetsSent_: a close limit of
// 5 set after 4 packets on this link takes effect with the next one.
void Terminal::SetFaults(const FaultPlan& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.faults = faults;
  rng_.seed(faults.seed);
  planRefusalsUsed_.clear();
  refusedSoFar_.clear();
}

// --- disk and folder commands ---

Terminal::Reply Terminal::DiskSize(const std::vector<uint8_t>& p) {
  uint32_t total = 0, free = 0;
  // The answer has no status byte, so an unknown disk or a short payload shows as two zero sizes.
  if (!storage_.DiskSizes(ReadI32(p), &total, &free)) total = free = 0;
  Reply r;
  r.data.resize(8);
  wire::PutU32(r.data.data(), total);
  wire::PutU32(r.data.data() + 4, free);
  return r;
}

Terminal::Reply Terminal::Listing(const std::vector<uint8_t>& p) {
  Reply r;
  std::string path;
  if (!ReadCountedPath(p, 0, &path)) return r;
  // Checked before the text is tried as a path; a disk entry of that name is still reached as
  // "0:\PDT".
  if (Upper(path) == "PDT") {
    const std::string text = storage_.ListText();
    r.data.assign(text.begin(), text.end());
  } else {
    // A listing has no status: a path that cannot be listed lists nothing.
    storage_.List(path, clockOffset_, &r.data);
  }
  return r;
}

Terminal::Reply Terminal::Format(const std::vector<uint8_t>& p) {
  Reply r;
  // The size is checked here so that a short payload is reported as a bad request and not passed
  // on as disk -1.
  r.data.push_back(p.size() < 4 ? static_cast<uint8_t>(kStatusBadRequest) : storage_.Format(ReadI32(p)));
  return r;
}

Terminal::Reply Terminal::CreateFolder(const std::vector<uint8_t>& p) {
  std::string path;
  // The cast gives both branches the type uint8_t; otherwise the result would be an int, which the
  // braces refuse to narrow.
  return {ReadCountedPath(p, 0, &path) ? storage_.MakeFolder(path) : static_cast<uint8_t>(kStatusBadRequest), {}};
}

Terminal::Reply Terminal::DeleteFolder(const std::vector<uint8_t>& p) {
  std::string path;
  return {ReadCountedPath(p, 0, &path) ? storage_.RemoveFolder(path) : static_cast<uint8_t>(kStatusBadRequest), {}};
}

Terminal::Reply Terminal::RenameFile(const std::vector<uint8_t>& p) {
  std::string path;
  size_t next = 0;
  // Rename gets a bare pointer, so all 11 bytes of the name record must be known to be there.
  if (!ReadCountedPath(p, 0, &path, &next) || p.size() < next + 11) return {kStatusBadRequest, {}};
  return {storage_.Rename(path, p.data() + next), {}};
}

Terminal::Reply Terminal::DeleteFile(const std::vector<uint8_t>& p) {
  std::string path;
  return {ReadCountedPath(p, 0, &path) ? storage_.RemoveFile(path) : static_cast<uint8_t>(kStatusBadRequest), {}};
}

// --- identity, clock and settings ---

Terminal::Reply Terminal::ProtocolVersion(const std::vector<uint8_t>&) {
  Reply r;
  r.data = {static_cast<uint8_t>(config_.version[0]), static_cast<uint8_t>(config_.version[1])};
  return r;
}

Terminal::Reply Terminal::Information(const std::vector<uint8_t>&) {
  Reply r;
  r.data.assign(160, 0);
  // Field k starts at byte 20 * k, the serial number at 20. Longer texts are cut, and one of 20
  // bytes or more has no closing zero.
  for (size_t k = 0; k < 8; ++k)
    std::memcpy(r.data.data() + 20 * k, config_.info[k].data(), std::min<size_t>(config_.info[k].size(), 20));
  return r;
}

Terminal::Reply Terminal::SetTime(const std::vector<uint8_t>& p) {
  int64_t t = 0;
  if (p.size() < 14 || !ParseTimeRecord(p.data(), &t)) return {kStatusBadRequest, {}};
  // Only the difference is kept and the host's clock is left alone: setting a time one hour ahead
  // stores 3600. Listing passes it on to move file times to the terminal's clock, and BeginStore
  // subtracts it again.
  clockOffset_ = t - static_cast<int64_t>(time(nullptr));
  return {kStatusOk, {}};
}

Terminal::Reply Terminal::SetAgentId(const std::vector<uint8_t>& p) {
  if (p.empty()) return {kStatusBadRequest, {}};
  const size_t la = p[0];
  // Makes sure the second length byte exists before it is read.
  if (p.size() < 2 + la) return {kStatusBadRequest, {}};
  const size_t lb = p[1 + la];
  // Both ids are checked before either is stored, so a refusal changes neither. For 4 "1234" 5
  // "56789" the second length is at byte 5, its text starts at 6 and the payload needs 11 bytes.
  if (p.size() < 2 + la + lb || la < 4 || la > 8 || lb < 4 || lb > 8) return {kStatusBadRequest, {}};
  agentId_[0].assign(reinterpret_cast<const char*>(p.data()) + 1, la);
  agentId_[1].assign(reinterpret_cast<const char*>(p.data()) + 2 + la, lb);
  return {kStatusOk, {}};
}

Terminal::Reply Terminal::SetServiceId(const std::vector<uint8_t>& p) {
  if (p.size() < 8) return {kStatusBadRequest, {}};
  std::string second;
  // A payload of exactly 8 bytes is valid and clears the second id. The new value waits in a local
  // until its length has passed, so a refusal leaves both ids as they were.
  if (p.size() > 8) {
    const size_t lb = p[8];
    if (lb > 8 || p.size() < 9 + lb) return {kStatusBadRequest, {}};
    second.assign(reinterpret_cast<const char*>(p.data()) + 9, lb);
  }
  serviceId_[0].assign(reinterpret_cast<const char*>(p.data()), 8);
  serviceId_[1] = second;
  return {kStatusOk, {}};
}

Terminal::Reply Terminal::GetServiceId(const std::vector<uint8_t>&) {
  Reply r;
  std::vector<uint8_t> id(serviceId_[0].begin(), serviceId_[0].end());
  std::vector<uint8_t> id2(serviceId_[1].begin(), serviceId_[1].end());
  // Works in place on copies, so the stored ids stay as they were set. Each id is scrambled on its
  // own, over its own length.
  hx::ScrambleServiceId(id.data(), static_cast<int>(id.size()));
  hx::ScrambleServiceId(id2.data(), static_cast<int>(id2.size()));
  r.data = id;
  // The count is sent even when the second id is empty, so the shortest answer is 9 bytes.
  r.data.push_back(static_cast<uint8_t>(id2.size()));
  r.data.insert(r.data.end(), id2.begin(), id2.end());
  return r;
}

}  // namespace hxsim
