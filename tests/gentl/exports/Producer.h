/*
 * Gives a test one typed function pointer for each name in RG_GENTL_FUNCTIONS, valid while the
 * object lives. The list is expanded twice, first to declare the members and then to look them up,
 * so a name added there gets both steps. Construction throws if the library or an export cannot be
 * found.
 */
#pragma once
// A producer file loaded the way a GenTL consumer loads it: dlopen by file name, every
// export resolved by name.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "GenTL.h"

namespace rg::gentl::testing {

struct Producer {
#define RG_PRODUCER_MEMBER(name, params) P##name name = nullptr;
    RG_GENTL_FUNCTIONS(RG_PRODUCER_MEMBER)
#undef RG_PRODUCER_MEMBER

    explicit Producer(const std::string& file) {
        // RTLD_NOW reports unresolved symbols here rather than at a first call; RTLD_LOCAL keeps
        // the producer's symbols from serving later loads.
        library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            throw std::runtime_error(std::string("cannot load ") + file + ": " + ::dlerror());
        }
#define RG_PRODUCER_RESOLVE(name, params)                                 \
    name = reinterpret_cast<P##name>(::dlsym(library, #name));            \
    if (name == nullptr) {                                                \
        throw std::runtime_error(std::string("missing export ") + #name); \
    }                                                                     \
    ++resolved;
        RG_GENTL_FUNCTIONS(RG_PRODUCER_RESOLVE)
#undef RG_PRODUCER_RESOLVE
    }
    ~Producer() {
        if (library != nullptr) {
            ::dlclose(library);
        }
    }
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    void* library = nullptr;
    int resolved = 0;
};

}  // namespace rg::gentl::testing
