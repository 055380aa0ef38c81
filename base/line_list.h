// Text files read and written whole as lists of lines: CR LF, CR or LF end a line; a last line
// without an end counts; an empty text gives no lines; writing ends every line with CR LF.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace aerolyn {

// What a NUL byte does to the text: a template ends at its first NUL, while in the data file and
// its backups a NUL is a byte of its line like any other (zeros a power cut left must not hide the
// readings after them).
enum class Nul { ends_text, in_line };

std::vector<std::string> split_lines(std::string_view text, Nul nul = Nul::ends_text);

// Every line followed by CR LF, the last one too.
std::string join_lines(const std::vector<std::string>& lines);

// Cuts text that comes in pieces into the same lines as split_lines(whole, Nul::in_line), without
// holding more than the line being read.
class LineSplitter {
public:
    // Calls take(line) for each line that the piece completes.
    template <typename Take>
    void feed(std::string_view piece, Take take) {
        std::size_t i = 0;
        if (pending_cr_ && !piece.empty()) {
            pending_cr_ = false;
            if (piece[0] == '\n') i = 1;  // the LF of a CR LF cut between two pieces
        }
        while (i < piece.size()) {
            const std::size_t end = piece.find_first_of("\r\n", i);
            if (end == std::string_view::npos) {
                partial_.append(piece.substr(i));
                return;
            }
            if (partial_.empty()) {
                take(piece.substr(i, end - i));
            } else {
                partial_.append(piece.substr(i, end - i));
                take(std::string_view(partial_));
                partial_.clear();
            }
            i = end + 1;
            if (piece[end] == '\r') {
                if (i == piece.size()) pending_cr_ = true;
                else if (piece[i] == '\n') ++i;
            }
        }
    }
    // The last line when the text did not end with a line end.
    template <typename Take>
    void finish(Take take) {
        if (!partial_.empty()) take(std::string_view(partial_));
        partial_.clear();
        pending_cr_ = false;
    }

private:
    std::string partial_;
    bool pending_cr_ = false;
};

}  // namespace aerolyn
