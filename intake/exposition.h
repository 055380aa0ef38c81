// The Prometheus text format, written in one place for every figure the program shows at /metrics:
// a family's HELP and TYPE lines, its samples, and label values quoted.
#pragma once
#include <string>
#include <string_view>

namespace aerolyn::exposition {

// "# HELP <name> <help>" and "# TYPE <name> <type>", each on a line of its own.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help);
// "<series> <value>" on a line.
void sample(std::string& out, std::string_view series, std::string_view value);
// A family of one sample without labels.
void figure(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            std::string_view value);
// name, or name{labels} when there are any; labels and room are "key=\"value\"" texts or empty.
std::string series(std::string_view name, std::string_view labels, std::string_view room = {});
// A label's value as the format quotes it: backslash, quote and line end escaped.
std::string label_value(std::string_view text);

}  // namespace aerolyn::exposition
