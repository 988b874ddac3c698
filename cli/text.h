// Texts as the tool shows them: terminal texts (8-bit, Windows-1252) turned
// into UTF-8 for people and for JSON, command lines quoted as a shell user
// types them, and the nearest names to a mistyped command.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hxcli {

using Json = nlohmann::ordered_json;

// A terminal text read as Windows-1252. Bytes that code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD in utf8 and clear exact.
struct DecodedText {
  std::string utf8;
  bool exact = true;
};
DecodedText DecodeTerminalText(const std::string& bytes);

// The raw bytes as hex pairs: "48 C9 81".
std::string HexBytes(const std::string& bytes, size_t max = std::string::npos);

// For people: the UTF-8 text with control characters and undefined bytes as \xNN.
std::string ShowTerminalText(const std::string& bytes);

// Sets json[key] to the decoded text and, when some byte has no character,
// json[key + "Hex"] to the raw bytes, so that nothing the terminal sent is lost.
void PutTerminalText(Json& json, const std::string& key, const std::string& bytes);

// The same bytes, whatever text a host path or name holds: valid UTF-8 stays,
// anything else is read as Windows-1252.
std::string HostText(const std::string& bytes);

// One argument as a POSIX shell user types it: '\DEMO' rather than \DEMO.
std::string ShellQuote(const std::string& arg);
std::string ShellLine(const std::vector<std::string>& args);

// A size for people: "512 bytes", "1.5 KiB", "2.25 MiB".
std::string ByteAmount(double bytes);

// The candidates nearest to word by edit distance (at most max of them).
std::vector<std::string> Nearest(const std::string& word, const std::vector<std::string>& candidates, size_t max);

}  // namespace hxcli
