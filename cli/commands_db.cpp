// The deployment database: `db files|package|deploy|abort` with a named
// option for each value and --where/--set lists of value names, and
// `package-decrypt` that shows what a package file carries.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

struct DbArgs {
  // Texts (the database calls them pName, pSource, ...).
  std::string name, source, dest, deploy, package, projectPath, fwPath, programPath, fileListName;
  std::string setTime, site, device, deployTime, upgradeTime;
  // Numbers.
  int32_t overwrite = 0, project = 0, fw = 0, program = 0, fileList = 0, deployStatus = 0, upgradeStatus = 0;
  std::string action = "insert";
  std::string where, set;
  bool haveWhere = false, haveSet = false;

  int32_t Action() const {
    if (action == "insert") return 0;
    if (action == "delete") return 1;
    if (action == "update") return 2;
    try {
      return std::stoi(action);
    } catch (...) {
      return -1;
    }
  }
  const char* Where() const { return haveWhere ? where.c_str() : nullptr; }
  const char* Set() const { return haveSet ? set.c_str() : nullptr; }
};

void CommonOptions(CLI::App& sub, const std::shared_ptr<DbArgs>& a) {
  sub.add_option("--action", a->action, "insert, delete or update (or 0, 1, 2)")->capture_default_str();
  sub.add_option("--where", a->where, "comma-separated value names selecting the rows, e.g. pName,pSource")
      ->each([a](const std::string&) { a->haveWhere = true; });
  sub.add_option("--set", a->set, "comma-separated value names an update sets")
      ->each([a](const std::string&) { a->haveSet = true; });
}

int32_t Done(Context& c, const char* table, const DbArgs& a, int32_t r) {
  if (r && r != HX_PACKAGE_NOT_BUILT) return r;
  c.report->json.Set("table", table).Set("action", a.action).Set("result", r);
  c.report->Line(std::string(table) + ": " + a.action + " done" +
                 (r == HX_PACKAGE_NOT_BUILT ? " (the row is written, but the package file was not built)" : ""));
  return r;
}

// A 14-digit time record; an empty option is "not given".
std::string TimeRecord(const std::string& s) { return s.empty() ? std::string(14, '\0') : s; }

}  // namespace

void AddDbCommands(CommandList* list) {
  list->push_back({"db", "write the deployment database: files, package, deploy or abort", Needs::kNothing,
                   [](CLI::App& sub) -> Runner {
                     auto a = std::make_shared<DbArgs>();
                     sub.require_subcommand(1);
                     CLI::App* files = sub.add_subcommand("files", "the FilesList table");
                     files->add_option("--name", a->name, "entry name (pName)");
                     files->add_option("--source", a->source, "source file on this computer (pSource)");
                     files->add_option("--dest", a->dest, "path on the terminal (pDest)");
                     files->add_option("--overwrite", a->overwrite, "overwrite flag (nOverwrite)");
                     files->add_option("--project", a->project, "1: a project file entry (nProject)");
                     CommonOptions(*files, a);

                     CLI::App* pkg = sub.add_subcommand("package", "the PackageList table and its package file");
                     pkg->add_option("--deploy", a->deploy, "deployment name (pDeployName)");
                     pkg->add_option("--package", a->package, "package name (pPackageName)");
                     pkg->add_option("--project", a->project, "1: a project package (nProject)");
                     pkg->add_option("--project-path", a->projectPath, "project file (pProjectPath)");
                     pkg->add_option("--fw", a->fw, "1: carries the firmware file (nFW)");
                     pkg->add_option("--fw-path", a->fwPath, "firmware file (pFWPath)");
                     pkg->add_option("--program", a->program, "1: carries the program file (nProgram)");
                     pkg->add_option("--program-path", a->programPath, "program file (pProgramPath)");
                     pkg->add_option("--file-list", a->fileList, "1: carries a file list (nFileList)");
                     pkg->add_option("--file-list-name", a->fileListName, "FilesList entry (pFileListName)");
                     CommonOptions(*pkg, a);

                     CLI::App* dep = sub.add_subcommand("deploy", "the DeploymentStatus and DeploymentList tables");
                     dep->add_option("--time", a->setTime, "key of the deployment record (pSetTime)");
                     dep->add_option("--deploy", a->deploy, "deployment name (pDeployName)");
                     dep->add_option("--package", a->package, "package name (pPackageName)");
                     dep->add_option("--site", a->site, "site name (pSiteName)");
                     dep->add_option("--device", a->device, "device (pDevice)");
                     dep->add_option("--deploy-time", a->deployTime, "deployment time YYYYMMDDhhmmss (pDeployTime)");
                     dep->add_option("--deploy-status", a->deployStatus, "deployment status (nDeployStatus)");
                     dep->add_option("--upgrade-time", a->upgradeTime, "upgrade time YYYYMMDDhhmmss (pUpgradeTime)");
                     dep->add_option("--upgrade-status", a->upgradeStatus, "upgrade status (nUpgradeStatus)");
                     CommonOptions(*dep, a);

                     CLI::App* abort = sub.add_subcommand("abort", "the DeploymentAbort table");
                     abort->add_option("--time", a->setTime, "key (pSetTime)");
                     abort->add_option("--deploy", a->deploy, "deployment name (pDeployName)");
                     abort->add_option("--site", a->site, "site name (pSiteName)");
                     CommonOptions(*abort, a);

                     return [a, files, pkg, dep, abort](Context& c) -> int32_t {
                       const DbArgs& v = *a;
                       if (*files)
                         return Done(c, "FilesList", v,
                                       HX_DBSetFilesList(v.name.c_str(), v.source.c_str(), v.dest.c_str(), v.overwrite,
                                                         v.project, v.Action(), v.Where(), v.Set()));
                       if (*pkg)
                         return Done(c, "PackageList", v,
                                       HX_DBSetPackageList(v.deploy.c_str(), v.package.c_str(), v.project,
                                                           v.projectPath.c_str(), v.fw, v.fwPath.c_str(), v.program,
                                                           v.programPath.c_str(), v.fileList, v.fileListName.c_str(),
                                                           v.Action(), v.Where(), v.Set()));
                       if (*dep) {
                         const std::string dt = TimeRecord(v.deployTime), ut = TimeRecord(v.upgradeTime);
                         return Done(c, "DeploymentList", v,
                                       HX_DBSetDeployList(v.setTime.c_str(), v.deploy.c_str(), v.package.c_str(),
                                                          v.site.c_str(), v.device.c_str(), dt.c_str(), v.deployStatus,
                                                          ut.c_str(), v.upgradeStatus, v.Action(), v.Where(), v.Set()));
                       }
                       (void)abort;
                       return Done(c, "DeploymentAbort", v,
                                     HX_DBSetDeployAbort(v.setTime.c_str(), v.deploy.c_str(), v.site.c_str(),
                                                         v.Action(), v.Where(), v.Set()));
                     };
                   }});

  list->push_back({"package-decrypt", "show the records of a package file", Needs::kNothing,
                   [](CLI::App& sub) -> Runner {
                     auto path = std::make_shared<std::string>();
                     sub.add_option("file", *path, "package file")->required();
                     return [path](Context& c) -> int32_t {
                       int32_t len = 0;
                       int32_t r = HXX_DecryptPackage(path->c_str(), nullptr, &len);
                       if (r != HX_ERR_BUFFER_TOO_SMALL) return r ? r : HX_ERR_NO_DATA;
                       std::vector<unsigned char> content(static_cast<size_t>(len));
                       if ((r = HXX_DecryptPackage(path->c_str(), content.data(), &len))) return r;
                       content.resize(static_cast<size_t>(len));
                       if (content.size() < 4 || content[0] != 0xE8 || content[1] != 0x03 || content[2] || content[3]) {
                         c.report->Line("not a package: the tag is not 1000 (another pass phrase?)");
                         return HX_ERR_NO_DATA;
                       }
                       Json records = Json::Array();
                       c.report->Line("package " + *path + ": tag 1000, " + std::to_string(content.size()) + " bytes");
                       size_t pos = 4;
                       while (pos < content.size()) {
                         const int type = content[pos++];
                         std::string overwrite;
                         if (type == 19 && pos < content.size()) overwrite = std::string(1, static_cast<char>(content[pos++]));
                         // The header: destination, a comma, the length in digits, a comma.
                         const size_t comma1 = std::string(content.begin() + static_cast<std::ptrdiff_t>(pos), content.end()).find(',');
                         const size_t afterName = comma1 == std::string::npos ? content.size() : pos + comma1 + 1;
                         size_t end = afterName;
                         while (end < content.size() && content[end] >= '0' && content[end] <= '9') ++end;
                         if (comma1 == std::string::npos || end >= content.size() || content[end] != ',' || end == afterName) {
                           c.report->Line("record at byte " + std::to_string(pos - 1) + ": header cut short");
                           return HX_ERR_NO_DATA;
                         }
                         const std::string header(content.begin() + static_cast<std::ptrdiff_t>(pos),
                                                  content.begin() + static_cast<std::ptrdiff_t>(end + 1));
                         const uint64_t length = std::stoull(std::string(content.begin() + static_cast<std::ptrdiff_t>(afterName),
                                                                         content.begin() + static_cast<std::ptrdiff_t>(end)));
                         pos = end + 1;
                         if (length > content.size() - pos) {
                           c.report->Line("record " + header + ": data cut short");
                           return HX_ERR_NO_DATA;
                         }
                         pos += static_cast<size_t>(length);
                         Json rec = Json::Object();
                         rec.Set("type", type).Set("header", header).Set("length", static_cast<int64_t>(length));
                         if (!overwrite.empty()) rec.Set("overwrite", overwrite);
                         records.Push(rec);
                         c.report->Line("  type " + std::to_string(type) + (overwrite.empty() ? "" : " overwrite " + overwrite) +
                                        "  " + header + "  " + std::to_string(length) + " bytes");
                       }
                       c.report->json.Set("file", *path).Set("records", records);
                       return 0;
                     };
                   }});
}

}  // namespace hxcli
