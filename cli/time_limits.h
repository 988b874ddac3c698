// --timeout (each wait for an answer) and --max-time (the whole command):
// setting the library's answer wait, and the sentences that say which wait
// ran out, on which terminal, for which command.
#pragma once

#include <chrono>
#include <string>

#include "cli/link.h"
#include "cli/selection.h"

namespace hxcli {

// Gives the library --timeout as its wait for each answer (nothing without
// it) and keeps it for the sentences below.
void ApplyAnswerWait(const LinkOptions& options);

// Seconds a command of this name waits for each answer of the terminal:
// --timeout, else the library's own (17 s, 25 s on a serial line, 18 s for
// the channel exchange).
double AnswerWaitSeconds(const TerminalRef& terminal, const std::string& command);

// "the terminal 127.0.0.3 did not answer the folder listing within 17 s"
std::string NoAnswerSentence(const TerminalRef& terminal, const std::string& command);

// "ls on 127.0.0.3 did not end within 5 s (--max-time)"
std::string MaxTimeSentence(const std::string& what, const std::string& command, double seconds);

// "17", "0.5": seconds as people write them.
std::string SecondsText(double seconds);

// ISO 8601 in UTC with seconds: "2026-12-25T14:50:01Z".
std::string IsoTime(std::chrono::system_clock::time_point t);

}  // namespace hxcli
