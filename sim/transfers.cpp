// The simulated terminal's file commands: sending one of its files (8),
// storing a file the host sends (9) and taking a firmware image (23). The two
// incoming kinds check every packet's place in its message, so a host that
// numbers, sizes or orders its blocks wrongly is refused rather than stored.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <sys/utime.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

#include "sim/terminal.h"

namespace hxsim {

namespace fs = std::filesystem;

namespace {

// Description payload: size u32, 14 time digits, option, counted name.
constexpr size_t kDescTime = 4;
constexpr size_t kDescOption = 18;
constexpr size_t kDescName = 19;

}  // namespace

Answer Terminal::SendFile(const wire::Header& h, const std::vector<uint8_t>& p) {
  std::string path;
  if (!ReadCountedPath(p, 0, &path)) return AckAnswer(h, kStatusBadRequest);
  std::vector<uint8_t> bytes;
  if (uint8_t s = storage_.ReadFile(path, &bytes)) return AckAnswer(h, s);
  Answer a;
  a.packets = wire::Blocks(8, bytes);
  ApplyMultiPacketFaults(8, &a.packets, rng_);
  return a;
}

Answer Terminal::StoreFilePacket(const wire::Header& h, const std::vector<uint8_t>& p) {
  uint8_t status = kStatusOk;
  if (RefusedByPlan(h, &status)) return AckAnswer(h, status);
  return AckAnswer(h, h.sequence == 1 ? BeginStore(h, p) : ContinueStore(h, p));
}

void Terminal::AbandonStore() {
  if (in_.out) {
    std::fclose(in_.out);
    std::error_code ec;
    fs::remove(in_.temp, ec);
  }
  in_ = IncomingFile{};
}

uint8_t Terminal::BeginStore(const wire::Header& h, const std::vector<uint8_t>& p) {
  AbandonStore();  // a description always starts afresh
  std::string name;
  int64_t mtime = 0;
  if (p.size() < kDescName + 2 || !ReadCountedPath(p, kDescName, &name) ||
      !ParseTimeRecord(p.data() + kDescTime, &mtime))
    return kStatusBadRequest;
  const uint64_t size = wire::U32(p.data());
  if (h.total != (size + wire::kBlock - 1) / wire::kBlock + 1) return kStatusBadRequest;
  fs::path host;
  if (uint8_t s = storage_.PrepareWrite(name, size, &host)) return s;
  // Hidden from listings until complete: the name is not 8.3.
  const fs::path temp = host.parent_path() / (".~" + host.filename().string());
#ifdef _WIN32
  std::error_code gone;
  fs::remove(temp, gone);
  const int fd = _open(temp.string().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  std::FILE* out = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (!out) {
    if (fd >= 0) _close(fd);
    return kStatusIoError;
  }
#else
  // A fresh file, never through a link planted under that name.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!out) {
    if (fd >= 0) ::close(fd);
    return kStatusIoError;
  }
#endif
  in_.active = true;
  in_.host = host;
  in_.temp = temp;
  in_.out = out;
  in_.total = h.total;
  in_.next = 2;
  in_.size = size;
  in_.mtime = mtime - clockOffset_;  // the digits are the terminal's clock
  in_.option = p[kDescOption];
  // Fixed arithmetic on the generator's output, so a seed replays on any library.
  if (config_.faults.flipStoredByte && size > 0) in_.flipAt = rng_() % size;
  return h.total == 1 ? ContinueStore(h, {}) : static_cast<uint8_t>(kStatusOk);
}

// Also finishes an empty file, whose description is its last packet.
uint8_t Terminal::ContinueStore(const wire::Header& h, const std::vector<uint8_t>& p) {
  if (!in_.active || h.total != in_.total) return kStatusBadRequest;
  const bool description = h.sequence == 1;
  if (!description) {
    if (h.sequence < in_.next) return kStatusOk;  // a resend of a block already stored
    if (h.sequence > in_.next) return kStatusBadRequest;
    const bool last = h.sequence == h.total;
    const uint64_t after = in_.received + p.size();
    if (p.size() > wire::kBlock || (!last && p.size() != wire::kBlock) || after > in_.size ||
        (last && after != in_.size))
      return kStatusBadRequest;
    const uint8_t* bytes = p.data();
    std::vector<uint8_t> changed;
    if (in_.flipAt >= in_.received && in_.flipAt < after) {
      changed = p;
      changed[in_.flipAt - in_.received] ^= 0xFF;
      bytes = changed.data();
    }
    if (!p.empty() && std::fwrite(bytes, 1, p.size(), in_.out) != p.size()) return kStatusIoError;
    in_.received += p.size();
    ++in_.next;
  }
  if (h.sequence != h.total) return kStatusOk;

  const bool flushed = std::fclose(in_.out) == 0;
  in_.out = nullptr;
  std::error_code ec;
  if (flushed) fs::rename(in_.temp, in_.host, ec);
  if (!flushed || ec) {
    AbandonStore();
    return kStatusIoError;
  }
#ifdef _WIN32
  struct _utimbuf times;
  times.actime = times.modtime = static_cast<time_t>(in_.mtime);
  _utime(in_.host.string().c_str(), &times);
#else
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(in_.mtime);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, in_.host.c_str(), times, 0);
#endif
  options_[in_.host.string()] = in_.option;
  in_ = IncomingFile{};
  return kStatusOk;
}

Answer Terminal::FirmwarePacket(const wire::Header& h, const std::vector<uint8_t>& p) {
  uint8_t status = kStatusOk;
  if (RefusedByPlan(h, &status)) return AckAnswer(h, status);
  if (h.sequence == 1) image_ = IncomingImage{true, h.total, 1, {}};
  if (!image_.active || h.total != image_.total || h.sequence > image_.next) return AckAnswer(h, kStatusBadRequest);
  if (h.sequence < image_.next) return AckAnswer(h, kStatusOk);  // a resend
  const bool last = h.sequence == h.total;
  if (p.size() > wire::kBlock || (!last && p.size() != wire::kBlock) || p.empty())
    return AckAnswer(h, kStatusBadRequest);
  image_.bytes.insert(image_.bytes.end(), p.begin(), p.end());
  ++image_.next;
  Answer a = AckAnswer(h, kStatusOk);
  if (last) {
    firmware_ = std::move(image_.bytes);
    ++firmwareCount_;
    image_ = IncomingImage{};
    Schedule({wire::MakeData(23, {config_.faults.installStatus})}, config_.faults.installMs);
  }
  return a;
}

std::optional<uint8_t> Terminal::FileOption(std::string_view path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  fs::path host;
  if (storage_.Resolve(path, &host) != kStatusOk) return std::nullopt;
  auto it = options_.find(host.string());
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

std::vector<uint8_t> Terminal::FirmwareImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return firmware_;
}

uint32_t Terminal::FirmwareCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return firmwareCount_;
}

}  // namespace hxsim
