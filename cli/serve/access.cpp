/*
 * Keeps the server's two ways of admitting a request apart by whether Access holds a token.
 * Without one, HostAllowed demands a loopback Host with the bound port and Authorized lets
 * everything pass; with one, HostAllowed passes and Authorized compares the bearer text. The token
 * comes from LoadOrMakeToken, which keeps it across starts. A browser gets it by way of MakeCode
 * and then Exchange, which share the code and its age under one mutex.
 */
#include "cli/serve/access.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace hxserve {

namespace fs = std::filesystem;

namespace {

// Measured on the steady clock, so setting the system's time neither shortens nor extends a code.
constexpr auto kCodeLife = std::chrono::minutes(10);

// Gathers the differences of all bytes before deciding, so the time taken does not tell where the
// first mismatch is. Only a difference in length returns early.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// The form RandomHex(32) gives, two digits a byte; upper-case digits pass as well.
bool IsToken(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// Loops because read may return fewer bytes than asked, and throws rather than return a short
// result. Without a descriptor the loop is skipped and the count stays 0, which ends in the same
// exception.
std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  size_t got = 0;
  while (fd >= 0 && got < bytes) {
    const ssize_t n = read(fd, raw.data() + got, bytes - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  if (got < bytes) throw std::runtime_error("the system's random source could not be read");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned, so the shift yields 0 to 15 for high bytes too: 0xA7 gives "a7".
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

fs::path StateFolder() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as if it were not set.
  if (xdg && *xdg == '/') return fs::path(xdg) / "hexlane";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".local" / "state" / "hexlane";
}

std::string LoadOrMakeToken(const fs::path& folder, std::string* problem) {
  const fs::path file = folder / "token";
  {
    std::ifstream in(file);
    std::string token;
    // getline drops the newline that is written below. A file whose first line is not a token
    // counts as missing and is replaced.
    if (in && std::getline(in, token) && IsToken(token)) {
      struct stat st {};
      if (stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) chmod(file.c_str(), 0600);
      return token;
    }
  }
  std::error_code ec;
  // Failures here are not reported at once: without a usable folder the open below fails and sets
  // *problem.
  fs::create_directories(folder, ec);
  chmod(folder.c_str(), 0700);
  const std::string token = RandomHex(32);
  // Written beside and renamed, so that a reader never sees half a token.
  const fs::path part = folder / ("token." + std::to_string(getpid()));
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *problem = part.string() + ": " + std::strerror(errno);
    return "";
  }
  const std::string line = token + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Closed before the results are looked at, so the descriptor is released after a failed write
  // too, and an error that shows only at close still prevents the rename.
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(part.c_str(), file.c_str()) != 0) {
    *problem = file.string() + ": " + std::strerror(errno);
    unlink(part.c_str());
    return "";
  }
  return token;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  struct in_addr a {};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

// "[::1]:7420" gives "::1" and 7420, without the brackets. The port is required, and *host and
// *port stay untouched on failure.
bool SplitHostPort(const std::string& text, std::string* host, uint16_t* port) {
  std::string h, p;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  // Digits only, so no sign or space reaches strtol, and five of them cannot overflow a long.
  // 65536 passes here and is refused by the range check.
  if (h.empty() || p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  const long n = std::strtol(p.c_str(), nullptr, 10);
  if (n < 1 || n > 65535) return false;
  *host = h;
  *port = static_cast<uint16_t>(n);
  return true;
}

Access::Access(std::string token, uint16_t port) : token_(std::move(token)), port_(port) {}

// A new code replaces the one before it, so at most one is valid at a time.
std::string Access::MakeCode() {
  std::lock_guard<std::mutex> lock(lock_);
  code_ = RandomHex(16);
  codeMade_ = std::chrono::steady_clock::now();
  return code_;
}

// Comparing and clearing happen under one lock, so two requests with the same code cannot both get
// the token. A wrong code does not spend the right one.
std::string Access::Exchange(const std::string& code) {
  std::lock_guard<std::mutex> lock(lock_);
  // The empty test comes first: before MakeCode and after a successful exchange code_ is empty,
  // and an empty code would otherwise match it.
  if (code_.empty() || !SameText(code, code_) || std::chrono::steady_clock::now() - codeMade_ > kCodeLife) return "";
  code_.clear();
  return token_;
}

bool Access::HostAllowed(const std::string& hostHeader) const {
  if (needsToken()) return true;
  std::string host;
  uint16_t port = 0;
  return SplitHostPort(hostHeader, &host, &port) && port == port_ && IsLoopbackHost(host);
}

bool Access::OriginAllowed(const std::string& origin, const std::string& host) {
  return origin.empty() || origin == "http://" + host;
}

bool Access::Authorized(const std::string& authorization) const {
  if (!needsToken()) return true;
  const std::string prefix = "Bearer ";
  // On a text shorter than the prefix, compare sees the difference, so substr is reached only when
  // the whole prefix is there.
  if (authorization.compare(0, prefix.size(), prefix) != 0) return false;
  return SameText(authorization.substr(prefix.size()), token_);
}

}  // namespace hxserve
