// Answers and bodies of the API: JSON with its status, the error objects,
// JSON request bodies read with a size limit, and query parameters.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>

#include "cli/text.h"

namespace hxserve {

constexpr size_t kMaxJsonBody = 64 * 1024;

void SendJson(httplib::Response& res, int status, const hxcli::Json& body);
// JSON already written out, as EventHub::Dump writes it.
void SendJsonText(httplib::Response& res, int status, std::string json);
void SendError(httplib::Response& res, int status, const std::string& sentence, const std::string& field = "");

// Reads a JSON object body of at most kMaxJsonBody bytes; false with the
// answer (400, 413, 415) already set.
bool ReadJsonBody(const httplib::Request& req, const httplib::ContentReader& reader, httplib::Response& res,
                  hxcli::Json* out);

// A member of a JSON object as text; false with a 400 naming it when it is
// there but not a string (or missing while required).
bool TextMember(const hxcli::Json& body, const std::string& key, bool required, httplib::Response& res,
                std::string* out);

// "1", "true", "yes": the flag is on.
bool FlagParam(const httplib::Request& req, const std::string& key);

}  // namespace hxserve
