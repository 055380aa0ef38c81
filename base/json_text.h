// The one JSON writer for what we send: the page's islands, the rooms overview and the MQTT
// payloads. Its output is valid JSON for any input bytes: strings escaped, text that is no UTF-8
// never passed through, and numbers that are none written as null.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace aerolyn {

// Where a JSON text goes.
enum class JsonFor {
    // Read by a JSON parser alone (MQTT): " \ and control characters are escaped; a byte that
    // starts no well-formed UTF-8 sequence becomes U+FFFD.
    data,
    // Put into a page inside <script type="application/json">, where later placeholder
    // replacement also runs over it: < > & % and DEL become \u00XX as well, so nothing in it can end
    // the element ("</script>"), open a comment ("<!--") or start a placeholder. A text that is no
    // UTF-8 is taken as Latin-1, as the window shows it.
    page,
};

// A JSON string, quotes included, that reads back as the text.
void put_json_string(std::string& out, std::string_view text, JsonFor where = JsonFor::data);
std::string json_string(std::string_view text, JsonFor where = JsonFor::data);

// The shortest text that reads back as the value, a whole number without exponent below 1e15;
// null for NaN and infinity. A float is written as a float (45.3f is 45.3).
void put_json_int(std::string& out, std::int64_t v);
void put_json_number(std::string& out, double v);
void put_json_number(std::string& out, float v);
template <typename T>
std::string json_number(T v) {
    std::string out;
    put_json_number(out, v);
    return out;
}

// An object written member by member: {"key":value,...}. Keys are our own names, values are
// escaped as the object's place asks.
class JsonObject {
public:
    explicit JsonObject(JsonFor where = JsonFor::data) : where_(where) {}
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, double value);
    JsonObject& number(std::string_view key, float value);
    JsonObject& integer(std::string_view key, std::int64_t value);
    JsonObject& null(std::string_view key);
    // A value already written as JSON (an object or array of this writer).
    JsonObject& raw(std::string_view key, std::string_view json);
    // An array of values already written as JSON and joined by commas.
    JsonObject& list(std::string_view key, std::string_view items);
    // Room for this many bytes of the whole object, so a large one is written without regrowing.
    JsonObject& reserve(std::size_t bytes);
    std::string done();

private:
    void key(std::string_view k);
    JsonFor where_;
    std::string out_ = "{";
};

}  // namespace aerolyn
