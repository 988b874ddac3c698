// Local file tools: encrypt (scramble a file for the scrambled download) and
// convert (between delimited and fixed-width data files).
#include <fstream>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

// A separator option: one character, "tab", or "" / "fixed" for fixed width.
int32_t Separator(const std::string& s) {
  // Zero stands for fixed width, both for HX_ConvertFile and for the checks in RunConvert. An
  // omitted option arrives as an empty string and so ends here too.
  if (s.empty() || s == "fixed") return 0;
  if (s == "tab") return '\t';
  // The cast keeps a byte above 127 positive where char is signed: 0xA7 becomes 167, not -89.
  return static_cast<unsigned char>(s[0]);
}

// Filled while the command line is parsed and read later by the runner, which share one instance.
// An empty separator means fixed width.
struct ConvertArgs {
  std::string source, target, fromSep, toSep, fromWidths, toWidths;
  int32_t fields = 0;
  // Set by the option callbacks, so that the runner can pass a null pointer for widths that were
  // not given.
  bool haveFromWidths = false, haveToWidths = false;
};

// Why the library would convert nothing of a source, or empty: records end
// with CR LF, and a file without one has none. Read up to its first CR LF.
std::string WithoutRecords(const std::string& path) {
  // Binary mode matters: a text stream on Windows would turn CR LF into LF and hide the very bytes
  // looked for.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};  // the library says why it cannot be read
  bool any = false, lf = false;
  char last = 0;
  for (std::streambuf* buf = in.rdbuf();;) {
    // Kept as an int so that a 0xFF byte is not mistaken for the end of the file.
    const int ch = buf->sbumpc();
    if (ch == std::char_traits<char>::eof()) break;
    any = true;
    if (ch == '\n') {
      // last is the byte before this one. "ab\r\n" returns here at its fourth byte, while
      // "ab\ncd\n" sets lf and is read to the end.
      if (last == '\r') return {};
      lf = true;
    }
    last = static_cast<char>(ch);
  }
  // An empty file has no records to lose, so it is not reported here and goes on to the library.
  if (!any) return {};
  return path + ": the records must end with CR LF (" + (lf ? "its lines end with LF only" : "it has no line end") +
         "); nothing was converted";
}

}  // namespace

// Returns 0 or the library's code. Without a target the source itself is overwritten, and written
// then names the source in the report and in the error text.
int32_t RunEncrypt(Context& c, const std::string& source, const std::string& target) {
  const std::string written = target.empty() ? source : target;
  if (const int32_t r = HX_EncryptFile(source.c_str(), target.empty() ? nullptr : target.c_str())) {
    if (r == HX_ERR_SOURCE_NOT_OPENED) c.report->detail = ReadProblem(source);
    if (r == HX_ERR_FILE_NOT_OPENED) c.report->detail = WriteProblem(written);
    return r;
  }
  c.report->json["source"] = HostText(source);
  c.report->json["target"] = HostText(written);
  c.report->Line("scrambled " + ShellQuote(source) + " into " + ShellQuote(written));
  return 0;
}

// Null widths mean the option was not given. Refuses a source without CR LF before the library is
// called, so the target is not touched in that case.
int32_t RunConvert(Context& c, const std::string& source, const std::string& target, const std::string& fromSep,
                   const std::string* fromWidths, int32_t fields, const std::string& toSep,
                   const std::string* toWidths) {
  // The library would write an empty target and call it a success.
  if (std::string why = WithoutRecords(source); !why.empty()) {
    c.report->detail = std::move(why);
    return kToolFailure;
  }
  const int32_t r =
      HX_ConvertFile(source.c_str(), target.c_str(), Separator(fromSep), fromWidths ? fromWidths->c_str() : nullptr,
                     fields, Separator(toSep), toWidths ? toWidths->c_str() : nullptr);
  if (r == HX_ERR_SOURCE_NOT_OPENED) c.report->detail = ReadProblem(source);
  if (r == HX_ERR_FILE_NOT_OPENED) c.report->detail = WriteProblem(target);
  // The code does not tell which argument was refused, so the likely causes are tested in turn.
  // The order counts: the last text fits only once a negative count and missing widths are ruled
  // out.
  if (r == HX_ERR_INVALID_ARG) {
    if (fields < 0)
      c.report->detail = "--fields " + std::to_string(fields) + " is not a count";
    else if (Separator(fromSep) == 0 && !fromWidths)
      c.report->detail = "a fixed-width source needs --from-widths (or give --from-sep)";
    else if (Separator(toSep) == 0 && !toWidths)
      c.report->detail = "a fixed-width target needs --to-widths (or give --to-sep)";
    else
      c.report->detail = "the widths are not a list of numbers, or --to-widths names fewer than --fields " +
                         std::to_string(fields) + " fields";
  }
  if (r) return r;
  c.report->json["source"] = HostText(source);
  c.report->json["target"] = HostText(target);
  c.report->json["fields"] = fields;
  c.report->Line("converted " + ShellQuote(source) + " into " + ShellQuote(target));
  return 0;
}

void AddFileCommands(CommandList* list) {
  list->push_back({"encrypt", "scramble a local file (in place without a target)", Needs::kNothing,
                   [](CLI::App& sub) -> Runner {
                     // The options keep references to these strings and fill them after this
                     // lambda has returned. Shared ownership, captured by the runner, keeps them
                     // alive until the command runs.
                     auto src = std::make_shared<std::string>(), dst = std::make_shared<std::string>();
                     sub.add_option("source", *src, "file to scramble")->required();
                     sub.add_option("target", *dst, "file to write (default: the source itself)");
                     return [src, dst](Context& c) { return RunEncrypt(c, *src, *dst); };
                   },
                   "hexlane encrypt stock.txt stock.enc"});
  list->push_back(
      {"convert", "convert a data file between delimited and fixed-width records", Needs::kNothing,
       [](CLI::App& sub) -> Runner {
         auto a = std::make_shared<ConvertArgs>();
         sub.add_option("source", a->source, "data file to read")->required();
         sub.add_option("target", a->target, "data file to write")->required();
         sub.add_option("--from-sep", a->fromSep,
                        "separator of the source fields (one character or \"tab\"; omit for fixed width)");
         // The callback runs only when the option is given, which is how the runner tells a
         // missing list from one that was supplied.
         sub.add_option("--from-widths", a->fromWidths, "widths of a fixed-width source, e.g. 10,5,20")
             ->each([a](const std::string&) { a->haveFromWidths = true; });
         sub.add_option("--fields", a->fields, "number of fields per record")->required();
         sub.add_option("--to-sep", a->toSep,
                        "separator of the target fields (one character or \"tab\"; omit for fixed width)");
         sub.add_option("--to-widths", a->toWidths, "widths of a fixed-width target")->each([a](const std::string&) {
           a->haveToWidths = true;
         });
         return [a](Context& c) -> int32_t {
           return RunConvert(c, a->source, a->target, a->fromSep, a->haveFromWidths ? &a->fromWidths : nullptr,
                             a->fields, a->toSep, a->haveToWidths ? &a->toWidths : nullptr);
         };
       },
       "hexlane convert stock.csv stock.txt --from-sep ';' --fields 3 --to-widths 6,8,6"});
}

}  // namespace hxcli
