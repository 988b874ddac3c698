// The port-less file tools. Both write their target through CAtomicWriter, so
// a refused or failed call leaves an existing target (and, when scrambling in
// place, the source) as it was. Nothing here may throw out of an export.
#include "tools/tools_api.h"

#include "hexlane/hexlane.h"
#include "tools/atomic_write.h"
#include "tools/data_convert.h"
#include "tools/file_scramble.h"
#include "tools/whole_file.h"

namespace hx {

namespace {

int32_t ScrambleFile(const char* source, const char* target) {
  FileBytes bytes;
  if (!ReadWholeFile(source, bytes)) return HX_ERR_FILE_NOT_OPENED;
  ScrambleBytes(bytes.m_pData.get(), bytes.m_nSize, 0);
  CAtomicWriter out;
  if (!out.Open(target)) return HX_ERR_FILE_NOT_OPENED;
  if (!out.Write(bytes.m_pData.get(), bytes.m_nSize) || !out.Commit()) return HX_ERR_FILE_NOT_OPENED;
  return HX_OK;
}

int32_t ConvertDataFile(const char* source, const char* target, int32_t sourceSep,
                        const char* sourceWidths, int32_t fields, int32_t targetSep,
                        const char* targetWidths) {
  FileBytes bytes;
  if (!ReadWholeFile(source, bytes)) return HX_ERR_SOURCE_NOT_OPENED;
  CAtomicWriter out;
  if (!out.Open(target)) return HX_ERR_FILE_NOT_OPENED;

  // Refusals from here on discard the unwritten target (out's destructor).
  ConvertLayout layout;
  layout.m_bySourceSep = static_cast<uint8_t>(sourceSep);
  layout.m_byTargetSep = static_cast<uint8_t>(targetSep);
  if (fields < 0) return HX_ERR_INVALID_ARG;  // a count, not 4 billion fields
  layout.m_nFields = static_cast<uint32_t>(fields);
  if (layout.m_bySourceSep == 0 &&
      (sourceWidths == nullptr || !ParseWidthList(sourceWidths, layout.m_aSourceWidths)))
    return HX_ERR_INVALID_ARG;
  if (layout.m_byTargetSep == 0 &&
      (targetWidths == nullptr || !ParseWidthList(targetWidths, layout.m_aTargetWidths) ||
       layout.m_aTargetWidths.size() < layout.m_nFields))
    return HX_ERR_INVALID_ARG;

  if (!ConvertRecords(bytes.m_pData.get(), bytes.m_nSize, layout, out) || !out.Commit())
    return HX_ERR_FILE_NOT_OPENED;
  return HX_OK;
}

}  // namespace

int32_t EncryptFile(const char* source, const char* target) {
  try {
    return ScrambleFile(source, target != nullptr ? target : source);
  } catch (...) {  // out of memory for a large file
    return HX_ERR_FILE_NOT_OPENED;
  }
}

int32_t ConvertFile(const char* source, const char* target, int32_t sourceSep,
                                 const char* sourceWidths, int32_t fields, int32_t targetSep,
                    const char* targetWidths) {
  try {
    return ConvertDataFile(source, target, sourceSep, sourceWidths, fields, targetSep, targetWidths);
  } catch (...) {
    return HX_ERR_FILE_NOT_OPENED;
  }
}

}  // namespace hx
