// Local file tools: encrypt (scramble a file for the scrambled download) and
// convert (between delimited and fixed-width data files).
#include <memory>
#include <string>

#include "cli/cli.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

// A separator option: one character, "tab", or "" / "fixed" for fixed width.
int32_t Separator(const std::string& s) {
  if (s.empty() || s == "fixed") return 0;
  if (s == "tab") return '\t';
  return static_cast<unsigned char>(s[0]);
}

struct ConvertArgs {
  std::string source, target, fromSep, toSep, fromWidths, toWidths;
  int32_t fields = 0;
  bool haveFromWidths = false, haveToWidths = false;
};

}  // namespace

int32_t RunEncrypt(Context& c, const std::string& source, const std::string& target) {
  const int32_t r = HX_EncryptFile(source.c_str(), target.empty() ? nullptr : target.c_str());
  if (r) return r;
  const std::string written = target.empty() ? source : target;
  c.report->json.Set("source", source).Set("target", written);
  c.report->Line("scrambled " + source + " into " + written);
  return 0;
}

void AddFileCommands(CommandList* list) {
  list->push_back({"encrypt", "scramble a local file (in place without a target)", Needs::kNothing,
                   [](CLI::App& sub) -> Runner {
                     auto src = std::make_shared<std::string>(), dst = std::make_shared<std::string>();
                     sub.add_option("source", *src, "file to scramble")->required();
                     sub.add_option("target", *dst, "file to write (default: the source itself)");
                     return [src, dst](Context& c) { return RunEncrypt(c, *src, *dst); };
                   }});
  list->push_back({"convert", "convert a data file between delimited and fixed-width records", Needs::kNothing,
                   [](CLI::App& sub) -> Runner {
                     auto a = std::make_shared<ConvertArgs>();
                     sub.add_option("source", a->source, "data file to read")->required();
                     sub.add_option("target", a->target, "data file to write")->required();
                     sub.add_option("--from-sep", a->fromSep,
                                    "separator of the source fields (one character or \"tab\"; omit for fixed width)");
                     sub.add_option("--from-widths", a->fromWidths, "widths of a fixed-width source, e.g. 10,5,20")
                         ->each([a](const std::string&) { a->haveFromWidths = true; });
                     sub.add_option("--fields", a->fields, "number of fields per record")->required();
                     sub.add_option("--to-sep", a->toSep,
                                    "separator of the target fields (one character or \"tab\"; omit for fixed width)");
                     sub.add_option("--to-widths", a->toWidths, "widths of a fixed-width target")
                         ->each([a](const std::string&) { a->haveToWidths = true; });
                     return [a](Context& c) -> int32_t {
                       const int32_t r = HX_ConvertFile(a->source.c_str(), a->target.c_str(), Separator(a->fromSep),
                                                        a->haveFromWidths ? a->fromWidths.c_str() : nullptr,
                                                        a->fields, Separator(a->toSep),
                                                        a->haveToWidths ? a->toWidths.c_str() : nullptr);
                       if (r) return r;
                       c.report->json.Set("source", a->source).Set("target", a->target).Set("fields", a->fields);
                       c.report->Line("converted " + a->source + " into " + a->target);
                       return 0;
                     };
                   }});
}

}  // namespace hxcli
