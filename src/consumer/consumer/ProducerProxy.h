#pragma once
// The producer as the programs see it: the file loaded at run time, its 57 GenTL functions
// bound by name, the text convention of failed calls and the string and XML queries.
//
// Everything read from the producer is bounds-checked: strings are read only within the
// buffer, a size asked for in a retry is capped, and an XML length taken from a URL is capped
// before it sizes an allocation.
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GenICam.h"
#include "GenTL.h"
#include "consumer/LibrarySearch.h"
#include "consumer/ProducerLibrary.h"

namespace GenTLConsumerHelper {

// Largest string the helper accepts from the producer (IDs, URLs, error texts).
inline constexpr size_t kMaxProducerString = 64 * 1024;
// Largest node-map description the helper reads from a port.
inline constexpr uint64_t kMaxXmlSize = 64ull * 1024 * 1024;
// Buffer sizes of the first try of a string query.
inline constexpr size_t kStringQuerySize = 1024;
inline constexpr size_t kUrlQuerySize = 2048;
inline constexpr size_t kStreamIdQuerySize = 512;

// The functions in binding order.
// clang-format off
#define RG_CONSUMER_BINDING_ORDER(X)                                                              \
    X(GCInitLib) X(GCCloseLib) X(GCGetInfo) X(GCGetLastError) X(GCReadPort) X(GCWritePort)       \
    X(GCReadPortStacked) X(GCWritePortStacked) X(GCGetPortURL) X(GCGetPortInfo)                   \
    X(GCGetNumPortURLs) X(GCGetPortURLInfo) X(GCRegisterEvent) X(GCUnregisterEvent) X(TLOpen)     \
    X(TLClose) X(TLGetInfo) X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLGetInterfaceInfo)       \
    X(TLOpenInterface) X(TLUpdateInterfaceList) X(IFClose) X(IFGetInfo) X(IFGetNumDevices)        \
    X(IFGetDeviceID) X(IFUpdateDeviceList) X(IFGetDeviceInfo) X(IFOpenDevice) X(IFGetParentTL)    \
    X(DevGetPort) X(DevGetNumDataStreams) X(DevGetDataStreamID) X(DevOpenDataStream)              \
    X(DevGetInfo) X(DevClose) X(DevGetParentIF) X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer)   \
    X(DSFlushQueue) X(DSStartAcquisition) X(DSStopAcquisition) X(DSGetInfo) X(DSGetBufferID)      \
    X(DSClose) X(DSRevokeBuffer) X(DSQueueBuffer) X(DSGetBufferInfo) X(DSGetBufferChunkData)      \
    X(DSGetParentDev) X(DSGetNumBufferParts) X(DSGetBufferPartInfo) X(EventGetData)               \
    X(EventGetDataInfo) X(EventGetInfo) X(EventFlush) X(EventKill)
// clang-format on
#define RG_CONSUMER_COUNT(name) +1
static_assert(0 RG_CONSUMER_BINDING_ORDER(RG_CONSUMER_COUNT) == 57, "the 57 GenTL functions");
#undef RG_CONSUMER_COUNT

// Reads a string answer: `call(buffer, size)` is made with a zeroed buffer of `initial` bytes
// and, when the producer asks for more, once more with the size it asked for (capped).
// The text ends at the first NUL inside the buffer, or at its end.
[[nodiscard]] inline GC_ERROR QueryString(const std::function<GC_ERROR(char*, size_t*)>& call,
                                          size_t initial, std::string& out) {
    std::vector<char> buf(initial, '\0');
    size_t size = buf.size();
    GC_ERROR rc = call(buf.data(), &size);
    if (rc == GC_ERR_BUFFER_TOO_SMALL || (rc == GC_ERR_SUCCESS && size > buf.size())) {
        if (size <= buf.size() || size > kMaxProducerString) return GC_ERR_BUFFER_TOO_SMALL;
        buf.assign(size, '\0');
        rc = call(buf.data(), &size);
    }
    if (rc != GC_ERR_SUCCESS) return rc;
    out.assign(buf.data(), ::strnlen(buf.data(), buf.size()));
    return GC_ERR_SUCCESS;
}

// Reads "name;address;length" after the scheme of a local URL; the three slashes that may
// follow the scheme are dropped only where they stand, at the start.
[[nodiscard]] inline bool ParseLocalUrl(const std::string& rest, std::string& fileName,
                                        uint64_t& address, uint64_t& length) {
    std::string text = rest.rfind("///", 0) == 0 ? rest.substr(3) : rest;
    const size_t semi = text.find(';');
    if (semi == std::string::npos) return false;
    fileName = text.substr(0, semi);
    std::istringstream in(text.substr(semi + 1));
    uint64_t addr = 0;
    uint32_t len = 0;
    in >> std::hex >> addr;
    if (!in || in.get() != ';') return false;
    in >> std::hex >> len;
    if (in.fail()) return false;
    address = addr;
    length = len;
    return true;
}

inline std::string ToHex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

class ProducerProxy {
public:
#define RG_CONSUMER_POINTER(name) P##name name = nullptr;
    RG_CONSUMER_BINDING_ORDER(RG_CONSUMER_POINTER)
#undef RG_CONSUMER_POINTER

    ProducerProxy() = default;
    ~ProducerProxy() {
        Unload();
    }
    ProducerProxy(const ProducerProxy&) = delete;
    ProducerProxy& operator=(const ProducerProxy&) = delete;

    bool IsLoaded() const {
        return m_loaded.load(std::memory_order_acquire);
    }

    // Loads the first candidate that opens, binds every function and initialises the library.
    void Load(const char* fileName) {
        std::string lastError = "no candidate file";
        m_library.reset();
        for (const auto& path : ProducerCandidates(fileName)) {
            auto lib = std::make_unique<ProducerLibrary>();
            if (lib->Load(path)) {
                m_library = std::move(lib);
                break;
            }
            lastError = lib->LastError();
        }
        if (!m_library)
            throw RUNTIME_EXCEPTION("Failed to load the producer file %s: %s", fileName,
                                    lastError.c_str());
#define RG_CONSUMER_BIND(name)                                                                 \
    name = reinterpret_cast<P##name>(m_library->GetProcAddress(#name));                        \
    if (!name)                                                                                 \
        throw RUNTIME_EXCEPTION("Invalid GenTL producer that doesn't export the %s function.", \
                                #name);
        RG_CONSUMER_BINDING_ORDER(RG_CONSUMER_BIND)
#undef RG_CONSUMER_BIND
        const GC_ERROR rc = GCInitLib();
        if (rc != GC_ERR_SUCCESS)
            throw RUNTIME_EXCEPTION("Failed to initialize GenTL producer: %x",
                                    static_cast<unsigned>(rc));
        m_loaded.store(true, std::memory_order_release);
    }

    // Closes the library and unmaps the file; never throws.
    void Unload() noexcept {
        if (!IsLoaded()) return;
        m_loaded.store(false, std::memory_order_release);
        if (GCCloseLib) {
            const GC_ERROR rc = GCCloseLib();
            if (rc != GC_ERR_SUCCESS) std::fprintf(stderr, "Failed to call GCCloseLib():%d\n", rc);
        }
        m_library.reset();
    }

    // message + ": " + the producer's text of the calling thread's last error.
    GenICam::gcstring ComposeErrorMessage(const std::string& message) const {
        std::string text;
        GC_ERROR code = 0;
        const GC_ERROR rc =
            GCGetLastError
                ? QueryString([&](char* b, size_t* s) { return GCGetLastError(&code, b, s); },
                              kStringQuerySize, text)
                : GC_ERR_NOT_INITIALIZED;
        if (rc == GC_ERR_SUCCESS) return GenICam::gcstring(message + ": " + text);
        return GenICam::gcstring(message + " (Unknown reason).");
    }
    GenICam::gcstring ComposeErrorMessage(const char* message) const {
        return ComposeErrorMessage(std::string(message ? message : ""));
    }

    // The node-map description of a port, from its first URL; `zipped` tells whether the URL
    // names a ZIP archive.
    std::vector<char> GetXmlFromPort(PORT_HANDLE port, bool* zipped) const {
        uint32_t count = 0;
        if (GCGetNumPortURLs(port, &count) != GC_ERR_SUCCESS)
            throw RUNTIME_EXCEPTION("%s", ComposeErrorMessage("GCGetNumPortURLs failed").c_str());
        if (count == 0)
            throw RUNTIME_EXCEPTION(
                "%s", ComposeErrorMessage("Port doesn't provide any provide URL for an XML file.")
                          .c_str());
        std::string url;
        INFO_DATATYPE type = 0;
        if (QueryString(
                [&](char* b, size_t* s) {
                    return GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, b, s);
                },
                kUrlQuerySize, url) != GC_ERR_SUCCESS)
            throw RUNTIME_EXCEPTION(
                "%s", ComposeErrorMessage("Failed to retrieve information about the XML File URL")
                          .c_str());
        std::string scheme = url.substr(0, 6);
        for (char& c : scheme)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (scheme != "LOCAL:") throw RUNTIME_EXCEPTION("The URL %sis not supported.", url.c_str());
        std::string name;
        uint64_t address = 0, length = 0;
        if (!ParseLocalUrl(url.substr(6), name, address, length))
            throw RUNTIME_EXCEPTION("Failed to get length and or address from URL %s", url.c_str());
        if (length == 0 || length > kMaxXmlSize)
            throw RUNTIME_EXCEPTION("The XML file of URL %s is larger than %llu bytes or empty.",
                                    url.c_str(), static_cast<unsigned long long>(kMaxXmlSize));
        std::vector<char> xml(length + 1, '\0');
        size_t size = length;
        if (GCReadPort(port, address, xml.data(), &size) != GC_ERR_SUCCESS)
            throw RUNTIME_EXCEPTION("%s",
                                    ComposeErrorMessage("Reading from XML file failed").c_str());
        if (size > length) size = length;
        xml.resize(size + 1);
        xml[size] = '\0';
        if (zipped) *zipped = url.find(".zip") != std::string::npos;
        return xml;
    }

private:
    std::atomic<bool> m_loaded{false};
    std::unique_ptr<ProducerLibrary> m_library;
};

}  // namespace GenTLConsumerHelper
