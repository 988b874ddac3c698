#include "api/result_codes.h"

#include <iterator>

namespace hx {

namespace {
const ResultInfo kResults[] = {
    {0, "OK", "success"},
    {1, "PACKAGE_NOT_BUILT", "the database row was written but the package file was not built"},
    {2501, "LINK_OPEN", "the link could not be opened"},
    {2502, "LINK_PARAM", "a link parameter was refused"},
    {2503, "LINK_LOST", "the link to the terminal was lost"},
    {2504, "LINK_WRITE", "writing to the link failed"},
    {2505, "LINK_READ", "reading from the link failed"},
    {2506, "LINK_HANDLE", "the transport does not know this link"},
    {2507, "LINK_LISTENER", "a WiFi listener is already open"},
    {2508, "SEND_BUFFER_FULL", "the transport's send buffer stayed full"},
    {2509, "TIMEOUT", "the terminal did not answer in time"},
    {2801, "NO_DATA", "no data, or the database could not be used"},
    {2802, "NO_PORT", "no open port has this link handle"},
    {2803, "SOURCE_NOT_OPENED", "the source file could not be opened"},
    {2804, "FILE_NOT_OPENED", "a local file could not be opened or written"},
    {2805, "THREAD", "a thread could not be started"},
    {2806, "BUFFER_TOO_SMALL", "the buffer is too small for the data"},
    {2807, "INVALID_ARG", "an argument is out of its range"},
    {2808, "ALREADY_REGISTERED", "a window is already registered for this port"},
    {2809, "CANCELLED", "the transfer was cancelled"},
    {2810, "BUSY", "another command is running on this port"},
    {2811, "ADDRESS_NOT_FOUND", "no WiFi terminal is connected from this address"},
    {2812, "STATE_LOST", "a transfer lost its state: its first packet never arrived"},
    {2850, "KEY_EXISTS", "a row with this key already exists"},
    {2851, "CRITERION_NOT_FOUND", "no row matches the criterion"},
    {2852, "FILELIST_MISSING", "the named file list does not exist"},
    {2853, "PACKAGE_MISSING", "the named package does not exist"},
};
}  // namespace

const ResultInfo* ResultTable(int32_t* count) {
  if (count) *count = static_cast<int32_t>(std::size(kResults));
  return kResults;
}

std::string ResultSentence(int32_t code) {
  for (const ResultInfo& r : kResults)
    if (r.code == code) return r.sentence;
  if (code >= 2472 && code <= 2727 && code != 2600)
    return "the terminal refused the command (status " + std::to_string(code - 2600) + ")";
  return "unknown result code";
}

}  // namespace hx
