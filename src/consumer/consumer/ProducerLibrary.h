#pragma once
// One loaded producer file: its module handle and the loader's text for the last failure.
#include <dlfcn.h>

#include <string>

namespace GenTLConsumerHelper {

class ProducerLibrary {
public:
    ProducerLibrary() = default;
    ~ProducerLibrary() { Free(); }
    ProducerLibrary(const ProducerLibrary&) = delete;
    ProducerLibrary& operator=(const ProducerLibrary&) = delete;

    // The producer's own dependencies are found through its RUNPATH, as the loader does.
    [[nodiscard]] bool Load(const std::string& path) {
        ::dlerror();
        void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            SetErrorFromLoader();
            return false;
        }
        m_error.clear();
        Free();
        m_module = h;
        return true;
    }

    [[nodiscard]] void* GetProcAddress(const char* name) {
        if (!m_module) return nullptr;
        ::dlerror();
        void* p = ::dlsym(m_module, name);
        if (p)
            m_error.clear();
        else
            SetErrorFromLoader();
        return p;
    }

    void Free() {
        if (m_module) ::dlclose(m_module);
        m_module = nullptr;
    }

    bool IsLoaded() const { return m_module != nullptr; }
    const std::string& LastError() const { return m_error; }

private:
    void SetErrorFromLoader() {
        const char* e = ::dlerror();
        m_error = e ? e : "unknown loader error";
    }

    void* m_module = nullptr;
    std::string m_error;
};

}  // namespace GenTLConsumerHelper
