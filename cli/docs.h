// The tool's documents, made from its own command tree so that they say what
// its help says: a man page per command, and completion for bash and zsh.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace hxcli {

// hexlane.1 and hexlane-COMMAND.1 for every listed command, written into
// folder (created). 0, or 1 with the reason on stderr.
int WriteManPages(const CLI::App& app, const std::string& version, const std::string& folder);

// The completion script for shell ("bash" or "zsh"); empty for another shell.
std::string CompletionScript(const CLI::App& app, const std::string& shell);

// hexlane completion bash|zsh, the words from argv[from] on: the script on
// stdout, status 0; 2 for a missing or unknown shell.
int ShowCompletion(const CLI::App& app, int argc, char** argv, int from);

}  // namespace hxcli
