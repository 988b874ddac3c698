// Fuzzes the data-file conversion: the width lists as the caller writes them
// and the records of the source, in all four layout combinations. The output
// goes to a real file through the same writer the export uses; a fixed-width
// target must come out exactly as long as its widths say.
//
// Input: source separator, target separator, field count, then the source
// width list text up to a NUL, the target width list text up to a NUL, and the
// rest is the source file. Target widths and the field count are clamped so
// that one input cannot ask for gigabytes of padding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/atomic_write.h"
#include "tools/data_convert.h"

namespace {

constexpr uint32_t kMaxFields = 64;
constexpr int64_t kMaxTargetWidth = 512;

std::string g_target;

std::string TakeText(const uint8_t*& p, const uint8_t* end) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
  const uint8_t* stop = nul ? nul : end;
  std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
  p = nul ? nul + 1 : end;
  return text;
}

// The records the conversion must see: text followed by CR LF.
uint64_t CountRecords(const uint8_t* p, size_t n) {
  uint64_t records = 0;
  for (size_t i = 0; i + 1 < n; ++i)
    if (p[i] == '\r' && p[i + 1] == '\n') {
      ++records;
      ++i;
    }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path shm("/dev/shm");
  std::error_code ec;
  const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
  g_target = (base / ("hexlane-convert-fuzz-" + std::to_string(getpid()))).string();
  std::atexit([] { std::remove(g_target.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t* p = data + 3;
  const uint8_t* end = data + size;
  hx::ConvertLayout layout;
  layout.m_bySourceSep = data[0];
  layout.m_byTargetSep = data[1];
  layout.m_nFields = data[2] % (kMaxFields + 1);
  const std::string sourceWidths = TakeText(p, end);
  const std::string targetWidths = TakeText(p, end);
  const uint8_t* source = p;
  const size_t sourceSize = static_cast<size_t>(end - p);

  const bool sourceOk = hx::ParseWidthList(sourceWidths.c_str(), layout.m_aSourceWidths);
  const bool targetOk = hx::ParseWidthList(targetWidths.c_str(), layout.m_aTargetWidths);
  for (int64_t w : layout.m_aSourceWidths)
    if (w < 0) __builtin_trap();  // widths are never negative
  if (layout.m_bySourceSep == 0 && !sourceOk) return 0;
  if (layout.m_byTargetSep == 0) {
    if (!targetOk || layout.m_aTargetWidths.size() < layout.m_nFields) return 0;
    for (int64_t& w : layout.m_aTargetWidths) {
      if (w < 0) __builtin_trap();
      w = std::min(w, kMaxTargetWidth);
    }
  }

  hx::CAtomicWriter out;
  if (!out.Open(g_target.c_str())) return 0;
  if (!hx::ConvertRecords(source, sourceSize, layout, out) || !out.Commit()) __builtin_trap();

  if (layout.m_byTargetSep == 0) {
    int64_t recordLength = 2;  // CR LF
    for (uint32_t i = 0; i < layout.m_nFields; ++i) recordLength += layout.m_aTargetWidths[i];
    const uint64_t expected = CountRecords(source, sourceSize) * static_cast<uint64_t>(recordLength);
    std::error_code ec;
    if (std::filesystem::file_size(g_target, ec) != expected || ec) __builtin_trap();
  }
  return 0;
}
