/*
 * Carries a consumer's register and memory accesses to the camera and announces where its
 * description file lies. Open reads and parses the URL register, looks up the schema version and
 * sets m_description, which later decides how reads are treated. ReadPort passes what it read to
 * KeepDescriptionRead, and ReadDescription takes those bytes or reads the file itself. WritePort
 * tells m_carried, when set, of each write it sends. Instance calls from outside take the
 * recursive m_lock and hold it across the camera's answer, so accesses through one port run one
 * after another.
 */
#include "gev/CCameraDevicePortGEV.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gentl/info/CDefaultPortInfo.h"
#include "gentl/info/CDefaultUrlInfo.h"
#include "gentl/info/InfoQueries.h"
#include "gentl/core/CLastError.h"
#include "gentl/core/ErrorText.h"
#include "gentl/core/Trace.h"
#include "transport/base/BigEndian.h"
#include "gev/TransportError.h"
#include "engine/ZipXml.h"
#include "GenICam/GCException.h"

namespace rg::gev {

using namespace rg::gentl;

namespace {

// One number as "%x" reads it from `text` at `at`: blanks first, then an optional "+", an
// optional "0x" and at least one hexadecimal digit; `at` ends behind the digits. A number beyond
// 32 bits (which "%x" cannot hold) and a negative one (which it would wrap) are refused.
const char* ReadHex32(const std::string& text, size_t& at, uint32_t& value) {
    // The bounds test makes it safe to ask about positions past the end, as the look-ahead below
    // does. The cast is needed because isxdigit is undefined for a negative char.
    auto isHex = [&](size_t i) { return i < text.size() && std::isxdigit(uint8_t(text[i])); };
    while (at < text.size() && std::isspace(uint8_t(text[at])))
        ++at;
    if (at < text.size() && text[at] == '-') return "is negative";
    if (at < text.size() && text[at] == '+') ++at;
    // The prefix is skipped only when a digit follows it. "0x;" therefore reads as the number 0
    // and stops at the "x", and the caller then refuses it for the missing ';'.
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        isHex(at + 2))
        at += 2;
    if (!isHex(at)) return "is missing";
    uint64_t v = 0;
    for (; isHex(at); ++at) {
        const char c = text[at];
        v = v * 16 +
            static_cast<uint64_t>(std::isdigit(uint8_t(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
        // Tested after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // cannot overflow 64 bits. "100000000" is refused at its ninth digit, while leading zeros
        // do no harm.
        if (v > UINT32_MAX) return "does not fit in 32 bits";
    }
    value = static_cast<uint32_t>(v);
    return nullptr;
}

// A status not listed here counts as writable. Open uses the same answer to decide whether
// description bytes are worth keeping, so both uses change together.
bool DeniesWrite(uint32_t accessStatus) {
    switch (accessStatus) {
        case DEVICE_ACCESS_STATUS_UNKNOWN:
        case DEVICE_ACCESS_STATUS_READONLY:
        case DEVICE_ACCESS_STATUS_NOACCESS:
        case DEVICE_ACCESS_STATUS_BUSY:
        case DEVICE_ACCESS_STATUS_OPEN_READONLY:
            return true;
        default:
            return false;
    }
}

}  // namespace

// "Local:Cam.zip;8000;1A2B?SchemaVersion=1.1.0" gives ".zip", address 0x8000 and length 0x1A2B
// (6699 bytes). `parsed` is written only once every part has passed, so a refusal leaves it as it
// was.
GC_ERROR CCameraDevicePortGEV::ParseCameraUrl(const std::string& urlIn, CameraUrl& parsed,
                                              std::string* why) {
    auto refuse = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return GC_ERR_IO;
    };
    // The query goes first: the dots of its version number would otherwise be found by the search
    // for the last dot below.
    const std::string url = urlIn.substr(0, urlIn.find('?'));
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon < 5 || strncasecmp(url.c_str(), "local", 5) != 0) {
        return refuse("its scheme is not \"local\"");
    }
    const std::string rest = url.substr(colon + 1);
    // The last dot counts, so a name such as "Cam.v2.xml" still yields ".xml".
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos) return refuse("it names no file extension");
    const std::string remainder = rest.substr(dot);
    const size_t semicolon = remainder.find(';');
    if (semicolon == std::string::npos) return refuse("no ';' follows the file's extension");
    const std::string numbers = remainder.substr(semicolon + 1);
    size_t at = 0;
    uint32_t address = 0, length = 0;
    if (const char* wrong = ReadHex32(numbers, at, address))
        return refuse(std::string("its hexadecimal address ") + wrong);
    if (at >= numbers.size() || numbers[at] != ';') return refuse("no ';' follows the address");
    ++at;
    if (const char* wrong = ReadHex32(numbers, at, length))
        return refuse(std::string("its hexadecimal length ") + wrong);
    // The extension becomes part of the file name announced to consumers, who tell a zipped
    // description by it: only the two kinds of description pass, in one spelling.
    std::string extension = remainder.substr(0, semicolon);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".xml" && extension != ".zip")
        return refuse("its file extension \"" + remainder.substr(0, semicolon) +
                      "\" is neither .xml nor .zip");
    parsed.extension = extension;
    parsed.address = address;
    parsed.length = length;
    return GC_ERR_SUCCESS;
}

// The channel is kept as a plain pointer that the port never releases, so it must outlive the
// port's use of it. It may be null: the port then opens, but reaches no camera.
CCameraDevicePortGEV::CCameraDevicePortGEV(Lx::ControlChannel* controlChannel,
                                           IEnumerationInfoPtr deviceInfo, uint32_t accessStatus)
    : m_controlChannel(controlChannel),
      m_deviceInfo(std::move(deviceInfo)),
      m_accessStatus(accessStatus) {}

// The byte order announced does not depend on m_legacy: in the legacy mechanism, too, ReadPort
// stores a register's value most significant byte first.
void CCameraDevicePortGEV::CreatePortInfo() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_portInfo = std::make_shared<CDefaultPortInfo>(
        CDefaultPortInfo::kBigEndian, kGevCameraPortId, "Device", "Device",
        QueryInfoString(m_deviceInfo, DEVICE_INFO_VENDOR, false),
        QueryInfoString(m_deviceInfo, DEVICE_INFO_MODEL, false), kGevIdentity.version,
        kGevIdentity.tlType, kGevIdentity.displayName);
}

GC_ERROR CCameraDevicePortGEV::Open() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    CDefaultPort<IPort>::Open();
    if (m_controlChannel == nullptr) {
        m_open = true;
        return GC_ERR_SUCCESS;
    }
    // The extra zero byte ends the string even when the URL fills all 512 bytes of the register
    // field.
    char url[kFirstUrlSize + 1] = {};
    if (m_controlChannel->ReadMem(static_cast<uint32_t>(kRegFirstUrl), url, kFirstUrlSize) !=
        LX_OK) {
        throw std::runtime_error("Failed to read URL1");
    }
    CameraUrl parsed;
    std::string why;
    if (ParseCameraUrl(url, parsed, &why) != GC_ERR_SUCCESS) {
        const std::string text = std::string("The camera's description URL \"") + url +
                                 "\" cannot be used: " + why + ".";
        RG_TRACE(kTraceDevice, 2, "%s", text.c_str());
        // Returned as it is stored: the consumer reads the same code from both.
        StoreLastError(GC_ERR_IO, text.c_str());
        return GC_ERR_IO;
    }
    const std::string fileName = "DeviceGEV" + parsed.extension;
    // A version that cannot be found does not fail the opening; a fallback is announced instead.
    const SchemaVersion schema = ReadDeclaredSchema(parsed);
    m_urls.Append(MakeUrlInfo(std::make_unique<CDefaultUrlInfo>(
        fileName.c_str(), parsed.address, parsed.length, static_cast<int32_t>(schema.major),
        static_cast<int32_t>(schema.minor), 1, 0, 0, true, nullptr,
        static_cast<int32_t>(schema.subMinor))));
    // Must be set before the next step, since DescriptionWithinBounds judges m_description and not
    // the local `parsed`.
    m_description = parsed;
    // A port that writes nothing carries no commands: nobody asks it for the description.
    m_keeping = DescriptionWithinBounds() && !DeniesWrite(m_accessStatus);
    m_kept.clear();
    m_open = true;
    return GC_ERR_SUCCESS;
}

// A zipped file has to be read whole before it can be unpacked and scanned. A plain one is scanned
// again after each further piece until the scan finds a version, finds that there is none, or a
// bound is reached.
SchemaVersion CCameraDevicePortGEV::ReadDeclaredSchema(const CameraUrl& url) {
    SchemaVersion version;
    auto fallBack = [&](const char* why) {
        RG_TRACE(kTraceDevice, 3,
                 "The schema version of the camera's description is not known (%s): "
                 "%u.%u.%u is announced.",
                 why, version.major, version.minor, version.subMinor);
        return version;
    };
    // The camera's memory is read in whole words, from the file's first one.
    const uint64_t first = url.address & ~uint64_t{3};
    const uint64_t fileEnd = uint64_t{url.address} + url.length;
    // For a file at 0x1002 of 5 bytes, first is 0x1000, fileEnd 0x1007 and wordsEnd 0x1008. The
    // cap keeps the reads below inside the 32-bit space even when the URL's length runs past it.
    const uint64_t wordsEnd = std::min((fileEnd + 3) & ~uint64_t{3}, kAddressSpaceEnd);
    std::string words;
    // Grows the buffer up to `end` and reads only the added part, so earlier pieces are not
    // fetched twice.
    auto readTo = [&](uint64_t end) {
        const size_t had = words.size();
        words.resize(end - first);
        return m_controlChannel->ReadMem(static_cast<uint32_t>(first + had), words.data() + had,
                                         static_cast<uint32_t>(words.size() - had)) == LX_OK;
    };
    // Cuts off the padding that whole words bring in before and behind the file. The view points
    // into `words`, so it must be taken anew after each readTo, which may move the buffer.
    auto fileBytes = [&] {
        const uint64_t end = std::min(first + words.size(), fileEnd);
        return std::string_view(words).substr(url.address - first, end - url.address);
    };
    if (url.length == 0) return fallBack("the file is empty");
    if (url.extension == ".zip") {
        if (url.length > kMaxZippedDescription) return fallBack("the zipped file is too large");
        if (!readTo(wordsEnd)) return fallBack("the file cannot be read");
        const std::string_view zipped = fileBytes();
        std::string xml;
        try {
            xml = GenApi::Engine::ExtractXmlFromZip(zipped.data(), zipped.size());
        } catch (const GenICam::GenericException& e) {
            RG_TRACE(kTraceDevice, 2, "%s", e.GetDescription());
            return fallBack("the zipped file cannot be used");
        }
        return ScanSchemaVersion(xml, version) == SchemaScan::kFound
                   ? version
                   : fallBack("its root declares none");
    }
    // The root's start tag lies near the file's start: read as far as it reaches.
    for (;;) {
        if (!readTo(std::min(first + words.size() + kDescriptionChunk, wordsEnd)))
            return fallBack("the file cannot be read");
        // A separate variable, so that a scan of an incomplete start tag cannot alter the version
        // that fallBack announces.
        SchemaVersion found;
        const SchemaScan scan = ScanSchemaVersion(fileBytes(), found);
        if (scan == SchemaScan::kFound) return found;
        if (scan == SchemaScan::kAbsent) return fallBack("its root declares none");
        // With pieces of 512 bytes the 64 KiB bound ends the search after at most 128 reads.
        if (first + words.size() >= wordsEnd || words.size() >= kMaxDescriptionHead)
            return fallBack("its root element does not end");
    }
}

// The rounded-up end is what must fit, because ReadDescription reads whole words and casts to 32
// bits. At address 0xFFFFFFFC a length of 4 passes and a length of 5 does not.
bool CCameraDevicePortGEV::DescriptionWithinBounds() const {
    const CameraUrl& url = m_description;
    return url.length > 0 &&
           url.length <= (url.extension == ".zip" ? kMaxZippedDescription : kMaxDescription) &&
           ((uint64_t{url.address} + url.length + 3) & ~uint64_t{3}) <= kAddressSpaceEnd;
}

// For a file at 0x8000 of 1000 bytes, reads of 512 at 0x8000 and at 0x8200 fill m_kept: the second
// adds only its first 488 bytes, as the rest lies behind the file. A read that begins before the
// file is not kept, even if it runs into it.
void CCameraDevicePortGEV::KeepDescriptionRead(uint64_t address, const void* data, size_t size) {
    const uint64_t start = m_description.address, end = start + m_description.length;
    if (!m_keeping || address < start || address >= end) return;
    if (address == start) {
        m_kept.clear();
        m_kept.reserve(m_description.length);
    }
    // A gap or a repeated piece is ignored without losing what is already there. If the sequence
    // never completes, m_kept stays short and ReadDescription sees that by its size.
    if (address != start + m_kept.size()) return;
    m_kept.append(static_cast<const char*>(data), std::min<uint64_t>(size, end - address));
}

std::string CCameraDevicePortGEV::ReadDescription() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::string file;
    // Taken and switched off before any check, so the early returns below also end the keeping. A
    // second call finds nothing kept and reads the camera.
    file.swap(m_kept);
    m_keeping = false;
    const CameraUrl& url = m_description;
    if (!m_open || m_controlChannel == nullptr || !DescriptionWithinBounds()) return {};
    // Equal sizes prove completeness, because KeepDescriptionRead appends only in order from the
    // start and never past the end.
    if (file.size() != url.length) {
        // The camera's memory is read in whole words.
        const uint64_t first = url.address & ~uint64_t{3};
        const uint64_t end = (uint64_t{url.address} + url.length + 3) & ~uint64_t{3};
        std::string words(end - first, '\0');
        if (m_controlChannel->ReadMem(static_cast<uint32_t>(first), words.data(),
                                      static_cast<uint32_t>(words.size())) != LX_OK) {
            RG_TRACE(kTraceDevice, 3, "%s", "The camera's description could not be read.");
            return {};
        }
        file = words.substr(url.address - first, url.length);
    }
    if (url.extension != ".zip") return file;
    try {
        return GenApi::Engine::ExtractXmlFromZip(file.data(), file.size());
    } catch (const GenICam::GenericException& e) {
        RG_TRACE(kTraceDevice, 3, "%s", e.GetDescription());
        return {};
    }
}

void CCameraDevicePortGEV::SetEndianessMechanism(uint8_t mechanism) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_legacy = mechanism == 0;
    RG_TRACE(kTraceDevice, 4, "Setting Endianess mechanism to %s.",
             m_legacy ? "legacy" : "standard");
}

bool CCameraDevicePortGEV::IsLegacyMechanism() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_legacy;
}

GC_ERROR CCameraDevicePortGEV::CheckAccess(uint64_t address, const size_t* piSize) {
    if (piSize == nullptr || *piSize == 0 || *piSize % 4 != 0) return GC_ERR_INVALID_PARAMETER;
    // Written as a subtraction because address + size could wrap in 64 bits; the first test keeps
    // the subtraction from going below zero. Eight bytes at 0xFFFFFFF8 pass, at 0xFFFFFFFC they do
    // not.
    if (*piSize > kAddressSpaceEnd || address > kAddressSpaceEnd - *piSize) {
        return GC_ERR_INVALID_ADDRESS;
    }
    return GC_ERR_SUCCESS;
}

// In a file at 0x8000 of 1001 bytes, a read of 489 bytes at 0x8200 ends exactly at the file's end
// and qualifies; 488 or 490 bytes would not. With no description the range is empty and nothing
// matches.
bool CCameraDevicePortGEV::ReadsDescriptionTail(uint64_t address, size_t size) const {
    const uint64_t end = uint64_t{m_description.address} + m_description.length;
    return size > 0 && address >= m_description.address && address < end && size == end - address;
}

GC_ERROR CCameraDevicePortGEV::ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return GC_ERR_NOT_INITIALIZED;
    if (m_accessStatus == DEVICE_ACCESS_STATUS_NOACCESS) return GC_ERR_ACCESS_DENIED;
    if (m_controlChannel == nullptr) return GC_ERR_NOT_INITIALIZED;
    // Must come before CheckAccess, which would refuse a size of one byte.
    if (iAddress == kPortFlagAddress) {
        if (pBuffer == nullptr || piSize == nullptr || *piSize != 1) {
            return GC_ERR_INVALID_PARAMETER;
        }
        *static_cast<uint8_t*>(pBuffer) = static_cast<uint8_t>(m_portFlag & 0xFF);
        return GC_ERR_SUCCESS;
    }
    if (piSize != nullptr && *piSize % 4 != 0 && ReadsDescriptionTail(iAddress, *piSize)) {
        if (pBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
        // Whole words on the wire, the file's own bytes to the caller.
        const uint64_t first = iAddress & ~uint64_t{3};
        // The 489 bytes at 0x8200 become a read of 492 bytes, of which the caller gets the first
        // 489.
        const uint64_t end = (iAddress + *piSize + 3) & ~uint64_t{3};
        if (end > kAddressSpaceEnd) return GC_ERR_INVALID_ADDRESS;
        std::vector<uint8_t> words(end - first);
        const LxStatus status = m_controlChannel->ReadMem(
            static_cast<uint32_t>(first), words.data(), static_cast<uint32_t>(words.size()));
        if (status != LX_OK) {
            RG_TRACE(kTraceStream, 2, "%s", TransportErrorText(status).c_str());
            return GC_ERR_IO;
        }
        std::memcpy(pBuffer, words.data() + (iAddress - first), *piSize);
        KeepDescriptionRead(iAddress, pBuffer, *piSize);
        return GC_ERR_SUCCESS;
    }
    if (const GC_ERROR refused = CheckAccess(iAddress, piSize); refused != GC_ERR_SUCCESS) {
        return refused;
    }
    if (pBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
    const auto address = static_cast<uint32_t>(iAddress);
    LxStatus status;
    // ReadReg delivers a number, so it is laid out as the bytes a memory read would give:
    // 0x12345678 becomes 12 34 56 78. Other sizes go as memory even in the legacy mechanism.
    if (m_legacy && *piSize == 4) {
        uint32_t value = 0;
        status = m_controlChannel->ReadReg(&address, &value, 1);
        if (status == LX_OK) BigEndian::Store32(static_cast<uint8_t*>(pBuffer), value);
    } else {
        status = m_controlChannel->ReadMem(address, pBuffer, static_cast<uint32_t>(*piSize));
    }
    if (status != LX_OK) {
        RG_TRACE(kTraceStream, 2, "%s", TransportErrorText(status).c_str());
        return GC_ERR_IO;
    }
    // Reached only after a successful read, so bytes of a failed one never enter m_kept.
    KeepDescriptionRead(iAddress, pBuffer, *piSize);
    return GC_ERR_SUCCESS;
}

void CCameraDevicePortGEV::SetCarriedCommands(std::shared_ptr<CarriedCommands> carried) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_carried = std::move(carried);
}

GC_ERROR CCameraDevicePortGEV::WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return GC_ERR_NOT_INITIALIZED;
    if (DeniesWrite(m_accessStatus)) return GC_ERR_ACCESS_DENIED;
    if (m_controlChannel == nullptr) return GC_ERR_NOT_INITIALIZED;
    if (const GC_ERROR refused = CheckAccess(iAddress, piSize); refused != GC_ERR_SUCCESS) {
        return refused;
    }
    if (pBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
    const auto* data = static_cast<const uint8_t*>(pBuffer);
    const uint64_t end = iAddress + *piSize;
    const uint64_t beat = kRegHeartbeatTimeout;
    // True when the write touches any byte of 0x0938 to 0x093B. Eight bytes at 0x0934 cover the
    // register whole, with its value at offset 4; four bytes at 0x093A cover half of it and are
    // refused.
    if (iAddress < beat + 4 && end > beat) {
        // The timer must learn every new time-out: a register written behind its back would be
        // overwritten at the next tick. Half a register cannot be applied.
        if (iAddress > beat || end < beat + 4) return GC_ERR_INVALID_PARAMETER;
        const uint32_t timeout = BigEndian::Load32(data + (beat - iAddress));
        // When the setter fails, the caller's block is not sent. When it succeeds, the whole block
        // still goes out below, with the same time-out in it.
        if (LxFailed(m_controlChannel->SetHeartbeatTimeout(timeout))) return GC_ERR_IO;
    }
    const auto address = static_cast<uint32_t>(iAddress);
    // Called only once every check has passed, so refused writes are not noted. No return lies
    // between this call and AfterWrite, which also reports a write that failed.
    if (m_carried) m_carried->BeforeWrite(iAddress, data, *piSize);
    LxStatus status;
    if (m_legacy && *piSize == 4) {
        const uint32_t value = BigEndian::Load32(data);
        status = m_controlChannel->WriteReg(&address, &value, 1);
    } else {
        status = m_controlChannel->WriteMem(address, data, static_cast<uint32_t>(*piSize));
    }
    if (m_carried) m_carried->AfterWrite(iAddress, data, *piSize, status == LX_OK);
    return status == LX_OK ? GC_ERR_SUCCESS : GC_ERR_IO;
}

}  // namespace rg::gev
