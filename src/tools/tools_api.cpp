// The port-less file tools. Both write their target through CAtomicWriter, so
// a refused or failed call leaves an existing target (and, when scrambling in
// place, the source) as it was. Nothing here may throw out of an export.
#include "tools/tools_api.h"

#include <cstring>
#include <memory>
#include <vector>

#include "hexlane/hexlane.h"
#include "tools/atomic_write.h"
#include "tools/data_convert.h"
#include "tools/file_scramble.h"
#include "tools/source_file.h"

namespace hx {

namespace {

// What the tools read at once: large enough for few system calls, small
// enough to stay in the cache between the read, the shift and the write.
constexpr size_t kPieceSize = 1 << 18;

int32_t ScrambleFile(const char* source, const char* target) {
  CSourceFile in;
  if (!in.Open(source)) return HX_ERR_FILE_NOT_OPENED;
  CAtomicWriter out;
  if (!out.Open(target)) return HX_ERR_FILE_NOT_OPENED;
  const auto piece = std::make_unique_for_overwrite<uint8_t[]>(kPieceSize);
  uint64_t offset = 0;
  for (;;) {
    size_t got = 0;
    if (!in.Read(piece.get(), kPieceSize, got)) return HX_ERR_FILE_NOT_OPENED;  // out discards the target
    if (got == 0) break;
    ScrambleBytes(piece.get(), got, offset);
    offset += got;
    if (!out.Write(piece.get(), got)) return HX_ERR_FILE_NOT_OPENED;
  }
  in.Close();
  return out.Commit() ? HX_OK : HX_ERR_FILE_NOT_OPENED;
}

// Converts the source piece by piece. An unfinished record moves to the front
// of the buffer for the next piece; the buffer grows only for a record longer
// than itself, so memory follows the longest record, not the file.
int32_t ConvertPieces(CSourceFile& in, const ConvertLayout& layout, CAtomicWriter& out) {
  std::vector<uint8_t> buffer(kPieceSize);
  size_t held = 0;
  for (;;) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    size_t got = 0;
    if (!in.Read(buffer.data() + held, buffer.size() - held, got)) return HX_ERR_SOURCE_NOT_OPENED;
    if (got == 0) break;  // text after the last CR LF is no record
    held += got;
    const size_t done = ConvertWholeRecords(buffer.data(), held, layout, out);
    if (out.Failed()) return HX_ERR_FILE_NOT_OPENED;
    std::memmove(buffer.data(), buffer.data() + done, held - done);
    held -= done;
  }
  in.Close();
  return out.Commit() ? HX_OK : HX_ERR_FILE_NOT_OPENED;
}

int32_t ConvertDataFile(const char* source, const char* target, int32_t sourceSep, const char* sourceWidths,
                        int32_t fields, int32_t targetSep, const char* targetWidths) {
  CSourceFile in;
  if (!in.Open(source)) return HX_ERR_SOURCE_NOT_OPENED;
  CAtomicWriter out;
  if (!out.Open(target)) return HX_ERR_FILE_NOT_OPENED;

  // Refusals from here on discard the unwritten target (out's destructor).
  ConvertLayout layout;
  layout.m_bySourceSep = static_cast<uint8_t>(sourceSep);
  layout.m_byTargetSep = static_cast<uint8_t>(targetSep);
  if (fields < 0) return HX_ERR_INVALID_ARG;  // a count, not 4 billion fields
  layout.m_nFields = static_cast<uint32_t>(fields);
  if (layout.m_bySourceSep == 0 && (sourceWidths == nullptr || !ParseWidthList(sourceWidths, layout.m_aSourceWidths)))
    return HX_ERR_INVALID_ARG;
  if (layout.m_byTargetSep == 0 && (targetWidths == nullptr || !ParseWidthList(targetWidths, layout.m_aTargetWidths) ||
                                    layout.m_aTargetWidths.size() < layout.m_nFields))
    return HX_ERR_INVALID_ARG;
  return ConvertPieces(in, layout, out);
}

}  // namespace

int32_t EncryptFile(const char* source, const char* target) {
  try {
    return ScrambleFile(source, target != nullptr ? target : source);
  } catch (...) {  // no memory for the buffers
    return HX_ERR_FILE_NOT_OPENED;
  }
}

int32_t ConvertFile(const char* source, const char* target, int32_t sourceSep, const char* sourceWidths, int32_t fields,
                    int32_t targetSep, const char* targetWidths) {
  try {
    return ConvertDataFile(source, target, sourceSep, sourceWidths, fields, targetSep, targetWidths);
  } catch (...) {
    return HX_ERR_FILE_NOT_OPENED;
  }
}

}  // namespace hx
