/*
 * Loads named resources from shared libraries and keeps each library open while its data is in
 * use. loadResource opens the library, calls its exported function and records data and handle in
 * a mutex-guarded list; FreeResource removes that record and closes the library.
 * createNodeMapFromResource runs the whole cycle: load, build the text, free, then parse.
 */
#include "minimalsdk/Resources.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "GenApi/NodeMapFactory.h"
#include "minimalsdk/DebugOutput.h"

namespace Lumen {
namespace {

// One record stands for one dlopen reference. If two loads return the same pointer there are two
// records, and each FreeResource drops one.
struct Loaded {
    const void* data;
    void* library;
};

void closeLibrary(void* library) {
    if (::dlclose(library) != 0) {
        const char* why = ::dlerror();
        debugOutput("FreeLibrary failed: %s", why ? why : "unknown error");
    }
}

struct ResourceList {
    std::mutex mutex;
    std::vector<Loaded> items;

    ~ResourceList() {
        if (items.empty()) return;
        debugOutput("Freeing %u resource%s before exiting. Did you forget to call FreeResource?",
                    static_cast<unsigned>(items.size()), items.size() > 1 ? "s" : "");
        for (const Loaded& l : items)
            closeLibrary(l.library);
    }
};

ResourceList& resources() {
    static ResourceList r;
    return r;
}

// Builds the list during static initialisation. Static objects constructed after it are destroyed
// before it, so they can still free their resources at exit.
[[maybe_unused]] const ResourceList& g_createEarly = resources();

void* openLibrary(const char* library) {
    if (library) return ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    // The module that holds this code: a shared library is found by its name; for the program
    // itself that lookup fails and the program's own handle serves.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&openLibrary), &info) && info.dli_fname) {
        // RTLD_NOLOAD succeeds only for a library that is already loaded, but still adds a
        // reference, so the later closeLibrary is balanced.
        if (void* self = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD)) return self;
    }
    return ::dlopen(nullptr, RTLD_NOW);
}

}  // namespace

const void* loadResource(const char* name, const char* library, std::size_t* size) {
    if (size) *size = 0;
    if (!name) return nullptr;
    void* handle = openLibrary(library);
    if (!handle) {
        const char* why = ::dlerror();
        debugOutput("LoadLibrary '%s' failed: %s", library ? library : "(this module)",
                    why ? why : "unknown error");
        return nullptr;
    }
    auto load =
        reinterpret_cast<LoadResourceDataFunction>(::dlsym(handle, kLoadResourceDataSymbol));
    if (!load) {
        debugOutput("Symbol '%s' not found", kLoadResourceDataSymbol);
        closeLibrary(handle);
        return nullptr;
    }
    std::size_t bytes = 0;
    const void* data = load(name, &bytes);
    if (!data) {
        closeLibrary(handle);
        return nullptr;
    }
    const bool zeroEnded = bytes > 0 && static_cast<const char*>(data)[bytes - 1] == '\0';
    if (!zeroEnded) debugOutput("resource '%s' without trailing zero!", name);
    {
        // Recorded only once the load has succeeded; the failure paths above close the handle
        // themselves.
        ResourceList& r = resources();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.items.push_back({data, handle});
    }
    // A text of 5 characters plus its zero has bytes = 6 and is reported as 5; without the zero
    // the full count is reported.
    if (size) *size = zeroEnded ? bytes - 1 : bytes;
    return data;
}

bool FreeResource(const void* data) {
    if (!data) return false;
    void* library = nullptr;
    {
        ResourceList& r = resources();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = std::find_if(r.items.begin(), r.items.end(),
                                     [data](const Loaded& l) { return l.data == data; });
        if (it == r.items.end()) return false;
        library = it->library;
        r.items.erase(it);
    }
    // Closed after the lock is released, so that unload code in the library does not run with the
    // list's mutex held.
    closeLibrary(library);
    return true;
}

std::size_t loadedResourceCount() {
    ResourceList& r = resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.items.size();
}

GenApi::INodeMap* createNodeMapFromResource(const char* name, const char* library) {
    std::size_t size = 0;
    const void* data = loadResource(name, library, &size);
    if (!data) return nullptr;
    // The text is taken by its size: a resource need not end with a zero.
    const GenICam::gcstring xml(static_cast<const char*>(data), size);
    // Closing the library may unmap the bytes, so data must not be used from here on. Freeing
    // before parsing also means that a factory that throws leaves no record behind.
    FreeResource(data);
    return GenApi::CreateNodeMapFromXml(xml, "Device");
}

GenApi::INodeMap* defaultTransportLayerParams() {
    return createNodeMapFromResource("DefaultTransportLayerParams", nullptr);
}

void destroyNodeMap(GenApi::INodeMap* nodeMap) {
    if (nodeMap) GenApi::DestroyNodeMap(nodeMap);
}

}  // namespace Lumen
