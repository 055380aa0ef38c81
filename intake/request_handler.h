// The request handler HTTPServerCommandGet: takes readings of the configured device (current
// reading, label captions, confirmation text), stores plausible ones under DataLock, and serves
// the files of the program folder. Beside it the pure helpers it is built from.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shared_state.h"
#include "intake/request.h"
#include "store/data_store.h"

namespace aerolyn {

namespace fs = std::filesystem;

// True when every character is a digit or "."; true for the empty text.
bool IsNumber(std::string_view text);

// A text for which IsNumber holds, read with the regional decimal separator and rounded to single
// precision. nullopt when it does not parse (or lies beyond the single-precision range).
std::optional<float> parse_value(std::string_view text, char decimal_separator);

// The file a document names: ProgramDir, "/" and the document, with "/" and "\" both separators,
// repeated separators folded, "." and ".." resolved. nullopt when the result is not strictly
// inside ProgramDir, or when it exists and its real path (symbolic links followed) is not.
std::optional<fs::path> resolve_in_program_dir(const fs::path& program_dir, std::string_view document);
// The same with the folder's real path already known, since it is fixed for the run.
std::optional<fs::path> resolve_in_program_dir(const fs::path& program_dir, const fs::path& real_program_dir,
                                               std::string_view document);

// The answer for a missing file: 404, and for any method but GET the small error page.
void set_not_found(Response& response, std::string_view command);

class RequestHandler {
public:
    RequestHandler(SharedState& state, DataStore& store);
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    // One request. Throws only what SaveHCData throws (the server answers 500 with its message).
    Response HTTPServerCommandGet(const Request& request);

    // Whether the request takes DataLock (a GET with parameters), so it may wait on it.
    static bool may_block(const Request& request);

private:
    bool is_settings_file(const fs::path& resolved) const;
    fs::path real_program_dir() const;

    SharedState& state_;
    DataStore& store_;
    fs::path real_program_dir_;  // resolved once: no path lookups of the folder per request
};

}  // namespace aerolyn
