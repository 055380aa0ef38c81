// The escaper for texts put into a page we send, such as the echo of a reading in the server's
// answer. JSON in a page is app/json_text.h's.
#pragma once
#include <string>
#include <string_view>

namespace aerolyn {

// Harmless wherever a page puts it (HTML text, attribute, JavaScript string): & < > " ' \ and
// control characters become character references; everything else unchanged. A text that is no
// valid UTF-8 is taken as Latin-1: its bytes from 0x80 up become character references too.
std::string html_escape(std::string_view text);

}  // namespace aerolyn
