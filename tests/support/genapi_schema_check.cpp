// Checks GenICam description files against the GenApi schema's rules (GenApiSchemaCheck.h):
// prints each rule a file breaks and exits 1 when any file breaks one.
#include "GenApiSchemaCheck.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: genapi_schema_check FILE.xml...\n");
        return 2;
    }
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            rc = 1;
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const auto violations = rgtest::GenApiSchemaViolations(text.str());
        std::printf("%s: %zu rule(s) broken\n", argv[i], violations.size());
        for (const auto& v : violations)
            std::printf("  %s\n", v.c_str());
        if (!violations.empty()) rc = 1;
    }
    return rc;
}
