// MimeTable: the built-in list of content types, with the system's mime.types laid over it.
#include "http/mime_table.h"

#include <array>
#include <sstream>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/text.h"

namespace aerolyn {

namespace {

// Maps file extensions to content types through one hash map filled in two layers. The constructor
// copies the built-in rows into it, and add_system_types then overwrites or adds entries from a
// mime.types file. GetMIMEType cuts the extension off a file name, asks find for its type and
// supplies a default when there is none. Keys carry their leading dot and are in lower case in
// both layers, and lookups rely on that. Nothing here locks, so filling has to be finished before
// several threads look types up.
struct Entry {
    // Written with the dot and in lower case: find lowers what it is asked for but not the keys,
    // so a row with a capital letter would never match.
    const char* extension;
    const char* type;
};

// Repeated extensions keep their first row. Scripts (".js") come only from the system's list.
constexpr std::array<Entry, 136> builtin_types{{
    {".htm", "text/html"},
    {".html", "text/html"},
    {".shtml", "server-parsed-html"},
    {".stm", "text/html"},
    {".txt", "text/plain"},
    {".css", "text/css"},
    {".xml", "text/xml"},
    {".xsl", "text/xml"},
    {".csv", "text/csv"},
    {".tsv", "text/tab-separated-values"},
    {".rtx", "text/richtext"},
    {".etx", "text/x-setext"},
    {".sgml", "text/sgml"},
    {".vcf", "text/x-vcard"},
    {".ics", "text/calendar"},
    {".md", "text/markdown"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".jfif", "image/jpeg"},
    {".png", "image/x-png"},
    {".ico", "image/x-icon"},
    {".bmp", "image/bmp"},
    {".svg", "image/svg-xml"},
    {".xbm", "image/xbm"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".pcx", "image/x-pcx"},
    {".psd", "image/vnd.adobe.photoshop"},
    {".xpm", "image/x-xpixmap"},
    {".pbm", "image/x-portable-bitmap"},
    {".pgm", "image/x-portable-graymap"},
    {".ppm", "image/x-portable-pixmap"},
    {".pnm", "image/x-portable-anymap"},
    {".ras", "image/x-cmu-raster"},
    {".rgb", "image/x-rgb"},
    {".xwd", "image/x-xwindowdump"},
    {".cgm", "image/cgm"},
    {".ief", "image/ief"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".emf", "image/x-emf"},
    {".wmf", "image/x-wmf"},
    {".aac", "audio/aac"},
    {".aif", "audio/x-aiff"},
    {".aifc", "audio/x-aiff"},
    {".aiff", "audio/x-aiff"},
    {".au", "audio/basic"},
    {".snd", "audio/basic"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".rmi", "audio/midi"},
    {".mp2", "audio/mpeg"},
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".opus", "audio/opus"},
    {".wav", "audio/wav"},
    {".wma", "audio/x-ms-wma"},
    {".flac", "audio/flac"},
    {".ra", "audio/x-pn-realaudio"},
    {".ram", "audio/x-pn-realaudio"},
    {".m3u", "audio/x-mpegurl"},
    {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"},
    {".qt", "video/quicktime"},
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".mpe", "video/mpeg"},
    {".webm", "video/webm"},
    {".ogv", "video/ogg"},
    {".wmv", "video/x-ms-wmv"},
    {".asf", "video/x-ms-asf"},
    {".asx", "video/x-ms-asf"},
    {".flv", "video/x-flv"},
    {".mkv", "video/x-matroska"},
    {".3gp", "video/3gpp"},
    {".movie", "video/x-sgi-movie"},
    {".pdf", "application/pdf"},
    {".doc", "application/msword"},
    {".dot", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".rtf", "application/rtf"},
    {".ps", "application/postscript"},
    {".eps", "application/postscript"},
    {".ai", "application/postscript"},
    {".tex", "application/x-tex"},
    {".latex", "application/x-latex"},
    {".dvi", "application/x-dvi"},
    {".wri", "application/x-mswrite"},
    {".mdb", "application/x-msaccess"},
    {".pub", "application/x-mspublisher"},
    {".epub", "application/epub+zip"},
    {".zip", "application/x-zip-compressed"},
    {".gz", "application/x-gzip"},
    {".tgz", "application/x-compressed"},
    {".tar", "application/x-tar"},
    {".bz2", "application/x-bzip2"},
    {".xz", "application/x-xz"},
    {".zst", "application/zstd"},
    {".7z", "application/x-7z-compressed"},
    {".rar", "application/x-rar-compressed"},
    {".z", "application/x-compress"},
    {".cab", "application/vnd.ms-cab-compressed"},
    {".jar", "application/java-archive"},
    {".iso", "application/x-iso9660-image"},
    {".cpio", "application/x-cpio"},
    {".shar", "application/x-shar"},
    {".sit", "application/x-stuffit"},
    {".hqx", "application/mac-binhex40"},
    {".xhtml", "application/xhtml+xml"},
    {".json", "application/json"},
    {".rss", "application/rss+xml"},
    {".atom", "application/atom+xml"},
    {".wasm", "application/wasm"},
    {".swf", "application/x-shockwave-flash"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".wrl", "model/vrml"},
    {".xml", "application/xml"},
    {".ico", "image/vnd.microsoft.icon"},
}};

}  // namespace

// emplace leaves an existing key alone, which is what makes the first row win: ".xml" stays
// "text/xml" although a later row says "application/xml". Assigning with map_[...] would turn that
// round.
MimeTable::MimeTable() {
    map_.reserve(builtin_types.size());
    for (const Entry& e : builtin_types) map_.emplace(e.extension, e.type);
}

// Parses the whole text into regs before touching map_, because the two passes at the end each
// need every registration. Extensions the file does not mention keep their built-in type.
void MimeTable::add_system_types(const std::filesystem::path& mime_types) {
    std::string text;
    try {
        text = read_file(mime_types);
    } catch (const IoError& e) {
        // Only an IoError is absorbed here; the map stays as it was and lookups go on with it.
        problem_ = e.what();  // none registered
        return;
    }
    std::istringstream in(text);
    struct Registration {
        std::string type;
        std::vector<std::string> extensions;
    };
    std::vector<Registration> regs;
    std::string line;
    while (std::getline(in, line)) {
        auto hash = line.find('#');
        // Cuts a comment off at the "#", wherever it starts: "text/html html # web" leaves
        // "text/html html ", and a line that is all comment becomes empty.
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream fields(line);
        Registration r;
        // Blank and comment-only lines yield no first word and are skipped.
        if (!(fields >> r.type)) continue;
        r.type = lower_text(r.type);
        // Extraction splits on any run of white space, so tabs between fields and a carriage
        // return at the line's end do not get into an extension.
        for (std::string ext; fields >> ext;) {
            std::string dotted(1, '.');
            // The file lists extensions without a dot, while the map's keys have one: "HTML"
            // becomes ".html".
            dotted += lower_text(ext);
            r.extensions.push_back(std::move(dotted));
        }
        // A type listed without extensions is dropped; the second pass below calls front(), which
        // needs at least one element.
        if (!r.extensions.empty()) regs.push_back(std::move(r));
    }
    // Each extension's own type first, then each type's own extension, which wins over the first.
    for (const auto& r : regs)
        for (const auto& ext : r.extensions) map_[ext] = r.type;
    // With "a/x foo bar" followed by "a/y baz foo", the first pass leaves ".foo" at a/y, the later
    // line; this pass sets it back to a/x, whose first extension it is. Where two types share a
    // first extension, the later line wins.
    for (const auto& r : regs) map_[r.extensions.front()] = r.type;
}

// An unreadable file does not make this fail: the caller gets a table with the built-in types and
// can ask problem() for the reason.
MimeTable MimeTable::create(const std::filesystem::path& mime_types) {
    MimeTable t;
    t.add_system_types(mime_types);
    return t;
}

// Returns a copy, so the result does not depend on the table's lifetime.
std::string MimeTable::find(std::string_view extension) const {
    auto it = map_.find(lower_text(extension));
    return it == map_.end() ? std::string() : it->second;
}

std::string GetMIMEType(const MimeTable& table, std::string_view file_name) {
    std::string_view extension;
    auto dot = file_name.rfind('.');
    // The separator check starts at the last dot, so a dot in a directory name does not count: in
    // "dir.d/readme" a "/" follows it and the extension stays empty. "a.tar.GZ" gives ".GZ", which
    // find lowers to ".gz".
    if (dot != std::string_view::npos && file_name.find_first_of("\\/:", dot) == std::string_view::npos)
        extension = file_name.substr(dot);
    std::string type = extension.empty() ? std::string() : table.find(extension);
    // Covers both a name without an extension and an extension the table lacks.
    return type.empty() ? "application/octet-stream" : type;
}

}  // namespace aerolyn
