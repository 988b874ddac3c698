// Record-by-record conversion of text data files between delimited layouts
// (fields ended by a separator byte) and fixed-width layouts (fields of given
// widths, padded with spaces).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/atomic_write.h"

namespace hx {

// Separator 0 means the fixed-width layout with the matching width list.
struct ConvertLayout {
  uint8_t m_bySourceSep = 0;
  uint8_t m_byTargetSep = 0;
  uint32_t m_nFields = 0;
  std::vector<int64_t> m_aSourceWidths;
  std::vector<int64_t> m_aTargetWidths;
};

constexpr size_t kMaxWidthItemLength = 9;

// Comma-separated decimal widths, a trailing comma allowed: each item is read
// like atoi (blanks, sign, digits; 0 without digits), a negative width counts
// as 0, and "" is one width of 0. False for an item longer than
// kMaxWidthItemLength characters.
bool ParseWidthList(const char* text, std::vector<int64_t>& widths);

// Converts every CR LF-ended record of the source (text after the last CR LF
// is not a record) and ends each output record with CR LF. A fixed-width
// target needs a width for each of the m_nFields fields. False once a write
// has failed.
bool ConvertRecords(const uint8_t* source, size_t size, const ConvertLayout& layout, CAtomicWriter& out);

// Converts the CR LF-ended records that source holds whole and returns where
// the first unfinished one starts (size when none is left), so a file can be
// converted piece by piece: the rest goes in front of the next piece.
size_t ConvertWholeRecords(const uint8_t* source, size_t size, const ConvertLayout& layout, CAtomicWriter& out);

}  // namespace hx
