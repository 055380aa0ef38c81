// The one escaper for outside texts put into a page we send: the chart page's user texts and the
// echo of a reading in the server's answer.
#pragma once
#include <string>
#include <string_view>

namespace aerolyn {

// Harmless wherever a page puts it (HTML text, attribute, JavaScript string): & < > " ' \ and
// control characters become character references; everything else unchanged.
std::string html_escape(std::string_view text);

}  // namespace aerolyn
