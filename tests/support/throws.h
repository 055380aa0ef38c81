// Exceptions as texts, so that a test states the whole message it expects in one expectation and a
// failure shows the message that came instead.
#pragma once
#include <gtest/gtest.h>

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace aerolyn::testing {

inline constexpr std::string_view NothingThrown = "(nothing thrown)";

// What the E that f throws says, or NothingThrown. Another exception goes on to the test.
template <typename E = std::exception, typename F>
std::string thrown_text(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        return e.what();
    }
    return std::string(NothingThrown);
}

// Passes when the text holds every part; a failure shows the whole text.
inline ::testing::AssertionResult contains(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts)
        if (text.find(part) == std::string_view::npos)
            return ::testing::AssertionFailure() << "\"" << text << "\" lacks \"" << part << "\"";
    return ::testing::AssertionSuccess();
}

}  // namespace aerolyn::testing
