// The programs' options, parsed from the argument list alone.
#include "settings/command_line.h"

namespace aerolyn {

namespace {

// Reads the argument list in one pass from left to right: the name part of an argument is looked
// up in a constant table, and the match decides whether a value follows and which field is set.
// The first mistake ends the pass with a fresh CommandLine that holds just the error, so nothing
// parsed before it survives. Help and version are noted on the way and decided after the loop.
struct Option {
    std::string_view name;
    bool takes_value;
};

constexpr Option options[] = {
    {"--folder", true}, {"--settings", true}, {"--verbose", false}, {"--help", false}, {"-h", false}, {"--version", false},
};

// Names match whole and by case, so "--fold" is unknown. The pointer leads into the constant table
// and stays valid; null means no such option.
const Option* find_option(std::string_view name) {
    for (const Option& o : options)
        if (o.name == name) return &o;
    return nullptr;
}

CommandLine usage_error(std::string text) {
    CommandLine c;
    c.action = CommandLine::Action::usage_error;
    c.error = std::move(text);
    return c;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, bool keep_others) {
    CommandLine c;
    bool help = false, version = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            if (i + 1 < args.size()) {
                if (!keep_others) return usage_error("unexpected argument '" + args[i + 1] + "'");
                // The "--" itself is kept too, so whoever parses the others still sees where the
                // options end. A "--" with nothing after it is dropped.
                c.others.insert(c.others.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            }
            break;
        }
        // Splits at the first "=", so "--folder=a=b" gives the value "a=b". An argument without
        // the leading "--" stays whole: "-h=1" is unknown.
        const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, eq);
        const Option* option = find_option(name);
        if (!option) {
            if (!keep_others)
                return usage_error((arg.rfind('-', 0) == 0 ? "unknown option '" : "unexpected argument '") + arg + "'");
            c.others.push_back(arg);
            continue;
        }
        std::optional<std::string> value;
        if (eq != std::string::npos) {
            if (!option->takes_value) return usage_error("option " + name + " takes no value");
            value = arg.substr(eq + 1);
        } else if (option->takes_value) {
            if (i + 1 >= args.size()) return usage_error("option " + name + " needs a value");
            // The next argument is taken whatever it looks like: "--folder --help" names a folder
            // "--help" and asks for no help.
            value = args[++i];
        }
        // Refuses "--folder=" as well as an empty next argument.
        if (value && value->empty()) return usage_error("option " + name + " needs a value");
        if (name == "--folder")
            c.folder = fs::path(*value);
        else if (name == "--settings")
            c.settings = fs::path(*value);
        else if (name == "--verbose")
            c.verbose = true;
        else if (name == "--version")
            version = true;
        else
            help = true;
    }
    // Help wins over version in either order.
    if (help)
        c.action = CommandLine::Action::help;
    else if (version)
        c.action = CommandLine::Action::version;
    return c;
}

std::string usage_text(std::string_view program) {
    const std::string p(program);
    return "Usage: " + p +
           " [--folder DIR] [--settings FILE] [--verbose]\n"
           "       " + p + " --help | --version\n"
           "\n"
           "  --folder DIR     keep the data, the settings, the chart page and the served files in DIR\n"
           "                   (default: the folder that holds the program); the chart template and\n"
           "                   scripts that DIR lacks come from the program's folder\n"
           "  --settings FILE  read the settings from FILE (default: " + p + ".ini in the folder)\n"
           "  --verbose        log more: each reading request's outcome, and the browser engine's\n"
           "                   messages in the desktop program\n"
           "  --help           print this text and exit\n"
           "  --version        print the version and exit\n";
}

std::string version_text(std::string_view program, std::string_view version) {
    return std::string(program) + " " + std::string(version) + "\n";
}

}  // namespace aerolyn
