// The shared library's own translation unit. Everything the producer does lives in the
// framework library, which is linked in whole so that every export and load-time initialiser
// is kept, and in the GigE Vision and host layers below the host modules.
//
// The host layer is installed here by one call when the library is loaded. The seams keep
// their storage in function-local statics, so this works whatever order the load-time
// initialisers of the other files run in.

#include "host/HostLayer.h"

namespace {

struct LibraryEntry {
    LibraryEntry() { rg::host::InstallHostLayer(); }
};

const LibraryEntry g_libraryEntry;

}  // namespace
