// Where a file written under a path really lies, and the folder part of a
// path, for files made beside a target that later take its place.
#pragma once

#include <string>
#include <string_view>

namespace hx {

// A target that is a symbolic link is written through the link, as opening
// it for writing would: the path the links lead to (the path itself when it
// is no link, or when a link cannot be read).
std::string FollowLinks(const std::string& path);

// The path's folder as a prefix of the path text, separator included; empty
// for a bare name. Concatenating a name to it stays in that folder even
// where a backslash or colon is an ordinary character.
std::string FolderPrefix(std::string_view path);

}  // namespace hx
