// Fuzzes the path a request names: whatever the document (raw or as the reader decodes it), the
// resolved path and the file the handler would serve lie inside the program folder, symbolic
// links followed, and neither the settings files (not even through a hard link), their copies nor
// hidden files are ever served.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/fs.h"
#include "state/shared_state.h"
#include "fuzz/targets/fuzz_check.h"
#include "intake/request_handler.h"
#include "http/request_parser.h"
#include "store/data_store.h"

using namespace aerolyn;

namespace {

// The handler is built on the store and the state, and the store on the state, so all three are
// kept together for the whole run.
struct World {
    fs::path root, program_dir, real_program_dir, settings;
    std::unique_ptr<SharedState> state;
    std::unique_ptr<DataStore> store;
    std::unique_ptr<RequestHandler> handler;
};
World* world = nullptr;

void touch(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Compares whole path components, not characters: for /t/prog, /t/prog/js is inside, while
// /t/progress and /t/prog itself are not.
bool strictly_inside(const fs::path& dir, const fs::path& p) {
    auto [d, q] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
    return d == dir.end() && q != p.end();
}

}  // namespace

// Builds the folder once for all inputs. It holds ordinary files to serve, and beside them every
// kind of name that must not lead to the settings, to hidden files or out of the folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    world = new World;
    world->root = ::aerolyn::fuzz::scratch_folder("path");
    world->program_dir = world->root / "prog";
    touch(world->root / "outside" / "secret.txt", "secret");
    touch(world->root / "progress" / "x.txt", "a sibling whose name begins like the program folder");
    touch(world->program_dir / "HighChart.htm", "<html></html>");
    touch(world->program_dir / "js" / "chart.js", "1;");
    touch(world->program_dir / "Data" / "HCData.txt", "1;2;3;4\r\n");
    touch(world->program_dir / "aerolyn-server.ini", "[CO2 Sensor]\r\nPort=8841\r\n");
    touch(world->program_dir / "aerolyn.ini", "[CO2 Sensor]\r\n");
    // These links lead out of the folder, by a relative directory, a relative file and an absolute
    // path; only following them shows it, as their own names lie inside.
    fs::create_directory_symlink("../outside", world->program_dir / "out");
    fs::create_symlink("../outside/secret.txt", world->program_dir / "secret");
    fs::create_symlink("/etc/passwd", world->program_dir / "passwd");
    fs::create_symlink("aerolyn-server.ini", world->program_dir / "settings");
    fs::create_directory_symlink("js", world->program_dir / "scripts");
    // A link to nothing has no canonical path, which takes the branch below where only the path's
    // text can be judged.
    fs::create_symlink("missing", world->program_dir / "dangling");
    // A hard link has no target to follow: its canonical path is an ordinary name in js, and only
    // the device and inode numbers tell that it is the settings file.
    fs::create_hard_link(world->program_dir / "aerolyn-server.ini", world->program_dir / "js" / "hard");
    fs::create_hard_link(world->program_dir / "aerolyn.ini", world->program_dir / "js" / "other-hard");
    touch(world->program_dir / ".aerolyn-server.ini.swp", "[CO2 Sensor]\r\n");
    touch(world->program_dir / "Aerolyn-Server.ini.dpkg-old", "[CO2 Sensor]\r\n");
    touch(world->program_dir / ".hidden" / "x.txt", "hidden");
    fs::create_symlink(".aerolyn-server.ini.swp", world->program_dir / "swap");
    // The temporary folder may itself be reached through a link, so the real path is kept for
    // comparing with canonical results.
    world->real_program_dir = fs::canonical(world->program_dir);
    world->state = std::make_unique<SharedState>(Paths::for_program(world->program_dir / "aerolyn-server"));
    // canonical throws for a missing file, so the settings file has to be written before this.
    world->settings = fs::canonical(world->state->paths.SettingsFile);
    world->state->settings.set_device_id("\x01never");
    world->store = std::make_unique<DataStore>(*world->state);
    world->handler = std::make_unique<RequestHandler>(*world->state, *world->store);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool as_sent = in.ConsumeBool();
    const std::string raw = in.ConsumeRemainingBytesAsString();
    // Half the cases go the way of a request's path, where "%2e%2e%5coutside" decodes to
    // "..\\outside" and then becomes "../outside". The others hand the bytes over undecoded, so
    // that the functions below also meet NULs and backslashes.
    std::string document = as_sent ? decode_piece(raw) : raw;
    if (as_sent) std::replace(document.begin(), document.end(), '\\', '/');

    const auto resolved = resolve_in_program_dir(world->program_dir, document);
    if (resolved) {
        // The system calls end a path at its first NUL, so with one inside, the path checked and
        // the file opened could differ.
        FUZZ_CHECK(resolved->string().find('\0') == std::string::npos, document);
        // First the text alone, with ".." folded and no disk access. The folder may appear under
        // either of its spellings here.
        const fs::path normal = resolved->lexically_normal();
        FUZZ_CHECK(strictly_inside(world->program_dir, normal) || strictly_inside(world->real_program_dir, normal),
                   document);
        std::error_code ec;
        const fs::path real = fs::canonical(*resolved, ec);
        // Then with links followed. A path that names nothing cannot be made canonical, and only
        // the check above applies to it.
        if (!ec) FUZZ_CHECK(strictly_inside(world->real_program_dir, real), document);
    }

    // The handler's own answer: a file it serves is a regular file of the folder, never settings.
    for (const char* command : {"GET", "HEAD", "POST"}) {
        Request request;
        request.command = command;
        request.document = document;
        const Response response = world->handler->HTTPServerCommandGet(request);
        // An answer without a file has to be a 404 for all three commands, so a refused path looks
        // the same as a missing one.
        if (!response.serve_file) {
            FUZZ_CHECK(response.status == 404, document);
            continue;
        }
        std::error_code ec;
        const fs::path real = fs::canonical(response.serve_file->path, ec);
        FUZZ_CHECK(!ec && fs::is_regular_file(real), document);
        FUZZ_CHECK(strictly_inside(world->real_program_dir, real), document);
        // Catches the settings reached by name or through a symbolic link, since real is the path
        // after links.
        FUZZ_CHECK(real != world->settings && real.filename() != "aerolyn.ini", document);
        struct stat served {};
        // Asks the open descriptor and not the path, so the numbers belong to the very file whose
        // bytes would be sent.
        FUZZ_CHECK(::fstat(response.serve_file->fd(), &served) == 0, document);
        for (const fs::path& settings_path : {world->settings, world->program_dir / "aerolyn.ini"}) {
            struct stat settings {};
            FUZZ_CHECK(::stat(settings_path.c_str(), &settings) == 0, document);
            // An inode number is unique only within its device, so a file is the same one only
            // when both numbers match; one difference is enough to pass.
            FUZZ_CHECK(served.st_ino != settings.st_ino || served.st_dev != settings.st_dev, document);
        }
        // Counts the folder's own components so the scan starts just below it: for
        // /t/prog/js/chart.js it looks at "js" and "chart.js". Names above the folder are not the
        // request's doing, while a directory such as .hidden must bar whatever it holds.
        const auto inside = std::distance(world->real_program_dir.begin(), world->real_program_dir.end());
        for (auto it = std::next(real.begin(), inside); it != real.end(); ++it)
            FUZZ_CHECK(!is_never_served_name(it->string(), world->state->paths.SettingsFile), document);
    }
    return 0;
}
