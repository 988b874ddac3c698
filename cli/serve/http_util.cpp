/*
 * Turns JSON values into HTTP answers and request bodies into checked JSON objects. SendError
 * builds its object and hands it to SendJson; ReadJsonBody and TextMember answer through
 * SendError, so a caller that gets false has its answer set and need only return. ReadJsonBody
 * runs first, and TextMember then picks strings out of the object it filled. Nothing is kept
 * between calls.
 */
#include "cli/serve/http_util.h"

namespace hxserve {

using hxcli::Json;

void SendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", "application/json");
}

void SendJsonText(httplib::Response& res, int status, std::string json) {
  res.status = status;
  json += '\n';
  res.set_content(json, "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& sentence, const std::string& field) {
  Json j = Json::object();
  j["error"] = sentence;
  if (!field.empty()) j["field"] = field;
  SendJson(res, status, j);
}

bool ReadJsonBody(const httplib::Request& req, const httplib::ContentReader& reader, httplib::Response& res,
                  Json* out) {
  const std::string type = req.get_header_value("Content-Type");
  // A missing type is accepted, and the prefix test lets "application/json; charset=utf-8"
  // through.
  if (!type.empty() && type.rfind("application/json", 0) != 0) {
    SendError(res, 415, "the body must be application/json", "body");
    return false;
  }
  // Refused before reading, when the length is announced; either way the
  // connection ends, since the rest of the body is still on it.
  const uint64_t announced = req.get_header_value<uint64_t>("Content-Length");
  std::string body;
  bool tooLarge = announced > kMaxJsonBody;
  if (!tooLarge)
    reader([&](const char* data, size_t n) {
      // Tested before appending, so body never outgrows the limit even when no length was
      // announced: exactly 65536 bytes pass, one more ends the read.
      if (body.size() + n > kMaxJsonBody) {
        tooLarge = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
  if (tooLarge) {
    SendError(res, 413, "the body is larger than " + std::to_string(kMaxJsonBody) + " bytes", "body");
    res.set_header("Connection", "close");
    return false;
  }
  // No body counts as an object without members, so requests whose members are all optional may
  // send nothing.
  if (body.empty()) body = "{}";
  *out = Json::parse(body, nullptr, false);
  if (out->is_discarded() || !out->is_object()) {
    SendError(res, 400, "the body is not a JSON object", "body");
    return false;
  }
  return true;
}

bool TextMember(const Json& body, const std::string& key, bool required, httplib::Response& res, std::string* out) {
  const auto it = body.find(key);
  if (it == body.end()) {
    // *out stays untouched here, so a default set by the caller survives.
    if (!required) return true;
    SendError(res, 400, key + " is missing", key);
    return false;
  }
  if (!it->is_string()) {
    SendError(res, 400, key + " must be a string", key);
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

bool FlagParam(const httplib::Request& req, const std::string& key) {
  if (!req.has_param(key.c_str())) return false;
  const std::string v = req.get_param_value(key.c_str());
  // A bare "?key" has an empty value and counts as on.
  return v == "1" || v == "true" || v == "yes" || v.empty();
}

}  // namespace hxserve
