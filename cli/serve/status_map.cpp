/*
 * Turns the library's result codes into what an HTTP client reads. HttpStatusFor picks the status,
 * and ResultJson puts that number beside the code and its text in a job's result. FieldError
 * builds the object for refusals that have no result code.
 */
#include "cli/serve/status_map.h"

#include "cli/cli.h"
#include "hexlane/hexlane.h"

namespace hxserve {

// Named codes are matched first, so one inside the range below keeps its own status. That range is
// 2472 to 2727: a status byte 0xFF reads as -1 and arrives as 2599.
int HttpStatusFor(int32_t code) {
  switch (code) {
    case HX_OK:
    case HX_PACKAGE_NOT_BUILT:
      return 200;
    case HX_ERR_INVALID_ARG:
      return 400;
    case HX_ERR_NO_DATA:
    case HX_ERR_NO_PORT:
    case HX_ERR_ADDRESS_NOT_FOUND:
    case HX_ERR_CRITERION_NOT_FOUND:
    case HX_ERR_FILELIST_MISSING:
    case HX_ERR_PACKAGE_MISSING:
      return 404;
    case HX_ERR_ALREADY_REGISTERED:
    case HX_ERR_CANCELLED:
    case HX_ERR_BUSY:
    case HX_ERR_KEY_EXISTS:
      return 409;
    case hxcli::kToolFailure:
      return 422;
    case HX_ERR_SOURCE_NOT_OPENED:
    case HX_ERR_FILE_NOT_OPENED:
      return 500;
    case HX_ERR_THREAD:
    case HX_ERR_NO_DESCRIPTOR:
    case HX_ERR_NO_MEMORY:
    case HX_ERR_TABLE_FULL:
      return 503;
    case HX_ERR_TIMEOUT:
      return 504;
    default:
      break;
  }
  // The terminal's refusals: 2600 + its status byte read as signed.
  if (code >= 2600 - 128 && code <= 2600 + 127) return 422;
  return 502;
}

hxcli::Json ResultJson(int32_t code, const std::string& detail) {
  hxcli::Json j = hxcli::Json::object();
  j["ok"] = code == HX_OK || code == HX_PACKAGE_NOT_BUILT;
  j["code"] = code;
  j["status"] = HttpStatusFor(code);
  // Here detail is the message itself, so the object gets neither name nor detail.
  if (code == hxcli::kToolFailure) {
    j["message"] = hxcli::HostText(detail);
    return j;
  }
  char text[256] = {};
  HXX_ResultText(code, text, sizeof text);
  char name[64] = {};
  // A code without a name leaves the key out rather than empty.
  if (HXX_ResultName(code, name, sizeof name) > 0) j["name"] = name;
  j["message"] = text;
  if (!detail.empty()) j["detail"] = hxcli::HostText(detail);
  return j;
}

hxcli::Json FieldError(const std::string& sentence, const std::string& field) {
  hxcli::Json j = hxcli::Json::object();
  j["error"] = sentence;
  if (!field.empty()) j["field"] = field;
  return j;
}

}  // namespace hxserve
