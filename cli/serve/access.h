// Who may use the server: a loopback bind takes requests that name it by a
// loopback Host; any other bind asks every API request for the bearer token
// kept in the user's state folder. The page gets the token once, through a
// code printed at start. Requests from another origin are refused either way.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace hxserve {

// $XDG_STATE_HOME/hexlane, else ~/.local/state/hexlane.
std::filesystem::path StateFolder();

// The token in FOLDER/token, made (64 hex digits from the system's random
// source, mode 0600, the folder 0700) when missing. Empty with *problem set
// when it can be neither read nor made.
std::string LoadOrMakeToken(const std::filesystem::path& folder, std::string* problem);

// 127.0.0.0/8, ::1, "localhost".
bool IsLoopbackHost(const std::string& host);

// "127.0.0.1:7420" -> host and port; false when malformed.
bool SplitHostPort(const std::string& text, std::string* host, uint16_t* port);

class Access {
 public:
  // token: empty for a loopback bind.
  Access(std::string token, uint16_t port);

  bool needsToken() const { return !token_.empty(); }
  // A one-time code for the page's link; valid for ten minutes, once.
  std::string MakeCode();
  // The token for a valid code (which is spent); empty otherwise.
  std::string Exchange(const std::string& code);

  // The Host header fits a loopback bind (or a token is needed anyway).
  bool HostAllowed(const std::string& host) const;
  // No Origin, or the server's own ("http://" + Host).
  static bool OriginAllowed(const std::string& origin, const std::string& host);
  // "Bearer TOKEN" with the right token (compared in constant time).
  bool Authorized(const std::string& authorization) const;

 private:
  const std::string token_;
  const uint16_t port_;
  std::mutex lock_;  // guards code_, codeMade_
  std::string code_;
  std::chrono::steady_clock::time_point codeMade_{};
};

// Random bytes as hex digits, from the system's random source.
std::string RandomHex(size_t bytes);

}  // namespace hxserve
