// The deployment database: `db files|package|deploy|abort` with a named
// option for each value and --where/--set lists of those names, and
// `package-decrypt` that shows what a package file carries.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli.h"
#include "cli/system.h"
#include "cli/usage.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

// One value of a table: its option name (what --where and --set name too) and
// the database call's parameter name it stands for.
struct ValueName {
  // Spelled without the leading dashes. Each entry must match an option that AddDbCommands
  // declares on the same subcommand, because the error text offers these names to the user.
  const char* option;
  // The spelling that goes into the translated list. Translate accepts it as input too, so "pName"
  // and "name" give the same result.
  const char* parameter;
};
using Table = std::vector<ValueName>;
// The order of a table's entries is the order in which Translate lists the valid names in its
// error; matching doesn't depend on it.
const Table kFiles = {
    {"name", "pName"}, {"source", "pSource"}, {"dest", "pDest"}, {"overwrite", "nOverwrite"}, {"project", "nProject"}};
// The integer values (project, fw, program, file-list) can be named in --where and --set just like
// the text ones.
const Table kPackage = {{"deploy", "pDeployName"},
                        {"package", "pPackageName"},
                        {"project", "nProject"},
                        {"project-path", "pProjectPath"},
                        {"fw", "nFW"},
                        {"fw-path", "pFWPath"},
                        {"program", "nProgram"},
                        {"program-path", "pProgramPath"},
                        {"file-list", "nFileList"},
                        {"file-list-name", "pFileListName"}};
// Covers the values of the deploy subcommand. A value added to its options needs a row here as
// well, or --where and --set refuse its name.
const Table kDeploy = {{"time", "pSetTime"},
                       {"deploy", "pDeployName"},
                       {"package", "pPackageName"},
                       {"site", "pSiteName"},
                       {"device", "pDevice"},
                       {"deploy-time", "pDeployTime"},
                       {"deploy-status", "nDeployStatus"},
                       {"upgrade-time", "pUpgradeTime"},
                       {"upgrade-status", "nUpgradeStatus"}};
// An abort row has no package or device, so "package" is refused in its --where although deploy
// accepts it.
const Table kAbort = {{"time", "pSetTime"}, {"deploy", "pDeployName"}, {"site", "pSiteName"}};

// One set of values serves all four db subcommands. Some fields, such as deploy and site, are
// bound to options of several subcommands; that works because a command line selects exactly one
// of them.
struct DbArgs {
  std::string name, source, dest, deploy, package, projectPath, fwPath, programPath, fileListName;
  std::string setTime, site, device, deployTime, upgradeTime;
  int32_t overwrite = 0, project = 0, fw = 0, program = 0, fileList = 0, deployStatus = 0, upgradeStatus = 0;
  std::string action = "insert";
  // The lists as typed. They stay untranslated until the runner knows which subcommand, and so
  // which table, applies.
  std::string where, set;
  // Records that the option was given at all, which decides between a null pointer and a list in
  // Where() and Set().
  bool haveWhere = false, haveSet = false;
  // Filled by the runner just before the database call; Where() and Set() point into these
  // strings.
  std::string whereList, setList;  // translated into the parameter names

  // Words and digits are equivalent: "update" and "2" both give 2. The membership check on
  // --action stops other text during parsing, so -1 is left for a DbArgs filled some other way.
  int32_t Action() const {
    if (action == "insert" || action == "0") return 0;
    if (action == "delete" || action == "1") return 1;
    if (action == "update" || action == "2") return 2;
    return -1;
  }
  // Null means the option was not given. Otherwise the pointer belongs to whereList and is valid
  // while this object lives and the list is unchanged, so translation has to come first.
  const char* Where() const { return haveWhere ? whereList.c_str() : nullptr; }
  const char* Set() const { return haveSet ? setList.c_str() : nullptr; }
};

// "name,source" -> "pName,pSource"; the parameter names are taken as they are.
std::string Translate(const char* option, const std::string& list, const Table& table, const char* command) {
  // Built in the order typed, with duplicates kept: "name, --dest" becomes "pName,pDest" and
  // "name,name" becomes "pName,pName".
  std::string out;
  size_t pos = 0;
  // Runs once more than there are commas, so an empty list or a trailing comma yields an empty
  // item, which matches no table entry and is refused.
  for (;;) {
    const size_t comma = list.find(',', pos);
    // substr takes a length, not an end position, hence comma - pos; the last item has no comma
    // and takes the rest of the string.
    std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    // Lets people write the names as they write the options: "--name,--source" works like
    // "name,source". Spaces are trimmed first so the dashes are found at the front.
    if (item.rfind("--", 0) == 0) item.erase(0, 2);
    const char* found = nullptr;
    // Matching is exact and case-sensitive. The names within a table are distinct, so going on
    // after a match can't change the result.
    for (const ValueName& v : table)
      if (item == v.option || item == v.parameter) found = v.parameter;
    // A wrong name ends the command with a usage error that lists the table's options, before the
    // database is called.
    if (!found) {
      std::string names;
      for (const ValueName& v : table) names += std::string(names.empty() ? "" : ", ") + v.option;
      throw UsageError(std::string(option) + ": '" + item + "' is not a value of db " + command + " (values: " + names +
                       ")");
    }
    out += (out.empty() ? "" : ",") + std::string(found);
    if (comma == std::string::npos) return out;
    pos = comma + 1;
  }
}

// Binds the three options shared by the subcommands to the same DbArgs. The callbacks hold their
// own shared_ptr copies, so the object stays alive as long as the parser does.
void CommonOptions(CLI::App& sub, const std::shared_ptr<DbArgs>& a) {
  sub.add_option("--action", a->action, "insert, delete or update")
      ->capture_default_str()
      ->check(CLI::IsMember({"insert", "delete", "update", "0", "1", "2"}));
  // The callback runs when a value is parsed, so haveWhere stays false for a command line without
  // --where.
  sub.add_option("--where", a->where, "comma-separated value names selecting the rows, e.g. name,source")
      ->each([a](const std::string&) { a->haveWhere = true; });
  sub.add_option("--set", a->set, "comma-separated value names an update sets, e.g. dest")
      ->each([a](const std::string&) { a->haveSet = true; });
}

// Where the database lives and, when the system sees a reason, why it cannot be used.
std::string DatabaseProblem() {
  // A variable that is set but empty counts as not set in the text below.
  const char* env = std::getenv("HEXLANE_INSTALL_DIR");
  const std::string dir = DatabaseFolder();
  const std::string where = env && *env ? "HEXLANE_INSTALL_DIR=" + std::string(env)
                                        : std::string("HEXLANE_INSTALL_DIR not set, the default folder");
  // The file name is appended without a separator, so this relies on DatabaseFolder() ending in
  // one.
  std::string text = "database " + dir + "Haldimar.db (" + where + ")";
  // ReadProblem returns the bare path when it finds no obstacle, so a result that differs from the
  // path is a real reason. The folder is tested before the file because a problem there explains
  // the file's too.
  const std::string folder = ReadProblem(dir);
  if (folder != dir) return text + ": " + folder;
  const std::string file = WriteProblem(dir + "Haldimar.db");
  // With no reason found, the text still says which database was meant and where its folder
  // setting came from.
  return file != dir + "Haldimar.db" ? text + ": " + file : text;
}

// The first file a package carries that cannot be read, or the folder it goes into.
std::string PackageProblem(const DbArgs& a) {
  // Array order decides which file is named when several are unreadable: project, then firmware,
  // then program.
  const std::pair<int32_t, const std::string*> files[] = {
      {a.project, &a.projectPath}, {a.fw, &a.fwPath}, {a.program, &a.programPath}};
  // Only parts switched on with 1 are checked; a path given without its switch plays no role.
  for (const auto& [wanted, path] : files)
    if (wanted == 1 && ReadProblem(*path) != *path) return ReadProblem(*path);
  const std::string dir = DatabaseFolder();
  // With the inputs readable, the remaining suspect is the package file itself. An empty result
  // makes ErrorLine print the code's text alone.
  const std::string target = WriteProblem(dir + a.package);
  return target != dir + a.package ? target : "";
}

// Turns a library result into the report and hands the same code on, so Needed can still refine a
// refusal. The table argument is the name shown to people and put into the JSON.
int32_t Done(Context& c, const char* table, const DbArgs& a, int32_t r) {
  // This code gets the database's location as detail, since the result alone doesn't say which
  // folder was used.
  if (r == HX_ERR_NO_DATA) c.report->detail = DatabaseProblem();
  // Real failures stop here without JSON members. HX_PACKAGE_NOT_BUILT goes on because the row was
  // written, yet it is still returned at the end, so the command doesn't count as a full success.
  if (r && r != HX_PACKAGE_NOT_BUILT) return r;
  c.report->json["table"] = table;
  c.report->json["action"] = a.action;
  c.report->json["result"] = r;
  if (r == HX_PACKAGE_NOT_BUILT) c.report->detail = PackageProblem(a);
  c.report->Line(std::string(table) + ": " + a.action + " done" +
                 (r == HX_PACKAGE_NOT_BUILT ? " (the row is written, but the package file was not built)" : ""));
  // The library leaves out a firmware or program file it cannot read; say so.
  if (r == 0 && std::string(table) == "PackageList") {
    // Checked only after a result of 0, when the package was built but may carry less than was
    // asked for.
    Json skipped = Json::array();
    // Both tuples must have the same element types for the braced list to compile, so a further
    // part needs an int32_t switch, a string pointer and a literal.
    for (const auto& [wanted, path, what] :
         {std::tuple{a.fw, &a.fwPath, "firmware"}, std::tuple{a.program, &a.programPath, "program"}})
      if (wanted == 1 && !path->empty() && ReadProblem(*path) != *path) {
        skipped.push_back(HostText(*path));
        c.report->Line("note: the package carries no " + std::string(what) + " record: " + ReadProblem(*path));
      }
    // The member appears only when something was left out, so its presence is itself the signal
    // for a script.
    if (!skipped.empty()) c.report->json["skipped"] = skipped;
  }
  return r;
}

// Names the first required value that is missing, for a refused insert.
int32_t Needed(Context& c, int32_t r, const DbArgs& a,
               std::initializer_list<std::pair<const char*, const std::string*>> values) {
  // The library decides whether values are acceptable; this only explains its refusal. Other codes
  // keep the detail that Done may have set.
  if (r != HX_ERR_INVALID_ARG) return r;
  if (a.Action() == 0)
    for (const auto& [option, value] : values)
      if (value->empty()) {
        // The first empty value in the caller's order is named: "db files --name STOCK" refused
        // for its arguments reports "an insert needs --source".
        c.report->detail = "an insert needs --" + std::string(option);
        return r;
      }
  // Reached when the action is not an insert or the required values are all there. If neither hint
  // applies, the detail stays empty and the code's text stands alone.
  if (a.project == 1)
    c.report->detail = "with --project 1 the project files end in .prj";
  else if (a.Action() == 2 && !a.haveSet)
    c.report->detail = "an update needs --set";
  return r;
}

// A 14-digit time record; an empty option is "not given".
std::string TimeRecord(const std::string& s) { return s.empty() ? std::string(14, '\0') : s; }

}  // namespace

// Each setup function declares options at once but returns a runner that is called after parsing,
// so whatever both use lives in a shared_ptr.
void AddDbCommands(CommandList* list) {
  list->push_back(
      {"db", "write the deployment database: files, package, deploy or abort", Needs::kNothing,
       [](CLI::App& sub) -> Runner {
         // The options store references to these fields. A plain local would be gone before
         // parsing writes to them.
         auto a = std::make_shared<DbArgs>();
         // Exactly one subcommand is required; the runner relies on this when it treats "none of
         // the first three" as abort.
         sub.require_subcommand(1);
         CLI::App* files = sub.add_subcommand("files", "the FilesList table");
         // None of these options is marked required, because updates and deletes need other values
         // than inserts do. Needed names a missing one once the library has refused the call.
         files->add_option("--name", a->name, "entry name");
         files->add_option("--source", a->source, "source file on this computer");
         files->add_option("--dest", a->dest, "path on the terminal");
         files->add_option("--overwrite", a->overwrite, "1: overwrite the terminal's file");
         files->add_option("--project", a->project, "1: a project file entry (.prj)");
         CommonOptions(*files, a);
         files->footer(PartFooter("hexlane db files --name STOCK --source stock.txt --dest '\\DATA\\STOCK.TXT'"));

         CLI::App* pkg = sub.add_subcommand("package", "the PackageList table and its package file");
         pkg->add_option("--deploy", a->deploy, "deployment name");
         pkg->add_option("--package", a->package, "package name (its file in HEXLANE_INSTALL_DIR)");
         pkg->add_option("--project", a->project, "1: a project package");
         pkg->add_option("--project-path", a->projectPath, "project file (.prj)");
         pkg->add_option("--fw", a->fw, "1: carries the firmware file");
         pkg->add_option("--fw-path", a->fwPath, "firmware file");
         pkg->add_option("--program", a->program, "1: carries the program file");
         pkg->add_option("--program-path", a->programPath, "program file");
         // The switches are plain integers handed to the library as typed; PackageProblem and the
         // skipped-file notes look for the value 1.
         pkg->add_option("--file-list", a->fileList, "1: carries a file list");
         pkg->add_option("--file-list-name", a->fileListName, "the db files entry of the list");
         CommonOptions(*pkg, a);
         pkg->footer(PartFooter("hexlane db package --deploy D1 --package P1 --file-list 1 --file-list-name STOCK"));

         CLI::App* dep = sub.add_subcommand("deploy", "the DeploymentStatus and DeploymentList tables");
         dep->add_option("--time", a->setTime, "key of the deployment record");
         dep->add_option("--deploy", a->deploy, "deployment name");
         dep->add_option("--package", a->package, "package name");
         dep->add_option("--site", a->site, "site name");
         dep->add_option("--device", a->device, "device");
         dep->add_option("--deploy-time", a->deployTime, "deployment time YYYYMMDDhhmmss");
         dep->add_option("--deploy-status", a->deployStatus, "deployment status");
         dep->add_option("--upgrade-time", a->upgradeTime, "upgrade time YYYYMMDDhhmmss");
         dep->add_option("--upgrade-status", a->upgradeStatus, "upgrade status");
         CommonOptions(*dep, a);
         dep->footer(PartFooter("hexlane db deploy --time K1 --deploy D1 --package P1 --site NORTH"));

         CLI::App* abort = sub.add_subcommand("abort", "the DeploymentAbort table");
         abort->add_option("--time", a->setTime, "key");
         abort->add_option("--deploy", a->deploy, "deployment name");
         abort->add_option("--site", a->site, "site name");
         CommonOptions(*abort, a);
         abort->footer(PartFooter("hexlane db abort --time K1 --deploy D1 --site NORTH"));

         // The captured subcommand pointers belong to the parent parser, which has to outlive this
         // runner.
         return [a, files, pkg, dep](Context& c) -> int32_t {
           DbArgs& v = *a;
           // An App converts to true when it was given on the command line, which is how the
           // chosen subcommand is found.
           const Table& table = *files ? kFiles : *pkg ? kPackage : *dep ? kDeploy : kAbort;
           const char* command = *files ? "files" : *pkg ? "package" : *dep ? "deploy" : "abort";
           // Both lists are translated before any database call, so a misspelled name leaves the
           // database untouched.
           if (v.haveWhere) v.whereList = Translate("--where", v.where, table, command);
           if (v.haveSet) v.setList = Translate("--set", v.set, table, command);
           // Read the nested call from the inside out: the library writes, Done reports, Needed
           // explains a refusal. The braced list holds what an insert must have, in the order it
           // is checked.
           if (*files)
             return Needed(c,
                           Done(c, "FilesList", v,
                                HX_DBSetFilesList(v.name.c_str(), v.source.c_str(), v.dest.c_str(), v.overwrite,
                                                  v.project, v.Action(), v.Where(), v.Set())),
                           v, {{"name", &v.name}, {"source", &v.source}, {"dest", &v.dest}});
           if (*pkg)
             return Needed(
                 c,
                 Done(c, "PackageList", v,
                      HX_DBSetPackageList(v.deploy.c_str(), v.package.c_str(), v.project, v.projectPath.c_str(), v.fw,
                                          v.fwPath.c_str(), v.program, v.programPath.c_str(), v.fileList,
                                          v.fileListName.c_str(), v.Action(), v.Where(), v.Set())),
                 v, {{"deploy", &v.deploy}, {"package", &v.package}});
           if (*dep) {
             // An omitted time becomes 14 zero bytes, so the pointer passed on has 14 readable
             // bytes even when the option was not given.
             const std::string dt = TimeRecord(v.deployTime), ut = TimeRecord(v.upgradeTime);
             return Needed(c,
                           Done(c, "DeploymentList", v,
                                HX_DBSetDeployList(v.setTime.c_str(), v.deploy.c_str(), v.package.c_str(),
                                                   v.site.c_str(), v.device.c_str(), dt.c_str(), v.deployStatus,
                                                   ut.c_str(), v.upgradeStatus, v.Action(), v.Where(), v.Set())),
                           v,
                           {{"time", &v.setTime}, {"deploy", &v.deploy}, {"package", &v.package}, {"site", &v.site}});
           }
           return Needed(c,
                         Done(c, "DeploymentAbort", v,
                              HX_DBSetDeployAbort(v.setTime.c_str(), v.deploy.c_str(), v.site.c_str(), v.Action(),
                                                  v.Where(), v.Set())),
                         v, {{"time", &v.setTime}, {"deploy", &v.deploy}, {"site", &v.site}});
         };
       },
       "hexlane db files --name STOCK --source stock.txt --dest '\\DATA\\STOCK.TXT'"});

  list->push_back(
      {"package-decrypt", "show the records of a package file", Needs::kNothing,
       [](CLI::App& sub) -> Runner {
         auto path = std::make_shared<std::string>();
         sub.add_option("file", *path, "package file")->required();
         return [path](Context& c) -> int32_t {
           // A null buffer with length 0 asks for the size: the wanted answer is
           // HX_ERR_BUFFER_TOO_SMALL with len set to what is needed.
           int32_t len = 0;
           int32_t r = HXX_DecryptPackage(path->c_str(), nullptr, &len);
           if (r == HX_ERR_FILE_NOT_OPENED) c.report->detail = ReadProblem(*path);
           // An error is passed on as it is; a plain success means there was no content to fetch,
           // and becomes HX_ERR_NO_DATA.
           if (r != HX_ERR_BUFFER_TOO_SMALL) return r ? r : HX_ERR_NO_DATA;
           std::vector<unsigned char> content(static_cast<size_t>(len));
           if ((r = HXX_DecryptPackage(path->c_str(), content.data(), &len))) return r;
           // Trims to the length the second call reported, since the parser below uses
           // content.size() as its limit.
           content.resize(static_cast<size_t>(len));
           // The tag is a little-endian 32-bit 1000: E8 03 00 00 is 232 + 3 * 256. The size test
           // comes first so that the four index reads stay in range.
           if (content.size() < 4 || content[0] != 0xE8 || content[1] != 0x03 || content[2] || content[3]) {
             c.report->Line("not a package: the tag is not 1000 (another pass phrase?)");
             return HX_ERR_NO_DATA;
           }
           Json records = Json::array();
           c.report->Line("package " + ShellQuote(*path) + ": tag 1000, " + std::to_string(content.size()) + " bytes");
           size_t pos = 4;
           // Each pass consumes at least the type byte or returns, so the loop ends. A damaged
           // record ends the command with the lines so far but without the "records" member.
           while (pos < content.size()) {
             const int type = content[pos++];
             std::string overwrite;
             // Type 19 has one extra byte ahead of its header. If the content ends right after the
             // type, the header check below rejects the record.
             if (type == 19 && pos < content.size()) overwrite = std::string(1, static_cast<char>(content[pos++]));
             // The header: destination, a comma, the length in digits, a comma.
             const size_t comma1 =
                 std::string(content.begin() + static_cast<std::ptrdiff_t>(pos), content.end()).find(',');
             // comma1 counts from pos, so pos is added back. For "A.TXT,12," starting at byte 5,
             // comma1 is 5 and the digits begin at byte 11.
             const size_t afterName = comma1 == std::string::npos ? content.size() : pos + comma1 + 1;
             size_t end = afterName;
             while (end < content.size() && content[end] >= '0' && content[end] <= '9') ++end;
             // Refuses a header without its first comma, without digits, or without the comma that
             // closes the number, including one where the content ends inside the digits.
             if (comma1 == std::string::npos || end >= content.size() || content[end] != ',' || end == afterName) {
               c.report->Line("record at byte " + std::to_string(pos - 1) + ": header cut short");
               return HX_ERR_NO_DATA;
             }
             // end + 1 keeps the closing comma in the header text. In the example end is 13, so
             // the header is bytes 5 to 13.
             const std::string header(content.begin() + static_cast<std::ptrdiff_t>(pos),
                                      content.begin() + static_cast<std::ptrdiff_t>(end + 1));
             const uint64_t length = std::stoull(std::string(content.begin() + static_cast<std::ptrdiff_t>(afterName),
                                                             content.begin() + static_cast<std::ptrdiff_t>(end)));
             pos = end + 1;
             // Compared with what remains rather than by adding to pos, so a huge length can't
             // wrap around. pos is at most content.size() here, because end was inside the
             // content.
             if (length > content.size() - pos) {
               c.report->Line("record " + header + ": data cut short");
               return HX_ERR_NO_DATA;
             }
             // The data is skipped, not shown. With pos at 14 and a length of 12, the next type
             // byte is at 26.
             pos += static_cast<size_t>(length);
             Json rec = Json::object();
             rec["type"] = type;
             PutTerminalText(rec, "header", header);
             rec["length"] = length;
             if (!overwrite.empty()) PutTerminalText(rec, "overwrite", overwrite);
             records.push_back(rec);
             c.report->Line("  type " + std::to_string(type) +
                            (overwrite.empty() ? "" : " overwrite " + ShowTerminalText(overwrite)) + "  " +
                            ShowTerminalText(header) + "  " + std::to_string(length) + " bytes");
           }
           // Set only after the whole package has parsed, so the JSON record list is complete when
           // it is there.
           c.report->json["file"] = HostText(*path);
           c.report->json["records"] = records;
           return 0;
         };
       },
       "hexlane package-decrypt \"$HEXLANE_INSTALL_DIR/P1\""});
}

}  // namespace hxcli
