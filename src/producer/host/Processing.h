#pragma once
// Turns each frame of the camera into the consumer's two-part buffer: a Coord3D_ABC32f point
// cloud (three little-endian floats per pixel, see PointConversion.h) followed by the frame's
// Mono16 intensity half, unchanged. The lens and the image size are read from the camera at
// every acquisition start; a value that cannot be read keeps the one in force, and a value that
// cannot be used is replaced by the default, so a frame is never converted with a broken lens
// or sized from an unchecked number.
//
// One object per host data stream. Attach and Init run on the thread that opens and starts the
// stream while the grab thread is not running; Process runs on the grab thread and only reads.

#include <atomic>
#include <cstdint>

#include "host/CameraIntrinsics.h"
#include "transport/gvcp/ControlChannel.h"
#include "gentl/modules/CDefaultStreamBuffer.h"
#include "GenTL.h"
#include "host/PointConversion.h"
#include "host/RawFrame.h"
#include "host/RayTables.h"

namespace rg::host {

class Processing : public Lx::ControlChannel::SurpriseRemovalCallback {
public:
    // Camera registers of the lens and the image size; all 4 bytes, little-endian. Init takes
    // them from the camera's register table; tests check the two agree.
    static constexpr uint32_t kSensorWidthReg = 0x01100000;
    static constexpr uint32_t kSensorHeightReg = 0x01100004;
    static constexpr uint32_t kCenterXReg = 0x01100008;
    static constexpr uint32_t kCenterYReg = 0x0110000C;
    static constexpr uint32_t kFxReg = 0x01100010;
    static constexpr uint32_t kFyReg = 0x01100014;

    static constexpr uint64_t kPixelFormatMono16 = 0x01100007;
    static constexpr uint64_t kPixelFormatCoord3D_ABC32f = 0x026000C0;
    static constexpr uint64_t kBytesPerPoint = 12;
    static constexpr uint64_t kBytesPerIntensity = 2;

    Processing();
    ~Processing();
    Processing(const Processing&) = delete;
    Processing& operator=(const Processing&) = delete;

    // Uses the channel for Init and subscribes to its loss notice; a channel attached before is
    // left first. The channel must outlive the attachment (Detach or destruction).
    void Attach(Lx::ControlChannel* channel);
    // Removes the subscription; waits for a notice running on another thread.
    void Detach();

    // Reads the lens and the image size from the attached camera and rebuilds the ray tables.
    // Failures are traced; what was in force stays.
    void Init();

    // Fills `out` from `frame`. GC_ERR_SUCCESS when it was filled; otherwise nothing of `out`
    // was touched: GC_ERR_BUFFER_TOO_SMALL when `out` cannot hold width x height x 14 bytes,
    // GC_ERR_INVALID_BUFFER for a frame that does not fit the image size read at Init (other
    // dimensions, incomplete, not Mono16, or fewer bytes than its two halves), and
    // GC_ERR_NOT_INITIALIZED when the tables could not be built.
    [[nodiscard]] GC_ERROR Process(const RawFrame& frame, gentl::CDefaultStreamBuffer& out) const;

    // The bytes a consumer buffer needs for the current image size.
    [[nodiscard]] uint64_t PayloadSize() const;
    // The bytes a consumer buffer needs for the image size the camera has now, into `size`: its
    // width and height read in one transaction (nothing else is read or changed); the current
    // image size's when they cannot be used (as Init keeps it), or when no camera is attached.
    // The read's failure, or LX_E_DISCONNECTED once the camera was reported lost, when the
    // camera cannot say: the size in force may not be the camera's any more. `size` is set
    // only with LX_OK.
    [[nodiscard]] LxStatus CameraPayloadSize(uint64_t* size) const;
    [[nodiscard]] const CameraIntrinsics& Intrinsics() const { return m_intrinsics; }
    [[nodiscard]] const RayTables& Tables() const { return m_tables; }

    // Tests and the benchmark compare the paths; production uses the best one.
    void SetConversionPath(ConversionPath path) { m_path = path; }

    void OnSurpriseRemoval() override;
    // The attached camera was reported lost: nothing more is asked of it than needed.
    [[nodiscard]] bool DeviceLost() const { return m_lost.load(); }

private:
    void BuildTables();

    Lx::ControlChannel* m_channel = nullptr;
    bool m_subscribed = false;
    std::atomic<bool> m_lost{false};
    CameraIntrinsics m_intrinsics;
    RayTables m_tables;
    ConversionPath m_path;
};

}  // namespace rg::host
