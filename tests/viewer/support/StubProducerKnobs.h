#pragma once
// Sets a knob of the stub producer that the test program has already loaded (a failing call, a
// lost or vanished camera). The test's target defines RG_STUB_DIR, the stub's folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace viewertest {

inline void stubSet(const char* key, const char* value) {
    void* h = ::dlopen(RG_STUB_DIR "/rangegate.cti", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto set = reinterpret_cast<void (*)(const char*, const char*)>(::dlsym(h, "RgStubSet"));
    ASSERT_NE(set, nullptr);
    set(key, value);
    ::dlclose(h);
}

}  // namespace viewertest
