// Shows the register layer's trace switches as this process read them when it loaded, then makes
// one refused register access, so that a test sees what the switches let through.
//   registerlayer-trace-probe [NAME=VALUE ...]
// Prints "categories=<8 hex digits> level=<unsigned>" on stdout; then sets each NAME=VALUE in its
// own environment (which must change nothing: the switches are read at load only); then reads
// two bytes at the start of a 4-byte register at 0x01100000, which is refused and may be logged.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "registerlayer/Register.h"
#include "registerlayer/TraceLog.h"

int main(int argc, char** argv) {
    const register_layer::TraceSwitches& switches = register_layer::CurrentTraceSwitches();
    std::printf("categories=%08x level=%u\n", static_cast<unsigned>(switches.categories.load()),
                static_cast<unsigned>(switches.level.load()));
    std::fflush(stdout);
    for (int i = 1; i < argc; ++i) {
        const std::string assignment = argv[i];
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos ||
            ::setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(),
                     1) != 0) {
            std::fprintf(stderr, "not NAME=VALUE: %s\n", argv[i]);
            return 2;
        }
    }
    auto reg = register_layer::Register<unsigned int>::create(0x01100000);
    unsigned char two[2];
    return reg->read(two, 2, 0) ? 1 : 0;
}
