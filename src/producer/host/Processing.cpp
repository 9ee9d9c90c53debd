/*
 * Turns a raw frame, range rows above intensity rows, into a point cloud followed by the intensity
 * half in a consumer's buffer. Attach supplies the register channel, Init reads lens and image
 * size through it and rebuilds the ray tables, and Process checks each frame against that size
 * before it writes. Process depends on intrinsics and tables of the same size, so both are
 * replaced together. No lock guards them, so Init must not overlap Process; the loss flag set by
 * the removal callback is atomic.
 */
#include "host/Processing.h"

#include <bit>
#include <cstring>
#include <new>

#include "gentl/core/Trace.h"
#include "registerlayer/Registers.h"

namespace rg::host {

using gentl::CDefaultStreamBuffer;
using gentl::kTraceDevice;
using gentl::kTraceStream;

namespace {

// Each byte is widened before its shift, so the top byte cannot reach a sign bit and the result is
// the same on any host. Bytes 80 02 00 00 (hex) give 0x280, which is 640.
uint32_t LittleEndian32(const uint8_t* b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The 64-bit parameters widen 32-bit sizes before the product. 640 x 480 gives 307200 pixels of 14
// bytes, 4300800 in all.
uint64_t PayloadSizeOf(uint64_t width, uint64_t height) {
    return width * height * (Processing::kBytesPerPoint + Processing::kBytesPerIntensity);
}

}  // namespace

// Building from the default intrinsics here keeps tables and size in step even before the first
// Init.
Processing::Processing() : m_path(BestConversionPath()) {
    BuildTables();
}

Processing::~Processing() {
    Detach();
}

void Processing::Attach(Lx::ControlChannel* channel) {
    // Attaching the same channel again changes nothing: the subscription stays and a loss already
    // reported is not cleared.
    if (channel == m_channel) {
        return;
    }
    Detach();
    m_channel = channel;
    // Cleared before subscribing, so that a notice arriving right after the subscription is not
    // overwritten.
    m_lost = false;
    if (m_channel == nullptr) {
        return;
    }
    const LxStatus status = m_channel->AddSurpriseRemovalCallback(this);
    m_subscribed = !LxFailed(status);
    if (!m_subscribed) {
        RG_TRACE(kTraceDevice, 2, "Processing: no removal notice from the control channel: %08x",
                 LxValue(status));
    }
}

void Processing::Detach() {
    if (m_channel != nullptr && m_subscribed) {
        const LxStatus status = m_channel->RemoveSurpriseRemovalCallback(this);
        if (LxFailed(status)) {
            RG_TRACE(kTraceDevice, 2, "Processing: removal notice not unsubscribed: %08x",
                     LxValue(status));
        }
    }
    m_subscribed = false;
    m_channel = nullptr;
}

void Processing::OnSurpriseRemoval() {
    m_lost = true;
    RG_TRACE(kTraceDevice, 4, "Device removed");
}

void Processing::Init() {
    // Reads land in a copy that starts with the values in force, so a register that fails to read
    // keeps its old value.
    CameraIntrinsics read = m_intrinsics;
    if (m_channel != nullptr) {
        struct Source {
            const char* name;
            uint32_t address;
            void* field;
        };
        // The camera's register table is the address book; it serves only this lookup.
        const Producer::Registers table;
        auto at = [](const auto& reg) { return static_cast<uint32_t>(reg->address()); };
        const Source sources[] = {
            {"CenterX_Reg", at(table.CenterX_Reg()), &read.cx},
            {"CenterY_Reg", at(table.CenterY_Reg()), &read.cy},
            {"fx_Reg", at(table.fx_Reg()), &read.fx},
            {"fy_Reg", at(table.fy_Reg()), &read.fy},
            {"SensorWidth_Reg", at(table.SensorWidth_Reg()), &read.width},
            {"SensorHeight_Reg", at(table.SensorHeight_Reg()), &read.height},
        };
        static_assert(sizeof(float) == 4 && sizeof read.width == 4 && sizeof read.height == 4);
        for (const Source& s : sources) {
            uint8_t bytes[4] = {};
            const LxStatus status = m_channel->ReadMem(s.address, bytes, sizeof bytes);
            if (status != LX_OK) {
                RG_TRACE(kTraceDevice, 2, "Failed to read %s: %08x", s.name, LxValue(status));
                continue;
            }
            const uint32_t value = LittleEndian32(bytes);
            // Copies the bit pattern without numeric conversion, so one loop serves float and
            // integer fields: 0x3F800000 becomes 1.0f in a float field.
            std::memcpy(s.field, &value, sizeof value);
        }
    }
    // Kept for the trace, since the next call may overwrite the rejected lens values.
    const CameraIntrinsics fromCamera = read;
    if (read.RestoreUnusableLens()) {
        RG_TRACE(kTraceDevice, 2,
                 "Processing: lens values from the camera not usable (cx %g, cy %g, fx %g, fy %g);"
                 " the defaults stand in for them",
                 static_cast<double>(fromCamera.cx), static_cast<double>(fromCamera.cy),
                 static_cast<double>(fromCamera.fx), static_cast<double>(fromCamera.fy));
    }
    if (!read.SizeUsable()) {
        RG_TRACE(kTraceDevice, 2,
                 "Processing: image size from the camera not usable: %u x %u; %u x %u stays",
                 read.width, read.height, m_intrinsics.width, m_intrinsics.height);
        // Both dimensions go back together, so a usable width is never paired with the height of
        // another size.
        read.width = m_intrinsics.width;
        read.height = m_intrinsics.height;
    }
    m_intrinsics = read;
    BuildTables();
}

// Running out of memory is not passed on: the tables stay empty while the intrinsics keep their
// size, and Process detects that mismatch and refuses frames.
void Processing::BuildTables() {
    try {
        m_tables.Build(m_intrinsics);
    } catch (const std::bad_alloc&) {
        m_tables.Clear();
        RG_TRACE(kTraceDevice, 2, "Processing: no memory for the ray tables of %u x %u",
                 m_intrinsics.width, m_intrinsics.height);
    }
}

uint64_t Processing::PayloadSize() const {
    return PayloadSizeOf(m_intrinsics.width, m_intrinsics.height);
}

// Leaves the intrinsics alone, so Process keeps checking frames against the size from the last
// Init even when the camera now reports another.
LxStatus Processing::CameraPayloadSize(uint64_t* size) const {
    if (m_channel == nullptr) {
        *size = PayloadSize();
        return LX_OK;
    }
    if (m_lost) return LX_E_DISCONNECTED;
    static_assert(kSensorHeightReg == kSensorWidthReg + 4, "width and height are read at once");
    uint8_t bytes[8] = {};
    const LxStatus status = m_channel->ReadMem(kSensorWidthReg, bytes, sizeof bytes);
    if (status != LX_OK) {
        RG_TRACE(kTraceDevice, 2, "Failed to read the image size: %08x", LxValue(status));
        return status;
    }
    CameraIntrinsics read;
    read.width = LittleEndian32(bytes);
    read.height = LittleEndian32(bytes + 4);
    if (!read.SizeUsable()) {
        RG_TRACE(kTraceDevice, 2, "Processing: image size from the camera not usable: %u x %u",
                 read.width, read.height);
        *size = PayloadSize();
        return LX_OK;
    }
    *size = PayloadSizeOf(read.width, read.height);
    return LX_OK;
}

GC_ERROR Processing::Process(const RawFrame& frame, CDefaultStreamBuffer& out) const {
    const uint64_t w = frame.width;
    // The frame stacks two halves of equal height: 960 rows mean 480 of range and 480 of
    // intensity.
    const uint64_t h = frame.height >> 1;
    const uint64_t width = m_intrinsics.width;
    const uint64_t height = m_intrinsics.height;
    // Must come before the products below: equality with the size in force is what bounds the
    // frame's own numbers.
    if (w != width || h != height) {
        RG_TRACE(kTraceStream, 2,
                 "Processing: grabbed buffer: wrong image dimension. Expected %llu x %llu, got "
                 "%llu x %llu",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                 static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
        return GC_ERR_INVALID_BUFFER;
    }
    if (frame.incomplete) {
        RG_TRACE(kTraceStream, 2, "Processing: Cannot process incompletely grabbed buffer!");
        return GC_ERR_INVALID_BUFFER;
    }
    if (frame.pixelFormat != kPixelFormatMono16) {
        RG_TRACE(kTraceStream, 2, "Processing: grabbed buffer: pixel format %08llx is not Mono16",
                 static_cast<unsigned long long>(frame.pixelFormat));
        return GC_ERR_INVALID_BUFFER;
    }
    // Sizes below are bounded by CameraIntrinsics::kMaxPixels: no product can overflow.
    const uint64_t pixels = w * h;
    const uint64_t halfBytes = pixels * kBytesPerIntensity;
    // Bytes beyond the two halves are accepted and ignored. 640 x 480 needs 2 x 614400 = 1228800.
    if (frame.data.data() == nullptr || frame.data.size() < 2 * halfBytes) {
        RG_TRACE(kTraceStream, 2,
                 "Processing: grabbed buffer: %zu bytes, %llu needed for %llu x %llu Mono16",
                 frame.data.size(), static_cast<unsigned long long>(2 * halfBytes),
                 static_cast<unsigned long long>(w), static_cast<unsigned long long>(2 * h));
        return GC_ERR_INVALID_BUFFER;
    }
    const uint64_t pointBytes = pixels * kBytesPerPoint;
    const uint64_t total = pointBytes + halfBytes;
    if (out.GetBase() == nullptr || out.GetSize() < total) {
        RG_TRACE(kTraceStream, 2, "Insufficient output buffer size.");
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    // Catches a failed table build, which leaves both table dimensions 0.
    if (m_tables.Width() != width || m_tables.Height() != height) {
        RG_TRACE(kTraceStream, 2, "Processing: no ray tables for %llu x %llu",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
        return GC_ERR_NOT_INITIALIZED;
    }

    // Writing starts only here, after the last check, which is why an error leaves the output
    // untouched.
    auto* base = static_cast<uint8_t*>(out.GetBase());
    ConvertRangeToPoints(m_path, m_tables, frame.data.data(), base);
    // The count serves twice: it is the length of the intensity half and its offset behind the
    // range half.
    std::memcpy(base + pointBytes, frame.data.data() + halfBytes, halfBytes);

    CDefaultStreamBuffer::Description& d = out.Desc();
    d.sizeFilled = total;
    d.dataSize = total;
    d.timestamp = frame.timestamp;
    d.frameId = frame.frameId;
    d.newData = true;
    d.incomplete = false;
    d.imagePresent = false;
    d.payloadType = PAYLOAD_TYPE_MULTI_PART;
    d.pixelEndianness = PIXELENDIANNESS_LITTLE;
    d.containsChunkData = false;
    // Drops part entries left from an earlier fill before the two new ones are set.
    d.parts = {};
    // Both parts point into the output buffer itself and carry the half height, not the frame's.
    d.parts[0] = {base, pointBytes, PART_DATATYPE_3D_IMAGE, 0, kPixelFormatCoord3D_ABC32f, w, h, 0,
                  0,    0};
    d.parts[1] = {
        base + pointBytes, halfBytes, PART_DATATYPE_2D_IMAGE, 0, kPixelFormatMono16, w, h, 0, 0, 0};
    d.numParts = 2;
    return GC_ERR_SUCCESS;
}

}  // namespace rg::host
