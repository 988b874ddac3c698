// File tools over a 100 MB file in the temp folder: scrambling (in memory and
// through the export) and the four conversions. A plain copy of the file
// shows what the file system alone costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hexlane/hexlane.h"
#include "tools/file_scramble.h"

namespace {

// Sources are exactly this long and Report multiplies by the same constant, so sizes and rates
// change together.
constexpr size_t kFileSize = 100'000'000;

// Delimited records of 5 fields, or the same records padded to 8,12,20,8,2.
std::string MakeRecords(bool fixed) {
  std::string s;
  // The loop can overshoot by at most one record, which fits in the spare 128 bytes, so the string
  // does not reallocate.
  s.reserve(kFileSize + 128);
  char line[128];
  for (unsigned i = 0; s.size() < kFileSize; ++i) {
    // For i = 1234 the amount is 12.34. The delimited record takes 38 bytes with its CRLF; the
    // fixed one takes 8+12+20+8+2+2 = 52.
    const int n = fixed
                      ? std::snprintf(line, sizeof line, "%-8u%-12s%-20s%-8.2f%-2s\r\n", i, "ABCDEFGH",
                                      "some text here", i % 10000 / 100.0, "X")
                      : std::snprintf(line, sizeof line, "%u;ABCDEFGH;some text here;%.2f;X\r\n", i, i % 10000 / 100.0);
    s.append(line, static_cast<size_t>(n));
  }
  // In the fixed form 1,923,076 whole records fill 99,999,952 bytes, so 48 bytes of the next one
  // remain.
  s.resize(kFileSize);  // the cut last line is not a record
  return s;
}

// A source file and a target name in /tmp, both removed at the end.
class BenchFiles {
 public:
  explicit BenchFiles(const std::string& content) {
    char name[] = "/tmp/hexlane-bench-XXXXXX";
    // mkstemp replaces the X's in the array itself, so the name must be writable and is copied
    // only after this call.
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    m_strSource = name;
    m_strTarget = m_strSource + ".out";
    // The temporary stream closes at the end of this statement, so the data is flushed before a
    // benchmark opens the file.
    std::ofstream(m_strSource, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ~BenchFiles() {
    std::remove(m_strSource.c_str());
    std::remove(m_strTarget.c_str());
  }
  const char* Source() const { return m_strSource.c_str(); }
  const char* Target() const { return m_strTarget.c_str(); }

 private:
  std::string m_strSource, m_strTarget;
};

void Report(benchmark::State& state) {
  // Call this after the timing loop, when the iteration count is final.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

void BM_ScrambleBytes100MB(benchmark::State& state) {
  std::vector<uint8_t> data(kFileSize, 0x41);
  for (auto _ : state) {
    hx::ScrambleBytes(data.data(), data.size(), 0);
    // Makes the compiler treat the buffer as read, so the writes cannot be optimised away.
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_ScrambleBytes100MB)->Unit(benchmark::kMillisecond);

void BM_CopyFile100MB(benchmark::State& state) {
  BenchFiles files(std::string(kFileSize, 'A'));
  for (auto _ : state)
    std::filesystem::copy_file(files.Source(), files.Target(), std::filesystem::copy_options::overwrite_existing);
  Report(state);
}
// Wall time sets the rate, because waiting on the file system uses no CPU time.
BENCHMARK(BM_CopyFile100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptFile100MB(benchmark::State& state) {
  BenchFiles files(std::string(kFileSize, 'A'));
  for (auto _ : state)
    if (HX_EncryptFile(files.Source(), files.Target()) != HX_OK) state.SkipWithError("EncryptFile failed");
  Report(state);
}
BENCHMARK(BM_EncryptFile100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptFileInPlace100MB(benchmark::State& state) {
  // One source, written before the loop, serves all iterations, as no target name is passed.
  BenchFiles files(std::string(kFileSize, 'A'));
  for (auto _ : state)
    if (HX_EncryptFile(files.Source(), nullptr) != HX_OK) state.SkipWithError("EncryptFile failed");
  Report(state);
}
BENCHMARK(BM_EncryptFileInPlace100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: source fixed?, target fixed?
void BM_ConvertFile100MB(benchmark::State& state) {
  const bool fromFixed = state.range(0) != 0;
  const bool toFixed = state.range(1) != 0;
  // The record text is a temporary, freed before timing starts.
  BenchFiles files(MakeRecords(fromFixed));
  for (auto _ : state) {
    // Each side passes either a delimiter and null widths, or 0 and a width list. The source
    // widths must match the padding in MakeRecords.
    const int32_t r =
        HX_ConvertFile(files.Source(), files.Target(), fromFixed ? 0 : ';', fromFixed ? "8,12,20,8,2" : nullptr, 5,
                       toFixed ? 0 : '\t', toFixed ? "10,10,16,8,1" : nullptr);
    if (r != HX_OK) state.SkipWithError("ConvertFile failed");
  }
  // The rate counts source bytes, whatever the output's size.
  Report(state);
}
BENCHMARK(BM_ConvertFile100MB)
    ->ArgNames({"fromFixed", "toFixed"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
