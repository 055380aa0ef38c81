// The exposition format's lines.
#include "intake/exposition.h"

namespace aerolyn::exposition {

// Builds the metrics text by appending to the caller's string. Names, help and labels go in as
// given, so a label's text must pass through label_value() before series() joins it, and family()
// comes before its samples.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void sample(std::string& out, std::string_view series, std::string_view value) {
    out += series;
    out += ' ';
    out += value;
    out += '\n';
}

void figure(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            std::string_view value) {
    family(out, name, type, help);
    sample(out, name, value);
}

// With labels a="1" and room r="k", x becomes x{a="1",r="k"}; the comma needs both.
std::string series(std::string_view name, std::string_view labels, std::string_view room) {
    std::string out(name);
    if (labels.empty() && room.empty()) return out;
    out += '{';
    out += labels;
    if (!labels.empty() && !room.empty()) out += ',';
    out += room;
    out += '}';
    return out;
}

std::string label_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        // Written as a backslash and the letter n, since a raw line end would break the sample's
        // line.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace aerolyn::exposition
