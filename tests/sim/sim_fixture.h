// Helpers for the simulator tests: a temporary storage root and requests
// built the way the host builds them.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/packet.h"
#include "support/free_port.h"
#include "support/portable.h"

namespace simtest {

class TempDir {
 public:
  TempDir() { path_ = hxtest::MakeTempDir("hexlane-simtest."); }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& p, size_t size, char fill = 'x') {
  std::ofstream(p, std::ios::binary) << std::string(size, fill);
}

// "F1000.DAT" style names. Built by appending: GCC 12 at -O3 warns falsely
// about a text literal added in front of a temporary string.
inline std::string NumberedName(const char* prefix, int n, const char* ext = "") {
  std::string s(prefix);
  s.append(std::to_string(n)).append(ext);
  return s;
}

inline std::vector<uint8_t> Counted(const std::string& text) {
  std::vector<uint8_t> v(2 + text.size());
  hx::PutU16(v.data(), static_cast<uint16_t>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) v[2 + i] = static_cast<uint8_t>(text[i]);
  return v;
}

inline std::vector<uint8_t> Disk(int32_t disk) {
  std::vector<uint8_t> v(4);
  hx::PutU32(v.data(), static_cast<uint32_t>(disk));
  return v;
}

inline std::vector<uint8_t> Request(uint8_t code, const std::vector<uint8_t>& payload = {}) {
  return hx::BuildPacket(code, payload.data(), payload.size());
}

inline std::vector<uint8_t> Payload(const std::vector<uint8_t>& packet) {
  return std::vector<uint8_t>(packet.begin() + hx::kHeaderSize, packet.end());
}

using hxtest::FreePort;

}  // namespace simtest
