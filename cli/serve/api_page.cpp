// The page's files: `/` is index.html, `/NAME` any other embedded file.
#include "cli/serve/api.h"
#include "cli/serve/http_util.h"
#include "cli/serve/web_assets.h"

namespace hxserve {

// The pattern admits no slash, so paths under /api/ cannot match, and names are looked up among
// the embedded files only, not on disk.
void Api::InstallPage(httplib::Server& http) {
  http.Get(R"(/([A-Za-z0-9._-]*))", [](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    if (name.empty()) name = "index.html";
    const WebAsset* a = FindWebAsset(name);
    if (!a) return SendError(res, 404, "no such file", "path");
    // With only 'self' allowed, inline scripts and styles do not run.
    res.set_header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
    res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->type);
  });
}

}  // namespace hxserve
