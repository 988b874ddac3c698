// Each field goes to the writer as soon as it is cut out; no record is built
// in memory. Offsets into a record are signed 64-bit so that widths larger
// than what is left never step a pointer past the record.
#include "tools/data_convert.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace hx {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int64_t ReadWidth(const char* item, size_t length) {
  size_t i = 0;
  while (i < length && IsBlank(item[i])) ++i;
  bool negative = false;
  if (i < length && (item[i] == '+' || item[i] == '-')) negative = item[i++] == '-';
  int64_t value = 0;
  while (i < length && item[i] >= '0' && item[i] <= '9') value = value * 10 + (item[i++] - '0');
  return negative ? 0 : value;  // widths are never negative
}

// The field of a delimited record that starts at `from`: its length, and
// where the rest starts after it.
size_t CutField(const uint8_t* rec, size_t length, size_t from, uint8_t sep, size_t& next) {
  const void* hit = std::memchr(rec + from, sep, length - from);
  if (hit == nullptr) {
    next = length;
    return length - from;
  }
  const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(hit) - rec);
  next = end + 1;
  return end - from;
}

void DelimitedToDelimited(const uint8_t* rec, size_t length, const ConvertLayout& l, CAtomicWriter& out) {
  size_t pos = 0;  // once the record is used up, every further field is empty
  for (uint32_t i = 0; i < l.m_nFields; ++i) {
    size_t next;
    const size_t n = CutField(rec, length, pos, l.m_bySourceSep, next);
    out.Write(rec + pos, n);
    pos = next;
    if (i + 1 < l.m_nFields) out.Put(l.m_byTargetSep);
  }
}

void DelimitedToFixed(const uint8_t* rec, size_t length, const ConvertLayout& l, CAtomicWriter& out) {
  size_t pos = 0;
  for (uint32_t i = 0; i < l.m_nFields; ++i) {
    const auto w = static_cast<uint64_t>(l.m_aTargetWidths[i]);
    size_t next;
    const size_t n = CutField(rec, length, pos, l.m_bySourceSep, next);
    if (n < w) {
      out.Write(rec + pos, n);
      out.PutSpaces(w - n);
    } else {
      out.Write(rec + pos, static_cast<size_t>(w));
    }
    pos = next;
  }
}

void FixedToDelimited(const uint8_t* rec, size_t length, const ConvertLayout& l, CAtomicWriter& out) {
  int64_t r = static_cast<int64_t>(length);
  int64_t pos = 0;
  const size_t widths = l.m_aSourceWidths.size();
  for (uint32_t i = 0; i < l.m_nFields; ++i) {
    if (i < widths && r > 0) {
      const int64_t s = l.m_aSourceWidths[i];
      int64_t n = std::min(s, r);
      while (n > 0 && rec[pos + n - 1] == ' ') --n;
      out.Write(rec + pos, static_cast<size_t>(n));
      r -= s;
      pos += s;
    }
    if (i + 1 < l.m_nFields) out.Put(l.m_byTargetSep);
  }
}

void FixedToFixed(const uint8_t* rec, size_t length, const ConvertLayout& l, CAtomicWriter& out) {
  int64_t r = static_cast<int64_t>(length);
  int64_t pos = 0;
  const size_t widths = l.m_aSourceWidths.size();
  for (uint32_t i = 0; i < l.m_nFields; ++i) {
    const int64_t w = l.m_aTargetWidths[i];
    const int64_t s = (i < widths && r > 0) ? l.m_aSourceWidths[i] : 0;
    // A field that reaches the end of the record takes what is left of it.
    const int64_t n = r - s > 0 ? std::min(s, w) : std::min(r, w);
    out.Write(rec + pos, static_cast<size_t>(n));
    out.PutSpaces(static_cast<uint64_t>(w - n));
    if (r - s > 0) {
      r -= s;
      pos += s;
    } else {
      r = 0;
    }
  }
}

}  // namespace

bool ParseWidthList(const char* text, std::vector<int64_t>& widths) {
  std::string list = text;
  if (list.empty() || list.back() != ',') list += ',';
  widths.clear();
  size_t start = 0;
  for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
    const size_t length = comma - start;
    if (length > kMaxWidthItemLength) return false;
    widths.push_back(ReadWidth(list.data() + start, length));
    start = comma + 1;
  }
  return true;
}

bool ConvertRecords(const uint8_t* source, size_t size, const ConvertLayout& l, CAtomicWriter& out) {
  ConvertWholeRecords(source, size, l, out);
  return !out.Failed();
}

size_t ConvertWholeRecords(const uint8_t* source, size_t size, const ConvertLayout& l, CAtomicWriter& out) {
  static constexpr uint8_t kCrLf[2] = {'\r', '\n'};
  auto convert = DelimitedToDelimited;
  if (l.m_bySourceSep != 0 && l.m_byTargetSep == 0) convert = DelimitedToFixed;
  if (l.m_bySourceSep == 0 && l.m_byTargetSep != 0) convert = FixedToDelimited;
  if (l.m_bySourceSep == 0 && l.m_byTargetSep == 0) convert = FixedToFixed;

  size_t start = 0;
  size_t scan = 0;
  while (scan + 1 < size) {
    const void* cr = std::memchr(source + scan, '\r', size - 1 - scan);  // a CR LF needs two bytes
    if (cr == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(cr) - source);
    if (source[at + 1] != '\n') {  // a lone CR is text
      scan = at + 1;
      continue;
    }
    convert(source + start, at - start, l, out);
    out.Write(kCrLf, 2);
    start = scan = at + 2;
    if (out.Failed()) break;
  }
  return start;
}

}  // namespace hx
