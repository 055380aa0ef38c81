// Where the programs' messages go: standard error, one message a line with its syslog priority in
// front ("<3>" errors, "<4>" warnings, "<6>" news) when standard error is the systemd journal, so
// that the journal keeps each message whole and at its level; as written otherwise.
#pragma once
#include <string>
#include <string_view>

namespace aerolyn {

enum class Priority { error = 3, warning = 4, info = 6 };

// Whether standard error is the journal's stream: JOURNAL_STREAM ("<device>:<inode>") names the
// descriptor's own file.
bool stderr_is_journal();

// The message as the journal takes it: the priority prefix, its line ends made blanks, one line end.
std::string journal_line(Priority priority, std::string_view text);

// Writes the message to standard error: journal_line() in the journal, else the text and a line end.
void log_line(Priority priority, std::string_view text);

}  // namespace aerolyn
