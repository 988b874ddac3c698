// The page's files, embedded in the binary at build time from cli/serve/web/.
#pragma once

#include <cstddef>
#include <string>

namespace hxserve {

struct WebAsset {
  const char* name;  // "index.html"
  const char* type;  // "text/html; charset=utf-8"
  const unsigned char* data;
  size_t size;
};

// The file of that name; null when the build has none.
const WebAsset* FindWebAsset(const std::string& name);

}  // namespace hxserve
