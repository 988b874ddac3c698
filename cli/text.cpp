// Terminal texts into UTF-8, shell quoting and nearest names.
#include "cli/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace hxcli {

namespace {

// Windows-1252 0x80 to 0x9F; 0 where the code page defines no character.
constexpr uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The character of one byte, 0 for none (only 0x00 itself is 0 and defined).
uint32_t CodePoint(unsigned char b, bool* defined) {
  *defined = true;
  // Outside 0x80 to 0x9F, Windows-1252 and Unicode number their characters alike, so the byte is
  // the code point.
  if (b < 0x80 || b >= 0xA0) return b;
  const uint32_t c = kHigh[b - 0x80];
  *defined = c != 0;
  return c;
}

// Three bytes are enough, as no character passed here lies above U+FFFF. The euro sign, 0x20AC,
// comes out as E2 82 AC.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Escape(unsigned char b) {
  char esc[8];
  std::snprintf(esc, sizeof esc, "\\x%02X", b);
  return esc;
}

// Lead byte ranges only; the JSON writer replaces whatever still slips through.
bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    // n is the number of continuation bytes that must follow. 0xC0 and 0xC1 could only start
    // overlong forms of ASCII, and 0xF5 and up would lie beyond U+10FFFF.
    if (b >= 0xC2 && b < 0xE0)
      n = 1;
    else if (b >= 0xE0 && b < 0xF0)
      n = 2;
    else if (b >= 0xF0 && b < 0xF5)
      n = 3;
    else if (b >= 0x80)
      return false;
    // The text ends inside a character. The subtraction cannot wrap, since i is below the size.
    if (s.size() - i - 1 < n) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// Levenshtein distance with one row of the table kept: "pul" to "pull" is 1. Before round i,
// row[j] is the cost of turning the first i - 1 bytes of a into the first j bytes of b.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // row[j] still belongs to the previous round (delete a byte), row[j - 1] already to this one
      // (insert), and diag is the previous round's j - 1 (keep or replace).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

DecodedText DecodeTerminalText(const std::string& bytes) {
  DecodedText t;
  for (unsigned char b : bytes) {
    bool defined = false;
    const uint32_t c = CodePoint(b, &defined);
    if (!defined) t.exact = false;
    // The replacement character keeps one character per byte, so positions in the text still match
    // the terminal's.
    AppendUtf8(defined ? c : 0xFFFD, &t.utf8);
  }
  return t;
}

std::string HexBytes(const std::string& bytes, size_t max) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    char h[4];
    std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(bytes[i]));
    if (i) out.push_back(' ');
    out += h;
  }
  return out;
}

std::string ShowTerminalText(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    bool defined = false;
    const uint32_t c = CodePoint(b, &defined);
    // Tabs and line ends are escaped too, so the result stays on one line.
    if (!defined || b < 0x20 || b == 0x7F)
      out += Escape(b);
    else
      AppendUtf8(c, &out);
  }
  return out;
}

void PutTerminalText(Json& json, const std::string& key, const std::string& bytes) {
  const DecodedText t = DecodeTerminalText(bytes);
  json[key] = t.utf8;
  // The hex covers the whole text, not just the undefined bytes.
  if (!t.exact) json[key + "Hex"] = HexBytes(bytes);
}

// Bytes that form valid UTF-8 by chance are kept as such: C3 89 stays one letter, while a lone C9
// is decoded as Windows-1252.
std::string HostText(const std::string& bytes) { return IsUtf8(bytes) ? bytes : DecodeTerminalText(bytes).utf8; }

std::string ShellQuote(const std::string& arg) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-_./:=@,+%").find(c) != std::string_view::npos;
      }))
    return arg;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ShellLine(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    // Works as the test for the first argument because ShellQuote gives at least two quotes, even
    // for an empty one.
    if (!out.empty()) out += ' ';
    out += ShellQuote(a);
  }
  return out;
}

// There is no upper bound on the distance: with enough candidates, max names come back however
// unlike the word they are. An empty word is a prefix of each candidate, so all score 0.
std::vector<std::string> Nearest(const std::string& word, const std::vector<std::string>& candidates, size_t max) {
  std::vector<std::pair<size_t, std::string>> scored;
  for (const std::string& c : candidates) {
    // A command that begins with the word is as near as can be.
    const size_t d = c.rfind(word, 0) == 0 ? 0 : Distance(word, c);
    scored.push_back({d, c});
  }
  // Pairs sort by distance and then by name, so ties come out in alphabetical order.
  std::sort(scored.begin(), scored.end());
  std::vector<std::string> out;
  for (size_t i = 0; i < scored.size() && i < max; ++i) out.push_back(scored[i].second);
  return out;
}

// MiB is the largest unit: 1 GiB reads "1024.00 MiB".
std::string ByteAmount(double bytes) {
  char s[32];
  if (bytes < 1024)
    std::snprintf(s, sizeof s, "%.0f bytes", bytes);
  else if (bytes < 1024.0 * 1024)
    std::snprintf(s, sizeof s, "%.1f KiB", bytes / 1024);
  else
    std::snprintf(s, sizeof s, "%.2f MiB", bytes / (1024.0 * 1024));
  return s;
}

}  // namespace hxcli
