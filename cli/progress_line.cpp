// Composing the progress line from its parts, richest layout first.
#include "cli/progress_line.h"

#include <algorithm>

#include "cli/text.h"

namespace hxcli {

namespace {

// Builds the progress line as text and fits it to a width counted in characters, not bytes. The
// live line tries a list of layouts from rich to bare, composing each in full and measuring it,
// and shortens the name where there is room. The log line has no width limit and shares only the
// view with it. A UTF-8 continuation byte has the top bits 10 and adds no column.
size_t Columns(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first n columns of s, never splitting a character.
std::string Head(const std::string& s, size_t n) {
  size_t cols = 0, i = 0;
  for (; i < s.size(); ++i) {
    // Stops at the first byte of character n + 1, so the continuation bytes of the last kept
    // character stay with it.
    if ((s[i] & 0xC0) != 0x80 && cols++ == n) break;
  }
  return s.substr(0, i);
}

// The last n columns of s.
std::string Tail(const std::string& s, size_t n) {
  const size_t cols = Columns(s);
  if (cols <= n) return s;
  // With 5 columns and n = 2, skip is 3: three characters are passed over and the copy starts at
  // the fourth.
  size_t skip = cols - n, i = 0;
  for (; i < s.size(); ++i) {
    if ((s[i] & 0xC0) != 0x80 && skip-- == 0) break;
  }
  return s.substr(i);
}

std::string Bar(int32_t percent, int width) {
  // The clamp keeps both fill counts from going negative. 45 percent of 20 gives 9 '#' and 11 '-';
  // the brackets add two more columns.
  const int full = std::clamp(percent, 0, 100) * width / 100;
  std::string bar(1, '[');
  bar.append(static_cast<size_t>(full), '#').append(static_cast<size_t>(width - full), '-').push_back(']');
  return bar;
}

struct Layout {
  int bar;        // columns of the file's bar, 0 for none
  bool filesBar;  // a batch's own bar
  bool speed, clock;
};

// The name is passed apart from the view so that LiveLine can measure the line without it or put a
// shortened one in. During a phase the bars, percentage and speed are left out.
std::string Compose(const ProgressView& v, const Layout& l, const std::string& name) {
  std::string s = v.verb;
  if (!name.empty()) s.append(" ").append(name);
  if (!v.phase.empty()) {
    s.append(" ").append(v.phase);
  } else {
    if (l.bar > 0) s.append(" ").append(Bar(v.blockPercent, l.bar));
    s.append(" ").append(std::to_string(std::clamp(v.blockPercent, 0, 100))).append("%");
    if (v.totalFiles > 1) {
      s.append("  files ");
      if (l.filesBar) s.append(Bar(v.filePercent, 10)).append(" ");
      s.append(std::to_string(v.doneFiles)).append("/").append(std::to_string(v.totalFiles));
    }
    if (l.speed && !v.speed.empty()) s.append("  ").append(v.speed);
  }
  if (l.clock && !v.clock.empty()) s.append("  ").append(v.clock);
  return s;
}

}  // namespace

std::string PrintableName(const std::string& name) {
  std::string s = HostText(name);
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and pass for
  // control characters.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

std::string LiveLine(const ProgressView& v, size_t width) {
  static constexpr Layout kLayouts[] = {{20, true, true, true},   {20, false, true, true}, {10, false, true, true},
                                        {10, false, false, true}, {0, false, false, true}, {0, false, false, false}};
  // Room for "..." and a few characters of the name's end, else no name.
  constexpr size_t kShortestName = 12;
  for (const Layout& l : kLayouts) {
    const std::string whole = Compose(v, l, v.name);
    if (Columns(whole) <= width) return whole;
    const size_t without = Columns(Compose(v, l, ""));
    // The 1 is the space before the name. A layout too tight for a shortened name gives way to the
    // next, barer one.
    if (v.name.empty() || without + 1 + kShortestName > width) continue;
    return Compose(v, l, "..." + Tail(v.name, width - without - 1 - 3));
  }
  // Nothing fitted: the barest layout goes out without a name, cut off at the width.
  return Head(Compose(v, kLayouts[std::size(kLayouts) - 1], ""), width);
}

// For example "push a.bin: 45%, files 1 of 3, 1.2 MiB/s, 0:03 left".
std::string LogLine(const ProgressView& v) {
  std::string s = v.verb + (v.name.empty() ? "" : " " + v.name) + ": ";
  if (!v.phase.empty()) {
    s += v.phase;
  } else {
    s += std::to_string(std::clamp(v.blockPercent, 0, 100)) + "%";
    if (v.totalFiles > 1) s += ", files " + std::to_string(v.doneFiles) + " of " + std::to_string(v.totalFiles);
    if (!v.speed.empty()) s += ", " + v.speed;
  }
  if (!v.clock.empty()) s += ", " + v.clock;
  return s;
}

}  // namespace hxcli
