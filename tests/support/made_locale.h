// Real locales for a test, made with localedef into a folder of the test's own and reached
// through LOCPATH, so a test runs under de_DE on a machine that has only C installed.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace aerolyn::testing {

class MadeLocales {
public:
    explicit MadeLocales(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        ::setenv("LOCPATH", dir_.c_str(), 1);
    }
    ~MadeLocales() {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
    }
    MadeLocales(const MadeLocales&) = delete;
    MadeLocales& operator=(const MadeLocales&) = delete;

    // Makes "<source>.UTF-8" (say de_DE.UTF-8) and makes it the process's locale; "C" needs nothing.
    void use(const std::string& source) {
        std::string name = source;
        if (source != "C") {
            name = source + ".UTF-8";
            if (!std::filesystem::exists(dir_ / name)) make(source, name);
        }
        if (!std::setlocale(LC_ALL, name.c_str()))
            throw std::runtime_error("setlocale(" + name + ") failed after localedef into " + dir_.string());
    }

private:
    void make(const std::string& source, const std::string& name) const {
        const std::string out = (dir_ / name).string();
        pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            // -c: a warning in the locale's source must not leave us without it.
            ::execlp("localedef", "localedef", "-c", "-i", source.c_str(), "-f", "UTF-8", out.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!std::filesystem::exists(out))
            throw std::runtime_error("localedef could not make " + name +
                                     " (it needs the locale sources of Debian's locales package)");
    }

    std::filesystem::path dir_;
};

}  // namespace aerolyn::testing
