// The request reader fed with bytes, no socket: request line, headers, bodies, caps, and the
// decoding and parameter helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "http/request_parser.h"

using namespace aerolyn;

namespace {

// Feeds raw bytes to the request reader and checks the outcome: good, need_more, bad or refused.
// parse hands over its bytes in one call, with closed standing for a client that has closed after
// the last of them; tests that need pieces, the head alone, the refusal text or the memory held
// drive a RequestParser themselves. The tests before request_line cover the helpers that decode
// text and build and search the parameter list; the later ones go on to bodies, caps and doubtful
// lengths.
ParsedRequest parse(std::string_view bytes, bool closed = false, RequestLimits limits = {}) {
    return parse_request(bytes, closed, limits);
}

}  // namespace

// A percent sign takes up to two following characters with it, whatever they are. Two hex digits
// become a byte, a single digit at the end of the text counts on its own (%4 gives 0x04), and
// other pairs are dropped: %%41 loses %%4 and leaves 1. A decoded zero byte is dropped too. %2B
// stays a plus, because the plus-to-blank rule applies to the input and not to the decoded result.
TEST(decode_piece, follows_the_plus_and_percent_rules) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"a+b", "a b"},     {"%41", "A"},       {"%00", ""},         {"x%zzy", "xy"},
        {"%4z1", "1"},      {"%4", "\x04"},     {"ab%", "ab"},       {"a%2", std::string("a\x02")},
        {"%2B", "+"},       {"%e9", "\xe9"},    {"%2e%2e", ".."},    {"100%", "100"},
        {"%%41", "1"},      {"plain", "plain"}, {"", ""},            {"%+4", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_piece(c.in), c.out) << c.in;
}

// An empty query gives no entries at all, but a lone ampersand gives two empty ones, so a trailing
// ampersand yields an empty last entry.
TEST(parameter_list, splits_the_query_at_every_ampersand) {
    EXPECT_TRUE(parameter_list("", "", "").empty());
    EXPECT_EQ(parameter_list("", "", "&"), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(parameter_list("", "", "a=1&"), (std::vector<std::string>{"a=1", ""}));
    EXPECT_EQ(parameter_list("", "", "a=%41+b&c"), (std::vector<std::string>{"a=A b", "c"}));
}

TEST(parameter_list, takes_a_form_body_before_the_query) {
    const char* form = "application/x-www-form-urlencoded";
    // Body and query are joined with CR LF, not with an ampersand, so the last field of the body
    // and the first of the query come out as one entry. When either side is empty, no CR LF is
    // added.
    EXPECT_EQ(parameter_list(form, "a=1&b=2", "c=3"), (std::vector<std::string>{"a=1", "b=2\r\nc=3"}));
    EXPECT_EQ(parameter_list(form, "a=1", ""), (std::vector<std::string>{"a=1"}));
    EXPECT_EQ(parameter_list(form, "", "c=3"), (std::vector<std::string>{"c=3"}));
    EXPECT_EQ(parameter_list("Application/X-WWW-Form-Urlencoded", "a=1", ""), (std::vector<std::string>{"a=1"}));
    // Anything else, even with a charset, leaves the body out.
    EXPECT_EQ(parameter_list("application/x-www-form-urlencoded; charset=utf-8", "a=1", "c=3"),
              (std::vector<std::string>{"c=3"}));
    EXPECT_EQ(parameter_list("text/plain", "a=1", ""), std::vector<std::string>{});
}

// The name ends at the first equals sign, so x=a=b has the value a=b. An entry without an equals
// sign, an empty value and a missing name give the same empty string, so a caller cannot tell them
// apart.
TEST(param_value, finds_the_first_name_without_regard_to_case) {
    std::vector<std::string> p{"noequals", "ID=first", "id=second", "x=a=b", "empty="};
    EXPECT_EQ(param_value(p, "id"), "first");
    EXPECT_EQ(param_value(p, "X"), "a=b");
    EXPECT_EQ(param_value(p, "empty"), "");
    EXPECT_EQ(param_value(p, "noequals"), "");
    EXPECT_EQ(param_value(p, "missing"), "");
}

TEST(request_line, is_split_at_the_first_and_last_blank) {
    auto r = parse("get /a%20b\\c?x=1&y HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(r.result, ParseResult::good);
    Request expected;
    expected.command = "GET";
    // document is the decoded path with the backslash turned into a slash, while target, path and
    // query keep the client's spelling.
    expected.document = "/a b/c";
    expected.protocol = "HTTP/1.1";
    expected.target = "/a%20b\\c?x=1&y";
    expected.path = "/a%20b\\c";
    expected.query = "x=1&y";
    expected.headers = {{"Host", "h"}};
    expected.parameters = {"x=1", "y"};
    EXPECT_EQ(r.request, expected);
    EXPECT_EQ(r.request.header("HOST"), "h");

    auto blanks = parse("HEAD /a b c HTTP/1.0\n\n");  // bare LF ends lines too
    ASSERT_EQ(blanks.result, ParseResult::good);
    EXPECT_EQ(blanks.request.command, "HEAD");
    EXPECT_EQ(blanks.request.target, "/a b c");

    // With a single blank the first and the last are the same one, so nothing lies between them:
    // the target is empty and the rest lands in protocol.
    auto one_blank = parse("GET /only\r\n\r\n");
    ASSERT_EQ(one_blank.result, ParseResult::good);
    EXPECT_EQ(one_blank.request.target, "");
    EXPECT_EQ(one_blank.request.protocol, "/only");
}

// These inputs end after the request line, so the verdict has to come from that line alone,
// without waiting for headers. The case of the method does not matter, so Post passes.
TEST(request_line, without_a_blank_or_with_another_method_is_refused_at_once) {
    for (const char* line : {"GET\r\n", "\r\n", "PUT / HTTP/1.1\r\n", "DELETE / HTTP/1.1\r\n", "OPTIONS * HTTP/1.1\r\n"})
        EXPECT_EQ(parse(line).result, ParseResult::bad) << line;
    EXPECT_EQ(parse("Post / HTTP/1.1\r\nContent-Length: 0\r\n\r\n").result, ParseResult::good);
}

TEST(request_body, is_read_to_its_content_length) {
    std::string head = "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n";
    // id=x is four of the seven announced bytes: the reader waits for more while the client is
    // connected, and a close makes the request bad.
    EXPECT_EQ(parse(head + "id=x").result, ParseResult::need_more);
    EXPECT_EQ(parse(head + "id=x", true).result, ParseResult::bad);  // cut short
    auto r = parse(head + "id=x&ab" + "trailing bytes are ignored");
    ASSERT_EQ(r.result, ParseResult::good);
    EXPECT_EQ(r.request.body, "id=x&ab");
    EXPECT_EQ(r.request.parameters, (std::vector<std::string>{"id=x", "ab"}));
}

// Nothing but the close can end such a body, so the same bytes are need_more before it and good
// after it. A length of 0 is different from no length: that POST is good without a close.
TEST(request_body, of_a_post_without_length_runs_until_the_client_closes) {
    std::string bytes = "POST / HTTP/1.1\r\n\r\nabc";
    EXPECT_EQ(parse(bytes).result, ParseResult::need_more);
    auto r = parse(bytes, true);
    ASSERT_EQ(r.result, ParseResult::good);
    EXPECT_EQ(r.request.body, "abc");
    // A GET without a length has no body; a length of 0 means none either.
    EXPECT_EQ(parse("GET / HTTP/1.1\r\n\r\nabc").request.body, "");
    EXPECT_EQ(parse("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n").result, ParseResult::good);
}

TEST(request_limits, close_past_the_head_and_body_caps) {
    // 100 bytes of head and 10 of body; header_max keeps its default.
    RequestLimits small{100, 10};
    std::string long_header = "GET / HTTP/1.1\r\nX: " + std::string(200, 'a');
    EXPECT_EQ(parse(long_header, false, small).result, ParseResult::bad);  // no line end needed
    // 16 bytes of request line, 3 of name, 60 of value and 4 of line ends make 83, which is under
    // the cap of 100.
    EXPECT_EQ(parse("GET / HTTP/1.1\r\nX: " + std::string(60, 'a') + "\r\n\r\n", false, small).result, ParseResult::good);
    EXPECT_EQ(parse("POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", false, small).result, ParseResult::bad);
    EXPECT_EQ(parse("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", false, small).result, ParseResult::good);
    // This number does not fit in 64 bits. It must count as too large and not wrap round to a
    // small length.
    EXPECT_EQ(parse("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", false, small).result,
              ParseResult::bad);
    EXPECT_EQ(parse("POST / HTTP/1.1\r\n\r\n0123456789", true, small).result, ParseResult::good);
    // Without an announced length the cap is held against the bytes received: ten pass, an
    // eleventh does not.
    EXPECT_EQ(parse("POST / HTTP/1.1\r\n\r\n0123456789X", true, small).result, ParseResult::bad);
}

TEST(request_reader, gives_the_same_request_fed_byte_by_byte) {
    std::string bytes =
        "POST /x?q=1 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b";
    RequestParser parser;
    // The bound leaves out the last byte, because that one completes the body and must be the
    // first to give good.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        ASSERT_EQ(parser.feed(bytes.substr(i, 1)), ParseResult::need_more) << i;
    ASSERT_EQ(parser.feed(bytes.substr(bytes.size() - 1)), ParseResult::good);
    EXPECT_EQ(parser.request().parameters, parse(bytes).request.parameters);
    EXPECT_EQ(parser.request().parameters, (std::vector<std::string>{"a=b\r\nq=1"}));
    EXPECT_EQ(parser.peer_closed(), ParseResult::good);  // the result stays
}

TEST(request_reader, an_unfinished_head_is_bad_when_the_client_closes) {
    EXPECT_EQ(parse("GET / HTTP/1.1\r\nHost: x\r\n", true).result, ParseResult::bad);
    EXPECT_EQ(parse("", true).result, ParseResult::bad);
}

TEST(request_reader, stops_at_the_end_of_the_head_and_tells_the_body_it_expects) {
    struct Case {
        std::string bytes;
        ParseResult result;
        std::size_t consumed;
        bool reading_head, to_close;
        std::size_t length;
    };
    const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
    // consumed runs through the empty line that ends the head: 16 + 4 = 20 for the POST without a
    // length. The unfinished GET is taken whole, 24 bytes, and the PUT stops after the 17 bytes of
    // its request line with reading_head still true.
    const Case cases[] = {
        {head + "abcde", ParseResult::need_more, head.size(), false, false, 5},
        {"POST /x HTTP/1.1\r\n\r\nabc", ParseResult::need_more, 20, false, true, 0},
        {"GET /x HTTP/1.1\n\nrest", ParseResult::good, 17, false, false, 0},
        {"GET /x HTTP/1.1\r\nHost: a", ParseResult::need_more, 24, true, false, 0},
        {"PUT /x HTTP/1.1\r\n\r\n", ParseResult::bad, 17, true, false, 0},
    };
    for (const Case& c : cases) {
        RequestParser parser;
        auto [result, consumed] = parser.feed_head(c.bytes);
        EXPECT_EQ(result, c.result) << c.bytes;
        EXPECT_EQ(consumed, c.consumed) << c.bytes;
        EXPECT_EQ(parser.reading_head(), c.reading_head) << c.bytes;
        // expected_body is looked at once the head is over and a body is still to come, which
        // leaves the two POST rows.
        if (result != ParseResult::need_more || c.reading_head) continue;
        EXPECT_EQ(parser.expected_body().to_close, c.to_close) << c.bytes;
        if (!c.to_close) {
            EXPECT_EQ(parser.expected_body().length, c.length) << c.bytes;
        }
        // The rest goes through feed as if it had all come at once.
        EXPECT_EQ(parser.feed(std::string_view(c.bytes).substr(consumed)), c.to_close ? ParseResult::need_more : ParseResult::good);
        EXPECT_EQ(parser.request().body, c.to_close ? "abc" : "abcde");
    }
}

// Where a body's end could be read in two ways, the reader refuses instead of picking one.
// Transfer-Encoding is refused even as identity, and a Content-Length must be plain digits; a
// sign, a hex prefix or an empty list member is enough to refuse it. Blanks and tabs around the
// number are accepted.
TEST(request_framing, a_length_in_doubt_is_refused_on_the_head_alone) {
    struct Case {
        const char* headers;
        ParseResult result;
        std::size_t body;  // when good
    } cases[] = {
        {"Content-Length: 5\r\nContent-Length: 6\r\n", ParseResult::refused, 0},
        {"Content-Length: 5, 6\r\n", ParseResult::refused, 0},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", ParseResult::refused, 0},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", ParseResult::refused, 0},
        {"transfer-encoding: gzip\r\n", ParseResult::refused, 0},
        {"Content-Length: 0\r\nTransfer-Encoding: identity\r\n", ParseResult::refused, 0},
        {"Content-Length: -1\r\n", ParseResult::refused, 0},
        {"Content-Length: +5\r\n", ParseResult::refused, 0},
        {"Content-Length: 5 5\r\n", ParseResult::refused, 0},
        {"Content-Length: 0x5\r\n", ParseResult::refused, 0},
        {"Content-Length:\r\n", ParseResult::refused, 0},
        {"Content-Length: 5,\r\n", ParseResult::refused, 0},
        {"Content-Length: x\r\n", ParseResult::refused, 0},
        // The same length said twice leaves no doubt.
        {"Content-Length: 5, 5\r\n", ParseResult::good, 5},
        {"Content-Length: 5\r\ncontent-length: 5\r\n", ParseResult::good, 5},
        {"Content-Length: \t5 \r\n", ParseResult::good, 5},
        {"Content-Length: 0\r\n", ParseResult::good, 0},
        {"Host: x\r\n", ParseResult::good, 0},
    };
    for (const auto& c : cases) {
        // The verdict does not depend on the method, and GET and HEAD read a body as well when a
        // length announces one.
        for (const char* method : {"GET", "POST", "HEAD"}) {
            const std::string head = std::string(method) + " /?id=x HTTP/1.1\r\n" + c.headers + "\r\n";
            // Answered before any body comes, and whatever comes after the head.
            auto r = parse(head + "12345", true);
            EXPECT_EQ(r.result, c.result) << method << " " << c.headers;
            // Host: x is the one good row without a length: a POST then takes the five bytes up to
            // the close, GET and HEAD take none. strstr minds case, so a new good row with a
            // length must spell Length with a capital at least once.
            if (c.result == ParseResult::good) {
                // A POST without a length still reads its body to the close.
                const bool to_close = std::string_view(method) == "POST" && !std::strstr(c.headers, "Length");
                EXPECT_EQ(r.request.body.size(), to_close ? 5 : c.body) << method << " " << c.headers;
            } else {
                // Fed the head alone and with no close, so the refusal and its reason can come
                // from nothing else.
                RequestParser parser;
                EXPECT_EQ(parser.feed(head), ParseResult::refused) << c.headers;
                EXPECT_FALSE(parser.refusal().empty()) << c.headers;
            }
        }
    }
}

TEST(request_limits, more_header_lines_than_the_cap_are_closed) {
    auto with_lines = [](int n, const std::string& line) {
        // This line is 16 bytes long, the 16 in the substr below, which cuts off the final empty
        // line.
        std::string bytes = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < n; ++i) bytes += line;
        return bytes + "\r\n";
    };
    // Lines without a name or a colon count towards the cap too. At two bytes each, 100 of them
    // make a head of just 218 bytes, so a cap on bytes would not stop them.
    for (const std::string line : {":\n", "X:\r\n", "no colon\r\n", "Cookie: a=b\r\n"}) {
        EXPECT_EQ(parse(with_lines(100, line)).result, ParseResult::good) << line;
        EXPECT_EQ(parse(with_lines(101, line)).result, ParseResult::bad) << line;
        // Refused at the line past the cap, before the head is over.
        EXPECT_EQ(parse(with_lines(101, line).substr(0, 16 + 101 * line.size())).result, ParseResult::bad) << line;
    }
    RequestLimits few;
    few.header_max = 2;
    EXPECT_EQ(parse(with_lines(3, "X:\r\n"), false, few).result, ParseResult::bad);
}

TEST(request_reader, holds_what_it_reports) {
    // Every shape of head reports at least its bytes and the entries' own size, and no more than
    // the allocator can take for them.
    struct Case {
        const char* what;
        std::string head;
        std::size_t entries;
    } cases[] = {
        {"empty headers", "GET / HTTP/1.1\r\n" + [] { std::string s; for (int i = 0; i < 100; ++i) s += ":\n"; return s; }(), 100},
        {"short headers", "GET / HTTP/1.1\r\n" + [] { std::string s; for (int i = 0; i < 100; ++i) s += "X:\r\n"; return s; }(), 100},
        {"one long line", "GET / HTTP/1.1\r\nX: " + std::string(60000, 'a'), 0},
        {"one long header", "GET / HTTP/1.1\r\nX: " + std::string(60000, 'a') + "\r\n", 1},
    };
    for (const auto& c : cases) {
        RequestParser parser;
        for (std::size_t at = 0; at < c.head.size(); at += 1000)
            ASSERT_EQ(parser.feed(std::string_view(c.head).substr(at, 1000)), ParseResult::need_more) << c.what;
        const std::size_t entry = sizeof(std::pair<std::string, std::string>);
        // For the two long heads the lower bound is their text less 400 bytes, 59619 of 60019 for
        // the unfinished line; heads up to 1000 bytes are held to the size of their entries alone.
        // The upper bound allows twice the entries and text, for spare capacity in strings and
        // vectors, plus 256 bytes. For 100 lines of two bytes that is between 100 and 200 entries'
        // size, plus 688.
        const std::size_t text = c.head.size() > 1000 ? c.head.size() - 100 * 4 : 0;
        EXPECT_GE(parser.held(), c.entries * entry + (c.entries == 0 || c.entries == 1 ? text : 0)) << c.what;
        EXPECT_LE(parser.held(), 2 * c.entries * entry + 2 * c.head.size() + 256) << c.what;
    }
    // A reading's head stays within what is kept for each connection's head.
    auto reading = parse("GET /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67 HTTP/1.1\r\nHost: 192.168.1.20:8841\r\n"
                         "User-Agent: ESP8266HTTPClient\r\nAccept-Encoding: identity;q=1,chunked;q=0.1,*;q=0\r\n"
                         "Connection: close\r\n\r\n");
    ASSERT_EQ(reading.result, ParseResult::good);
    RequestParser parser;
    parser.feed("GET /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67 HTTP/1.1\r\nHost: 192.168.1.20:8841\r\n\r\n");
    EXPECT_LT(parser.held(), 1024u);
}
