// The program's failures: an exception that carries the text shown to the user, and the rule that
// turns a failure's message into the text of the top-level failure handler.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace aerolyn {

// Every failure of the program is one of these; what() is the message the user sees.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure that a system call reported: its errno kept as a value beside the text, so whoever
// acts on the cause reads the number rather than the message.
class SystemError : public Error {
public:
    SystemError(int code, const std::string& text) : Error(text), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// A failure of the file layer (open, create, write, rename), with the errno of the call that
// failed (0 when none is known).
class IoError : public SystemError {
public:
    explicit IoError(const std::string& text) : SystemError(0, text) {}
    IoError(int code, const std::string& text) : SystemError(code, text) {}
};

// A failure as a value, to hand to another thread: each holder has its own copy, so no thread
// reads or frees what another still uses.
struct Failure {
    int code = 0;      // the errno of the call that failed, 0 when none is known
    std::string text;  // the message the user sees
};
// The failure in flight, inside a catch block.
Failure current_failure();

// The top-level failure handler's text: the message with "." appended when the code of its last
// character is greater than that of ".".
std::string failure_text(std::string_view message);

// The program's title from its file name: the name up to its first ".", every letter after the first
// in lower case, the first as it is ("AEROLYN.bin" -> "Aerolyn", "aerolyn-server" -> "aerolyn-server").
std::string program_title(std::string_view file_name);

// printf-style "%s"/"%d" substitution used by the fixed message texts ("Cannot open file "%s". %s").
std::string format_message(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace aerolyn
