// The port-less file tools behind the HX_EncryptFile and HX_ConvertFile exports.
#pragma once

#include <cstdint>

namespace hx {

// Scrambles source into target (in place when target is null).
int32_t EncryptFile(const char* source, const char* target);
int32_t ConvertFile(const char* source, const char* target, int32_t sourceSep, const char* sourceWidths, int32_t fields,
                    int32_t targetSep, const char* targetWidths);

}  // namespace hx
