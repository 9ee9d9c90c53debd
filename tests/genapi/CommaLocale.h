#pragma once
// Switches LC_NUMERIC to a locale with a decimal comma for the life of the object, as a desktop
// program does at start-up, so that tests see text conversions that depend on the C library's
// locale. The locale is built into a temporary folder when the machine has none installed.
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace rgtest {

class CommaLocale {
public:
    CommaLocale() {
        active_ = std::setlocale(LC_NUMERIC, kName) != nullptr ||
                  (Build() && std::setlocale(LC_NUMERIC, kName));
    }
    ~CommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    // False when no such locale could be had: the test then runs in the C locale.
    bool Active() const { return active_; }

private:
    static constexpr const char* kName = "de_DE.UTF-8";
    // Compiled once per test program; the folder goes when the program ends.
    static bool Build() {
        static const std::string dir = [] {
            char tmpl[] = "/tmp/genapi-locale-XXXXXX";
            if (!mkdtemp(tmpl)) return std::string();
            const std::string d = tmpl;
            const std::string cmd =
                "localedef -i de_DE -f UTF-8 " + d + "/" + kName + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) {
                std::filesystem::remove_all(d);
                return std::string();
            }
            std::atexit([] { std::filesystem::remove_all(std::getenv("LOCPATH")); });
            setenv("LOCPATH", d.c_str(), 1);
            return d;
        }();
        return !dir.empty();
    }
    bool active_ = false;
};

}  // namespace rgtest
