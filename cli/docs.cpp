// Man pages in roff and completion scripts, walked from the commands'
// options. Hidden commands (the old names) and the help flags are left out.
#include "cli/docs.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace hxcli {

namespace {

// Turns a CLI11 command tree into text: roff pages on one side, bash and zsh scripts on the other.
// The small filters at the top decide which subcommands and options count, and both kinds of
// output go through them, so they list the same names. The builders only return strings and share
// no state; writing is left to WriteManPages, for files, and ShowCompletion, for stdout. Commands
// are followed two levels deep, a command and its parts.
std::vector<const CLI::App*> Listed(const CLI::App& app) {
  std::vector<const CLI::App*> subs;
  for (const CLI::App* s : app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); }))
    subs.push_back(s);
  return subs;
}

// An option with a positional name is left to Positionals even if it also has dashed spellings, so
// no option is in both lists.
std::vector<const CLI::Option*> Named(const CLI::App& app) {
  return app.get_options(
      [](const CLI::Option* o) { return !o->get_positional() && !o->get_group().empty() && !o->check_name("--help"); });
}

std::vector<const CLI::Option*> Positionals(const CLI::App& app) {
  return app.get_options([](const CLI::Option* o) { return o->get_positional(); });
}

// A flag expects no items, so its maximum is 0. The man pages use this to print the type, the
// scripts to know that the next word belongs to the option.
bool TakesValue(const CLI::Option* o) { return o->get_items_expected_max() > 0; }

// CLI11 keeps the names without dashes. Short ones come first: j and jobs give -j, then --jobs.
std::vector<std::string> Spellings(const CLI::Option* o) {
  std::vector<std::string> names;
  for (const std::string& s : o->get_snames()) names.push_back("-" + s);
  for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
  return names;
}

// ---- roff

// A text as roff prints it: backslashes and leading control characters escaped.
std::string Roff(const std::string& text) {
  std::string out;
  // Starts true because the text may open a line of the page. Where it lands in mid-line the added
  // \& does no harm, as it prints with no width.
  bool lineStart = true;
  for (char c : text) {
    // Roff would read a line that opens with . or ' as a request and not print it. For example,
    // .5-in becomes \&.5\-in.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string OptionItems(const CLI::App& app) {
  std::string page;
  for (const CLI::Option* o : Positionals(app)) {
    page += ".TP\n.I " + Roff(o->get_name()) + "\n" + Roff(o->get_description()) +
            (o->get_required() ? "" : " (optional)") + "\n";
  }
  for (const CLI::Option* o : Named(app)) {
    std::string names;
    // std::string is needed around \fB because two plain literals cannot be added. An option j,
    // jobs of type INT ends up as \fB\-j\fR, \fB\-\-jobs\fR \fIINT\fR.
    for (const std::string& n : Spellings(o))
      names += (names.empty() ? "" : ", ") + std::string("\\fB") + Roff(n) + "\\fR";
    if (TakesValue(o)) names += " \\fI" + Roff(o->get_type_name()) + "\\fR";
    page += ".TP\n" + names + "\n" + Roff(o->get_description()) + "\n";
  }
  return page;
}

// words is put in as it stands, so the caller escapes names with Roff first and may add font
// changes. The pieces go on separate source lines, which roff fills into running text with spaces
// between them.
std::string Synopsis(const CLI::App& app, const std::string& words) {
  std::string s = ".B " + words + "\n";
  if (!Named(app).empty()) s += "[\\fIOPTIONS\\fR]\n";
  for (const CLI::Option* o : Positionals(app)) {
    // An optional positional FILE that takes several values becomes [\fIFILE\fR...]; a required
    // single one is plain \fIFILE\fR.
    const std::string n = "\\fI" + Roff(o->get_name()) + "\\fR" + (o->get_items_expected_max() > 1 ? "..." : "");
    s += (o->get_required() ? n : "[" + n + "]") + "\n";
  }
  return s;
}

std::string Header(const std::string& name, const std::string& version) {
  std::string upper;
  // toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ".TH " + Roff(upper) + " 1 \"\" \"hexlane " + version + "\" \"User Commands\"\n";
}

// A footer as it stands, lines kept.
std::string Verbatim(const std::string& text) { return ".PP\n.nf\n" + Roff(text) + "\n.fi\n"; }

// Parts become sections of their parent's page and get no page of their own, which matches
// WriteManPages: it writes files for the top-level commands only.
std::string CommandPage(const CLI::App& sub, const std::string& version) {
  const std::string name = "hexlane-" + sub.get_name();
  std::string page = Header(name, version);
  page += ".SH NAME\n" + Roff(name) + " \\- " + Roff(sub.get_description()) + "\n";
  page += ".SH SYNOPSIS\n" + Synopsis(sub, "hexlane [\\fILINK OPTIONS\\fR] " + Roff(sub.get_name()));
  // Without this test a command with neither options nor positionals would show an empty OPTIONS
  // section.
  if (!Named(sub).empty() || !Positionals(sub).empty()) page += ".SH OPTIONS\n" + OptionItems(sub);
  for (const CLI::App* part : Listed(sub)) {
    page += ".SH " + Roff(sub.get_name() + " " + part->get_name()) + "\n" + Roff(part->get_description()) + "\n";
    page += ".PP\n" + Synopsis(*part, "hexlane " + Roff(sub.get_name() + " " + part->get_name()));
    page += OptionItems(*part);
    if (!part->get_footer().empty()) page += Verbatim(part->get_footer());
  }
  if (!sub.get_footer().empty()) page += ".SH NOTES\n" + Verbatim(sub.get_footer());
  page += ".SH SEE ALSO\n.BR hexlane (1)\n";
  return page;
}

std::string MainPage(const CLI::App& app, const std::string& version) {
  std::string page = Header("hexlane", version);
  page += ".SH NAME\nhexlane \\- manage handheld data terminals\n";
  page += ".SH SYNOPSIS\n.B hexlane\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n";
  page += ".SH DESCRIPTION\n" + Roff(app.get_description()) + "\n";
  page += ".SH OPTIONS\n" + OptionItems(app);
  page += ".SH COMMANDS\n";
  std::string seeAlso;
  for (const CLI::App* sub : Listed(app)) {
    page += ".TP\n.B " + Roff(sub->get_name()) + "\n" + Roff(sub->get_description()) + "\n";
    // The separator goes before an entry, so the list has no trailing comma. It must touch the
    // (1), because .BR changes font with each argument.
    seeAlso += (seeAlso.empty() ? "" : ",\n") + std::string(".BR hexlane\\-") + Roff(sub->get_name()) + " (1)";
  }
  if (!app.get_footer().empty()) page += ".SH NOTES\n" + Verbatim(app.get_footer());
  page += ".SH SEE ALSO\n" + seeAlso + "\n";
  return page;
}

// ---- completion

std::string Words(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

std::vector<std::string> OptionWords(const CLI::App& app) {
  std::vector<std::string> words;
  for (const CLI::Option* o : Named(app))
    for (const std::string& n : Spellings(o)) words.push_back(n);
  // Named leaves it out. Adding it here also keeps the list from ever being empty.
  words.push_back("--help");
  return words;
}

std::vector<std::string> ValueOptions(const CLI::App& app) {
  std::vector<std::string> words;
  for (const CLI::Option* o : Named(app))
    if (TakesValue(o))
      for (const std::string& n : Spellings(o)) words.push_back(n);
  return words;
}

// The script first looks at the previous word: after an option that takes a value it returns with
// no words of its own, and complete -o default falls back to file names. Otherwise it walks the
// earlier words, stepping over options and their values, so that the first two plain words become
// cmd and part. These select the list in words.
std::string Bash(const CLI::App& app) {
  std::vector<std::string> commands, valueOptions = ValueOptions(app);
  std::string cases;
  for (const CLI::App* sub : Listed(app)) {
    commands.push_back(sub->get_name());
    // The value options of the whole tree go into one pattern, tested without regard to the
    // command. A spelling that occurs twice does no harm in a case pattern.
    for (const std::string& v : ValueOptions(*sub)) valueOptions.push_back(v);
    std::vector<std::string> parts;
    std::string partCases;
    for (const CLI::App* part : Listed(*sub)) {
      parts.push_back(part->get_name());
      // Collected apart from cases, because the branch for an empty part, with the finished list
      // of part names, is written before these.
      partCases += "        " + part->get_name() + ") words=\"" + Words(OptionWords(*part)) + "\" ;;\n";
      for (const std::string& v : ValueOptions(*part)) valueOptions.push_back(v);
    }
    cases += "    " + sub->get_name() + ")\n";
    if (parts.empty()) {
      cases += "      words=\"" + Words(OptionWords(*sub)) + "\" ;;\n";
    } else {
      // The part names must come before --help. The script's last test takes a list that starts
      // with a dash as options only, and then leaves a plain word to file completion.
      cases += "      case $part in\n        \"\") words=\"" + Words(parts) + " --help\" ;;\n" + partCases +
               "      esac ;;\n";
    }
  }
  std::string valueCase;
  // Alternatives of a case pattern, used in two places below: -j and --jobs become -j|--jobs.
  for (const std::string& v : valueOptions) valueCase += (valueCase.empty() ? "" : "|") + v;
  return "# bash completion for hexlane (generated from its help)\n"
         "_hexlane() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local cmd= part= words= i w\n"
         "  case $prev in\n"
         "    " +
         valueCase +
         ") return ;;\n"
         "  esac\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    w=${COMP_WORDS[i]}\n"
         "    case $w in\n"
         "      " +
         valueCase +
         ") ((i++)) ;;\n"
         "      -*) ;;\n"
         "      *) if [[ -z $cmd ]]; then cmd=$w; elif [[ -z $part ]]; then part=$w; fi ;;\n"
         "    esac\n"
         "  done\n"
         "  case $cmd in\n"
         "    \"\") words=\"" +
         Words(OptionWords(app)) + " " + Words(commands) +
         " help\" ;;\n"
         "    help) words=\"" +
         Words(commands) + "\" ;;\n" + cases +
         "  esac\n"
         "  [[ -n $cmd && $cur == -* ]] && words+=\" " +
         Words(OptionWords(app)) +
         "\"\n"
         "  # Arguments are files and terminal paths: the shell's own completion.\n"
         "  if [[ -z $cmd || $cur == -* || $cmd == help ]] || { [[ -n $words ]] && [[ $words != -* ]]; }; then\n"
         "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o default -F _hexlane hexlane\n";
}

// In a single-quoted zsh word: ' closes it.
std::string ZshQuoted(const std::string& s) {
  std::string out;
  // Closes the quote, adds an escaped one and opens it again: it's becomes it'\''s.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

// An _arguments description: brackets and colons would end it.
std::string ZshDescription(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  // Quoting comes last. Done first, the backslash it adds for a ' would be doubled by the loop
  // above.
  return ZshQuoted(out);
}

// Each spec ends in a line continuation, so the caller must put one more argument after the last.
std::string ZshOptionSpecs(const CLI::App& app, const std::string& indent) {
  std::string specs;
  for (const CLI::Option* o : Named(app)) {
    for (const std::string& n : Spellings(o)) {
      specs += indent + "'" + n + "[" + ZshDescription(o->get_description()) + "]";
      if (TakesValue(o)) {
        // Paths and texts may be files; numbers are the user's to type.
        const std::string type = o->get_type_name();
        // TEXT is matched as a prefix, so a type such as TEXT:FILE counts as a path too; the other
        // names must match exactly.
        const bool path = type.rfind("TEXT", 0) == 0 || type == "FILE" || type == "DIR" || type == "FOLDER";
        // The last field is the action: _files completes paths, while a lone space shows the type
        // as a hint and offers nothing.
        specs += ":" + ZshDescription(type) + (path ? ":_files" : ": ");
      }
      specs += "' \\\n";
    }
  }
  return specs;
}

// _describe's entries: NAME:DESCRIPTION, the description as it stands.
std::string ZshDescribed(const std::vector<const CLI::App*>& subs, const std::string& indent) {
  // _describe splits an entry at its first colon, so colons in the description need no escape.
  std::string list;
  for (const CLI::App* s : subs)
    list += indent + "'" + ZshQuoted(s->get_name()) + ":" + ZshQuoted(s->get_description()) + "'\n";
  return list;
}

std::string Zsh(const CLI::App& app) {
  std::string cases;
  for (const CLI::App* sub : Listed(app)) {
    cases += "        " + sub->get_name() + ")\n";
    const auto parts = Listed(*sub);
    if (parts.empty()) {
      cases += "          _arguments \\\n" + ZshOptionSpecs(*sub, "            ") + "            '*:file:_files' ;;\n";
      continue;
    }
    // The '*::argument' spec below cuts words down to begin at the command. CURRENT is therefore 2
    // while the part is being typed, and words[2] names it afterwards.
    cases += "          if (( CURRENT == 2 )); then\n            local -a parts=(\n" +
             ZshDescribed(parts, "              ") +
             "            )\n            _describe part parts\n          else\n            case $words[2] in\n";
    for (const CLI::App* part : parts) {
      cases += "              " + part->get_name() + ") _arguments \\\n" + ZshOptionSpecs(*part, "                ") +
               "                '*:file:_files' ;;\n";
    }
    cases += "            esac\n          fi ;;\n";
  }
  return "#compdef hexlane\n"
         "# zsh completion for hexlane (generated from its help)\n"
         "_hexlane() {\n"
         "  local -a commands=(\n" +
         ZshDescribed(Listed(app), "    ") +
         "  )\n"
         "  local curcontext=$curcontext state line\n"
         "  _arguments -C \\\n" +
         ZshOptionSpecs(app, "    ") +
         "    '1:command:->command' \\\n"
         "    '*::argument:->argument'\n"
         "  case $state in\n"
         "    command) _describe command commands ;;\n"
         "    argument)\n"
         "      case $words[1] in\n"
         "        help) _describe command commands ;;\n" +
         cases +
         "      esac ;;\n"
         "  esac\n"
         "}\n"
         "_hexlane \"$@\"\n";
}

}  // namespace

int WriteManPages(const CLI::App& app, const std::string& version, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error is not tested here: if the folder could not be made, opening the first page fails
  // and write reports it.
  fs::create_directories(folder, ec);
  auto write = [&](const std::string& name, const std::string& page) {
    const fs::path path = fs::path(folder) / (name + ".1");
    // Binary mode keeps the line ends as \n on Windows.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << page;
    // Closing flushes the buffer, so a full disk shows in the test below and not after the result
    // has been returned.
    out.close();
    if (!out) std::cerr << "hexlane: cannot write " << path.string() << "\n";
    return static_cast<bool>(out);
  };
  // The first failure ends the run; pages already written stay in the folder.
  if (!write("hexlane", MainPage(app, version))) return 1;
  for (const CLI::App* sub : Listed(app))
    if (!write("hexlane-" + sub->get_name(), CommandPage(*sub, version))) return 1;
  return 0;
}

std::string CompletionScript(const CLI::App& app, const std::string& shell) {
  if (shell == "bash") return Bash(app);
  if (shell == "zsh") return Zsh(app);
  return {};
}

int ShowCompletion(const CLI::App& app, int argc, char** argv, int from) {
  const std::string shell = from < argc ? argv[from] : "";
  const std::string script = CompletionScript(app, shell);
  // A missing shell and an unknown one both give an empty script. The second test refuses further
  // words, so "completion bash zsh" fails and does not drop zsh silently.
  if (script.empty() || from + 1 < argc) {
    std::cerr << "hexlane: completion takes one shell, bash or zsh: hexlane completion bash\n"
                 "See 'hexlane help completion'.\n";
    return 2;
  }
  std::cout << script;
  return 0;
}

}  // namespace hxcli
