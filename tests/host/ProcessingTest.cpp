// Processing: the lens and size read from the camera (through an in-process control channel
// holding the camera's register bytes), the checks on every frame and consumer buffer, the
// two-part result, and the removal subscription.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "gentl/modules/CDefaultStreamBuffer.h"
#include "FakeControlChannel.h"
#include "host/PointConversion.h"
#include "host/Processing.h"
#include "LensOf.h"
#include "registerlayer/Registers.h"

using namespace rg::host;
using hosttest::FakeControlChannel;
using hosttest::LensOf;
using rg::gentl::CDefaultStreamBuffer;

namespace {

// Puts a whole lens and size into the fake's register bytes, floats through SetFloat and the two
// sizes as plain integers. It leaves `failing` alone, so a test can change the camera's values and
// choose which reads fail independently, in either order.
void SetCamera(FakeControlChannel& c, float cx, float cy, float fx, float fy, uint32_t w,
               uint32_t h) {
    c.SetFloat(Processing::kCenterXReg, cx);
    c.SetFloat(Processing::kCenterYReg, cy);
    c.SetFloat(Processing::kFxReg, fx);
    c.SetFloat(Processing::kFyReg, fy);
    c.registers[Processing::kSensorWidthReg] = w;
    c.registers[Processing::kSensorHeightReg] = h;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One start of a camera. `failing` holds the addresses of registers whose reads fail; their values
// are still set, and differ from what is expected, so a value taken despite the failure shows.
// `expected` is what must be in force after Init.
struct InitCase {
    const char* name;
    float cx, cy, fx, fy;
    uint32_t width, height;
    std::set<uint32_t> failing;
    CameraIntrinsics expected;
};

// Values that cannot be used give way to those of a fresh Processing: centre 320, 240, focal
// lengths 610, size 640 x 480. Lens values are judged singly: the subnormal fx of 1e-40 becomes
// 610 while the fy of 5 beside it stays. A size is judged by its product too: 0x10000 x 0x10001 is
// 2^32 + 65536, which 32-bit arithmetic would see as a harmless 65536 pixels. A negative focal
// length passes unchanged.
TEST(Processing, InitTakesWhatTheCameraGivesAndMendsWhatCannotBeUsed) {
    const InitCase cases[] = {
        {"camera values",
         161.5f,
         118.0f,
         300.0f,
         302.5f,
         320,
         240,
         {},
         LensOf(161.5f, 118.0f, 300.0f, 302.5f, 320, 240)},
        {"no register answers",
         1,
         2,
         3,
         4,
         16,
         16,
         {Processing::kCenterXReg, Processing::kCenterYReg, Processing::kFxReg, Processing::kFyReg,
          Processing::kSensorWidthReg, Processing::kSensorHeightReg},
         LensOf(320, 240, 610, 610, 640, 480)},
        {"one failing read keeps that value",
         100,
         50,
         400,
         401,
         800,
         600,
         {Processing::kFyReg, Processing::kSensorWidthReg},
         LensOf(100, 50, 400, 610, 640, 600)},
        {"lens not finite",
         kNaN,
         kInf,
         -kInf,
         kNaN,
         640,
         480,
         {},
         LensOf(320, 240, 610, 610, 640, 480)},
        {"focal lengths zero",
         10,
         20,
         0.0f,
         -0.0f,
         640,
         480,
         {},
         LensOf(10, 20, 610, 610, 640, 480)},
        {"subnormal focal length",
         10,
         20,
         1e-40f,
         5,
         640,
         480,
         {},
         LensOf(10, 20, 610, 5, 640, 480)},
        {"negative focal lengths are a lens",
         10,
         20,
         -600,
         -601,
         640,
         480,
         {},
         LensOf(10, 20, -600, -601, 640, 480)},
        {"zero width", 320, 240, 610, 610, 0, 480, {}, LensOf(320, 240, 610, 610, 640, 480)},
        {"zero height", 320, 240, 610, 610, 640, 0, {}, LensOf(320, 240, 610, 610, 640, 480)},
        {"product beyond 32 bits",
         320,
         240,
         610,
         610,
         0xFFFFFFFFu,
         0xFFFFFFFFu,
         {},
         LensOf(320, 240, 610, 610, 640, 480)},
        {"product wraps to a small 32-bit value",
         320,
         240,
         610,
         610,
         0x10000u,
         0x10001u,
         {},
         LensOf(320, 240, 610, 610, 640, 480)},
        {"largest size",
         320,
         240,
         610,
         610,
         4096,
         4096,
         {},
         LensOf(320, 240, 610, 610, 4096, 4096)},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Camera and Processing are new for each case, so a value that is not taken falls back to
        // the defaults and not to what the case before left in force.
        FakeControlChannel camera;
        SetCamera(camera, c.cx, c.cy, c.fx, c.fy, c.width, c.height);
        camera.failing = c.failing;
        Processing p;
        p.Attach(&camera);
        p.Init();
        const CameraIntrinsics& got = p.Intrinsics();
        // Bits are compared, not floats: NaN is unequal even to itself, and -0.0 equals 0.0, so a
        // float comparison could mislead about which value was kept.
        EXPECT_EQ(std::bit_cast<uint32_t>(got.cx), std::bit_cast<uint32_t>(c.expected.cx));
        EXPECT_EQ(std::bit_cast<uint32_t>(got.cy), std::bit_cast<uint32_t>(c.expected.cy));
        EXPECT_EQ(std::bit_cast<uint32_t>(got.fx), std::bit_cast<uint32_t>(c.expected.fx));
        EXPECT_EQ(std::bit_cast<uint32_t>(got.fy), std::bit_cast<uint32_t>(c.expected.fy));
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        // The ray tables must be built for the size in force after the fallback, since the
        // conversion runs on them. A pixel takes 14 bytes of payload: 12 for its point (three
        // floats) and 2 for its intensity, so 640 x 480 gives 4300800.
        EXPECT_EQ(p.Tables().Width(), c.expected.width);
        EXPECT_EQ(p.Tables().Height(), c.expected.height);
        EXPECT_EQ(p.PayloadSize(), uint64_t{c.expected.width} * c.expected.height * 14);
    }
}

// On a later Init the fallback is the value in force, not the default: cx stays 100 and not 320,
// the height stays 120 and not 480. Each register stands alone, so the result is 320 x 120, a size
// the camera held at neither start.
TEST(Processing, ASecondStartReadsAgainAndAFailedReadKeepsTheEarlierValue) {
    FakeControlChannel camera;
    SetCamera(camera, 100, 60, 300, 300, 200, 120);
    Processing p;
    p.Attach(&camera);
    p.Init();
    SetCamera(camera, 101, 61, 301, 301, 320, 240);
    // The registers already hold the new 101 and 240; only their reads fail, so either number in
    // the result would mean a failed read was used.
    camera.failing = {Processing::kCenterXReg, Processing::kSensorHeightReg};
    p.Init();
    EXPECT_EQ(p.Intrinsics().cx, 100.0f);
    EXPECT_EQ(p.Intrinsics().cy, 61.0f);
    EXPECT_EQ(p.Intrinsics().width, 320u);
    EXPECT_EQ(p.Intrinsics().height, 120u);
}

// The payload size a stopped stream answers is the camera's image size now. When the camera
// cannot say (the read's acknowledges lost, the camera reported lost), that is a failure with
// the read's status and no size: the size in force may be from before the camera's was
// changed. A size the camera gives that cannot be used keeps the one in force, as Init does.
TEST(Processing, CameraPayloadSizeIsTheCamerasOrAFailure) {
    // A marker that no row's real answer equals (those are 1075200 and 336000), so the output
    // argument shows whether the call wrote it.
    constexpr uint64_t kUntouched = 0xDEADBEEF;
    // What befalls the camera between the stop and the question: it answers, one of its reads
    // times out, its removal is reported, it gives a width of 0, or it is detached.
    enum class Camera { kAnswers, kAcknowledgesLost, kReportedLost, kUnusableSize, kNone };
    const struct {
        const char* name;
        Camera camera;
        LxStatus status;
        uint64_t size;  // kUntouched: none given
        bool reads;     // the camera is asked
    } rows[] = {
        {"the camera answers", Camera::kAnswers, LX_OK, 320 * 240 * 14, true},
        {"the read's acknowledges lost", Camera::kAcknowledgesLost, LX_E_TIMEOUT, kUntouched, true},
        {"the camera reported lost", Camera::kReportedLost, LX_E_DISCONNECTED, kUntouched, false},
        {"an unusable size from the camera", Camera::kUnusableSize, LX_OK, 200 * 120 * 14, true},
        {"no camera attached", Camera::kNone, LX_OK, 200 * 120 * 14, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeControlChannel camera;
        SetCamera(camera, 100, 60, 300, 300, 200, 120);
        Processing p;
        p.Attach(&camera);
        p.Init();  // started at 200 x 120, then stopped: the size changes
        // Every row changes the registers from 200 x 120 to a height of 240, so the old size
        // (336000 bytes) and the new one (1075200) cannot be confused. A width of 0 makes the size
        // unusable, and the one in force must be answered with LX_OK.
        SetCamera(camera, 160, 120, 300, 300, row.camera == Camera::kUnusableSize ? 0 : 320, 240);
        // Only the width's read fails. One half of the size is not enough for an answer, so the
        // whole call must fail, where Init would keep the old width and go on.
        if (row.camera == Camera::kAcknowledgesLost) camera.failing = {Processing::kSensorWidthReg};
        if (row.camera == Camera::kReportedLost) camera.NotifyRemoval();
        if (row.camera == Camera::kNone) p.Detach();
        // Init has already read the camera, so only reads beyond this count belong to the
        // question. After a reported removal, or with no camera attached, there must be none.
        const int readsBefore = camera.reads;
        uint64_t size = kUntouched;
        EXPECT_EQ(LxValue(p.CameraPayloadSize(&size)), LxValue(row.status));
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(camera.reads > readsBefore, row.reads);
    }
}

// A frame of `width` x (2 * `height`) pixels: range value (k % 65536) at pixel k, then the
// intensity half with its own pattern, zeros included.
std::vector<uint8_t> MakeFrame(uint32_t width, uint32_t height, uint32_t extraRows = 0) {
    const size_t pixels = size_t{width} * height;
    // Two bytes a pixel, for the range half, the intensity half and any extra rows. The extra rows
    // come last and stay zero, so they do not move the intensity half.
    std::vector<uint8_t> f(2 * (2 * pixels + size_t{extraRows} * width));
    for (size_t k = 0; k < pixels; ++k) {
        // The multiplication by 7 is cut to 16 bits: pixel 1 has range 7, and pixel 9363 gives
        // 65541, which wraps to 5. Neighbours therefore differ, and pixel 0 has range 0.
        const uint16_t r = static_cast<uint16_t>(k * 7);
        const uint16_t v = static_cast<uint16_t>(k % 5 == 0 ? 0 : 0x8000 + k);
        // Both halves are written low byte first, whatever the byte order of the host.
        f[2 * k] = static_cast<uint8_t>(r);
        f[2 * k + 1] = static_cast<uint8_t>(r >> 8);
        f[2 * (pixels + k)] = static_cast<uint8_t>(v);
        f[2 * (pixels + k) + 1] = static_cast<uint8_t>(v >> 8);
    }
    return f;
}

// `fullHeight` counts the rows of both halves, so an image of h rows is described with 2 * h.
// Width and height are 64 bits wide here, which lets a test pass a width that does not fit in 32.
// The timestamp and frame id are fixed so that their arrival in the buffer can be checked.
RawFrame Describe(const std::vector<uint8_t>& bytes, uint64_t w, uint64_t fullHeight) {
    RawFrame f;
    f.data = bytes;
    f.width = w;
    f.height = fullHeight;
    f.pixelFormat = Processing::kPixelFormatMono16;
    f.timestamp = 0x1122334455667788ull;
    f.frameId = 4242;
    return f;
}

// An image of 61 x 41 is 2501 pixels: 30012 bytes of points, then 5002 of intensity, 35014 in all.
// Both the bytes and the description a consumer reads are checked.
TEST(Processing, FillsTheTwoPartBuffer) {
    FakeControlChannel camera;
    SetCamera(camera, 31.5f, 20.25f, 58.0f, 57.5f, 61, 41);  // rows end in a scalar tail
    Processing p;
    p.Attach(&camera);
    p.Init();
    const uint32_t w = 61, h = 41;
    const auto frame = MakeFrame(w, h);
    // Exactly the payload size, the smallest buffer that Process accepts.
    std::vector<uint8_t> memory(size_t{w} * h * 14);
    CDefaultStreamBuffer out(0, nullptr);
    ASSERT_EQ(out.Init(memory.size(), memory.data(), nullptr), GC_ERR_SUCCESS);
    // The description is dirtied before Process, so the checks below prove that it is written
    // anew: the count must drop from 5 to 2, and part 4 must be cleared though this frame does not
    // use it.
    out.Desc().numParts = 5;  // what an earlier delivery could have left
    out.Desc().parts[4].dataSize = 99;
    ASSERT_EQ(p.Process(Describe(frame, w, 2 * h), out), GC_ERR_SUCCESS);

    // Points: the scalar definition over the same tables.
    std::vector<uint8_t> expected(size_t{w} * h * 12);
    // Process may convert on another path than the scalar one. The comparison still holds byte for
    // byte, since the paths have to agree bit for bit.
    ConvertRangeToPoints(ConversionPath::kScalar, p.Tables(), frame.data(), expected.data());
    EXPECT_EQ(0, std::memcmp(memory.data(), expected.data(), expected.size()));
    // Intensity: byte for byte.
    EXPECT_EQ(0, std::memcmp(memory.data() + expected.size(), frame.data() + size_t{w} * h * 2,
                             size_t{w} * h * 2));

    const auto& d = out.Desc();
    EXPECT_EQ(d.sizeFilled, size_t{w} * h * 14);
    EXPECT_EQ(d.dataSize, size_t{w} * h * 14);
    EXPECT_EQ(d.timestamp, 0x1122334455667788ull);
    EXPECT_EQ(d.frameId, 4242u);
    EXPECT_TRUE(d.newData);
    EXPECT_FALSE(d.incomplete);
    EXPECT_FALSE(d.imagePresent);
    EXPECT_EQ(d.payloadType, size_t{PAYLOAD_TYPE_MULTI_PART});
    EXPECT_EQ(d.pixelEndianness, PIXELENDIANNESS_LITTLE);
    EXPECT_FALSE(d.containsChunkData);

    // What a consumer reads through the part infos.
    uint32_t parts = 0;
    ASSERT_EQ(out.GetNumParts(&parts), GC_ERR_SUCCESS);
    EXPECT_EQ(parts, 2u);
    struct PartExpect {
        void* base;
        size_t size;
        int32_t type;
        uint64_t format;
    };
    // The second part begins where the first ends, with no gap: the points take 12 bytes a pixel,
    // the intensity the remaining 2. Each part has the image's own height, not the doubled height
    // of the frame.
    const PartExpect partExpect[] = {
        {memory.data(), size_t{w} * h * 12, PART_DATATYPE_3D_IMAGE, 0x026000C0},
        {memory.data() + size_t{w} * h * 12, size_t{w} * h * 2, PART_DATATYPE_2D_IMAGE, 0x01100007},
    };
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& part = d.parts[i];
        EXPECT_EQ(part.base, partExpect[i].base);
        EXPECT_EQ(part.dataSize, partExpect[i].size);
        EXPECT_EQ(part.dataType, partExpect[i].type);
        EXPECT_EQ(part.dataFormat, partExpect[i].format);
        EXPECT_EQ(part.sourceId, 0u);
        EXPECT_EQ(part.width, size_t{w});
        EXPECT_EQ(part.height, size_t{h});
        EXPECT_EQ(part.xOffset + part.yOffset + part.xPadding, 0u);
    }
    // Every slot after the two in use must be blank, up to the last, so that nothing of an earlier
    // delivery can be read from them. Slot 4 was dirtied above for this.
    for (size_t i = 2; i < CDefaultStreamBuffer::kMaxParts; ++i) {
        EXPECT_EQ(d.parts[i].dataSize, 0u) << i;
        EXPECT_EQ(d.parts[i].base, nullptr) << i;
    }
}

struct FrameCase {
    const char* name;
    uint64_t width, fullHeight;
    uint64_t pixelFormat;
    bool incomplete;
    ptrdiff_t frameBytesDelta;  // against 2 * width * height * 2 of the image size in force
    ptrdiff_t outBytesDelta;    // against width * height * 14
    GC_ERROR expected;
};

// With 64 x 48 in force a frame needs 12288 bytes and a consumer buffer 43008. An odd row count is
// halved downwards: 97 rows give 48 and pass, 98 give 49 and are refused. The width of 2^32 + 64
// would pass as 64 if it were cut to 32 bits before the comparison. A short consumer buffer has an
// error of its own; the other refusals share GC_ERR_INVALID_BUFFER.
TEST(Processing, RefusesFramesAndBuffersThatDoNotFitAndTouchesNothing) {
    constexpr uint32_t w = 64, h = 48;
    const uint64_t mono16 = Processing::kPixelFormatMono16;
    const FrameCase cases[] = {
        {"exact sizes", w, 2 * h, mono16, false, 0, 0, GC_ERR_SUCCESS},
        {"odd row count halves to the image height", w, 2 * h + 1, mono16, false, w * 2, 0,
         GC_ERR_SUCCESS},
        {"larger consumer buffer", w, 2 * h, mono16, false, 0, 1000, GC_ERR_SUCCESS},
        {"consumer buffer one byte short", w, 2 * h, mono16, false, 0, -1, GC_ERR_BUFFER_TOO_SMALL},
        {"other width", w + 1, 2 * h, mono16, false, 0, 0, GC_ERR_INVALID_BUFFER},
        {"other height", w, 2 * h + 2, mono16, false, 0, 0, GC_ERR_INVALID_BUFFER},
        {"width beyond 32 bits", (uint64_t{1} << 32) + w, 2 * h, mono16, false, 0, 0,
         GC_ERR_INVALID_BUFFER},
        {"incomplete", w, 2 * h, mono16, true, 0, 0, GC_ERR_INVALID_BUFFER},
        {"Mono8", w, 2 * h, 0x01080001, false, 0, 0, GC_ERR_INVALID_BUFFER},
        {"Coord3D_C16", w, 2 * h, 0x011000B8, false, 0, 0, GC_ERR_INVALID_BUFFER},
        {"frame one byte short", w, 2 * h, mono16, false, -1, 0, GC_ERR_INVALID_BUFFER},
        {"frame of the range half only", w, 2 * h, mono16, false,
         -static_cast<ptrdiff_t>(w * h * 2), 0, GC_ERR_INVALID_BUFFER},
        {"empty frame", w, 2 * h, mono16, false, -static_cast<ptrdiff_t>(w * h * 4), 0,
         GC_ERR_INVALID_BUFFER},
    };
    FakeControlChannel camera;
    SetCamera(camera, 32, 24, 60, 60, w, h);
    Processing p;
    p.Attach(&camera);
    p.Init();
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made one row too long, then cut to the case's size. The extra 128 bytes are wholly used
        // by the odd row count, whose frame really holds its 97th row.
        auto frame = MakeFrame(w, h, 1);
        frame.resize(static_cast<size_t>(ptrdiff_t{w * h * 4} + c.frameBytesDelta));
        RawFrame raw = Describe(frame, c.width, c.fullHeight);
        // A vector resized to nothing can still point at its old memory, so the view is reset and
        // the empty frame is described with no data at all.
        if (frame.empty()) raw.data = {};
        raw.pixelFormat = c.pixelFormat;
        raw.incomplete = c.incomplete;
        const size_t outSize = static_cast<size_t>(ptrdiff_t{w * h * 14} + c.outBytesDelta);
        // Sixteen bytes follow the size announced to the buffer, and all are filled with 0xA5. A
        // write past the end lands in them and is found, instead of damaging other memory.
        std::vector<uint8_t> memory(outSize + 16, 0xA5);
        CDefaultStreamBuffer out(0, nullptr);
        ASSERT_EQ(out.Init(outSize, memory.data(), nullptr), GC_ERR_SUCCESS);
        EXPECT_EQ(p.Process(raw, out), c.expected);
        // Never a byte past the announced size.
        for (size_t i = outSize; i < memory.size(); ++i)
            ASSERT_EQ(memory[i], 0xA5) << i;
        // A refusal has to come before the first write: the consumer's bytes keep the fill
        // pattern, and the description still says that nothing was delivered.
        if (c.expected != GC_ERR_SUCCESS) {
            for (size_t i = 0; i < outSize; ++i)
                ASSERT_EQ(memory[i], 0xA5) << i;
            EXPECT_FALSE(out.Desc().newData);
            EXPECT_EQ(out.Desc().numParts, 0u);
            EXPECT_EQ(out.Desc().sizeFilled, 0u);
        } else {
            EXPECT_EQ(out.Desc().numParts, 2u);
        }
    }
}

// With no Attach before it, Init has no camera to read and leaves the default lens and 640 x 480
// in force, and frames of that size convert.
TEST(Processing, DefaultsConvertWithoutACamera) {
    Processing p;
    p.Init();
    EXPECT_EQ(p.PayloadSize(), 4300800u);
    const auto frame = MakeFrame(640, 480);
    std::vector<uint8_t> memory(4300800);
    CDefaultStreamBuffer out(0, nullptr);
    ASSERT_EQ(out.Init(memory.size(), memory.data(), nullptr), GC_ERR_SUCCESS);
    ASSERT_EQ(p.Process(Describe(frame, 640, 960), out), GC_ERR_SUCCESS);
    // Pixel 1 (column 1, row 0) has range 7: outside answer with the default lens.
    uint32_t xyz[3];
    // Offset 12 is the point of pixel 1. Pixel 0 would not do: its range is 0, which converts to
    // NaN.
    std::memcpy(xyz, memory.data() + 12, 12);
    EXPECT_EQ(xyz[0], 0xBF0EFF1Eu);
    EXPECT_EQ(xyz[1], 0xBED72ACFu);
    EXPECT_EQ(xyz[2], 0x3F88B889u);
}

TEST(Processing, RemovalSubscriptionLastsFromAttachToDetachOrDestruction) {
    // Declared outside the block so that both channels outlive the Processing, whose destructor
    // still has to unsubscribe from the second.
    FakeControlChannel first, second;
    {
        Processing p;
        p.Attach(&first);
        EXPECT_EQ(first.subscribers.count(&p), 1u);
        first.NotifyRemoval();  // traced only
        // Attaching to another camera without a Detach must end the first subscription by itself,
        // or the first channel would keep a pointer to an object it no longer serves.
        p.Attach(&second);
        EXPECT_TRUE(first.subscribers.empty());
        EXPECT_EQ(second.subscribers.count(&p), 1u);
        p.Detach();
        EXPECT_TRUE(second.subscribers.empty());
        p.Detach();  // nothing more to remove
        // Still one after two Detach calls: the second found no subscription and did not ask the
        // channel to remove one.
        EXPECT_EQ(second.removals, 1);
        // Attached again and left so, so that the end of the block tests the destructor and not
        // Detach.
        p.Attach(&second);
    }
    EXPECT_TRUE(second.subscribers.empty());
    // One removal from Detach and one from the destructor.
    EXPECT_EQ(second.removals, 2);
}

}  // namespace

namespace {

// The addresses the tests use are the camera register table's, which Init reads by.
TEST(Processing, RegisterAddressesAreTheCameraTables) {
    // The tests above set the fake's registers through Processing's own constants, so they would
    // pass even with wrong addresses. Comparing the constants with the register table closes that
    // gap, and needs no camera.
    const Producer::Registers table;
    EXPECT_EQ(table.CenterX_Reg()->address(), Processing::kCenterXReg);
    EXPECT_EQ(table.CenterY_Reg()->address(), Processing::kCenterYReg);
    EXPECT_EQ(table.fx_Reg()->address(), Processing::kFxReg);
    EXPECT_EQ(table.fy_Reg()->address(), Processing::kFyReg);
    EXPECT_EQ(table.SensorWidth_Reg()->address(), Processing::kSensorWidthReg);
    EXPECT_EQ(table.SensorHeight_Reg()->address(), Processing::kSensorHeightReg);
}

}  // namespace
