// What an HTTP client sees of a result code: one status per code, and the
// error object that carries the code, its name and its sentence.
#pragma once

#include <cstdint>
#include <string>

#include "cli/text.h"

namespace hxserve {

int HttpStatusFor(int32_t code);

// {"ok", "code", "name", "message", "status", "detail"}: a job's result
// without its report.
hxcli::Json ResultJson(int32_t code, const std::string& detail);

// {"error": SENTENCE, "field": FIELD}: a refusal of the server itself.
hxcli::Json FieldError(const std::string& sentence, const std::string& field);

}  // namespace hxserve
