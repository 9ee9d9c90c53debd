/*
 * Wraps a fake device created inside the test process, copies out its XML description, and
 * forwards a node map's register reads and writes to it. AravisPort keeps only the raw pointer
 * obtained from AravisFake::Device(), so the AravisFake must outlive the port and any access made
 * through it. A failed construction throws std::runtime_error, while a failed register access
 * throws the exception built by RUNTIME_EXCEPTION.
 */
#pragma once
// Aravis's fake camera as an outside peer: its GenICam description and register memory are
// taken at run time (never stored in this repository) and reached through an IPort.
#include <arv.h>

#include <stdexcept>
#include <string>

#include "GenApi/GenApi.h"

namespace rgtest {

class AravisFake {
public:
    AravisFake() {
        GError* err = nullptr;
        device_ = arv_fake_device_new("GENAPI0", &err);
        if (!device_) {
            // The message belongs to the GError, so it is copied before g_error_free releases it.
            const std::string why = err ? err->message : "unknown error";
            if (err) g_error_free(err);
            throw std::runtime_error("arv_fake_device_new failed: " + why);
        }
        size_t size = 0;
        const char* xml = arv_device_get_genicam_xml(device_, &size);
        if (!xml) throw std::runtime_error("Aravis fake device has no GenICam description");
        xml_.assign(xml, size);
        // Some versions count the terminating NUL in the size.
        while (!xml_.empty() && xml_.back() == '\0')
            xml_.pop_back();
    }
    ~AravisFake() { g_object_unref(device_); }
    // The destructor drops one reference to device_, so a copy would drop the same reference a
    // second time.
    AravisFake(const AravisFake&) = delete;
    AravisFake& operator=(const AravisFake&) = delete;

    ArvDevice* Device() const { return device_; }
    ArvGc* Genicam() const { return arv_device_get_genicam(device_); }
    const std::string& Xml() const { return xml_; }

private:
    ArvDevice* device_ = nullptr;
    std::string xml_;
};

class AravisPort : public GenApi::IPort {
public:
    explicit AravisPort(ArvDevice* d) : device_(d) {}
    void Read(void* buf, int64_t address, int64_t length) override {
        GError* err = nullptr;
        if (!arv_device_read_memory(device_, static_cast<guint64>(address),
                                    static_cast<guint32>(length), buf, &err))
            Fail("read", address, err);
    }
    void Write(const void* buf, int64_t address, int64_t length) override {
        GError* err = nullptr;
        if (!arv_device_write_memory(device_, static_cast<guint64>(address),
                                     static_cast<guint32>(length), const_cast<void*>(buf), &err))
            Fail("write", address, err);
    }
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

private:
    // Takes ownership of err: it copies the text, frees the error and then throws, so callers must
    // not use err afterwards. An address of 256 is printed as 0x100.
    [[noreturn]] static void Fail(const char* what, int64_t address, GError* err) {
        const std::string why = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        throw RUNTIME_EXCEPTION("Aravis %s at 0x%llx failed: %s", what,
                                static_cast<unsigned long long>(address), why.c_str());
    }
    ArvDevice* device_;
};

}  // namespace rgtest
