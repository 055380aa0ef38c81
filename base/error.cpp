// The top-level failure text, the program title and the fixed-message substitution.
#include "base/error.h"

#include "base/text.h"

namespace aerolyn {

// Rethrows to find the type, so it must run while an exception is being handled; otherwise the
// bare throw ends the program. SystemError is caught first because it is also a std::exception,
// and the general handler would lose its code.
Failure current_failure() {
    try {
        throw;
    } catch (const SystemError& e) {
        return {e.code(), e.what()};
    } catch (const std::exception& e) {
        return {0, e.what()};
    } catch (...) {
        return {0, "Internal Server Error"};
    }
}

std::string failure_text(std::string_view message) {
    std::string text(message);
    // Compared as unsigned so that UTF-8 bytes from 0x80 up count as greater. Letters and digits
    // get the full stop; an ending such as ")" or "!" does not.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
    return text;
}

std::string program_title(std::string_view file_name) {
    auto slash = file_name.find_last_of('/');
    if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    // The folder is already gone, so a dot in its name cannot cut the title short.
    std::string title(file_name.substr(0, file_name.find('.')));
    for (std::size_t i = 1; i < title.size(); ++i)
        title[i] = lower_char(title[i]);
    return title;
}

std::string format_message(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            char k = pattern[i + 1];
            if (k == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (k == 's' || k == 'd') {
                // Arguments are not scanned again, so a "%s" inside one stays as it is. A
                // placeholder without an argument left is dropped.
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace aerolyn
