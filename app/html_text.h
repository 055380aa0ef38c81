// The escapers for texts put into a page we send: the echo of a reading in the server's answer,
// and the titles in our chart page's data island.
#pragma once
#include <string>
#include <string_view>

namespace aerolyn {

// Harmless wherever a page puts it (HTML text, attribute, JavaScript string): & < > " ' \ and
// control characters become character references; everything else unchanged. A text that is no
// valid UTF-8 is taken as Latin-1: its bytes from 0x80 up become character references too.
std::string html_escape(std::string_view text);

// A JSON string (quotes included) that reads back as the text and stays inert inside a
// <script type="application/json"> element and under later placeholder replacement: < > & %
// and control characters become \u00XX escapes; a text that is no valid UTF-8 is taken as Latin-1.
std::string json_text(std::string_view text);

}  // namespace aerolyn
