// The consumer helper against the tests' stub producer: loading and its messages, the search
// rules, enumeration, the camera's three node maps, the continuous grab and its stop, a camera
// lost mid-grab or noticed lost by the producer, and the faults of strings, URLs and
// acquisition start.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "consumer/GenTLCamera.h"
#include "consumer/HeapAllocator.h"
#include "ResidentPages.h"

using namespace GenTLConsumerHelper;
namespace fs = std::filesystem;

namespace {

// Drives the consumer helper against a library it really loads with dlopen, and steers that
// library in two ways: RG_STUB variables set before Init, and StubSet calls once it is loaded. The
// StubProducer fixture clears the variables ahead of each case and terminates the producer after
// it, while the test itself calls Init when its script is ready. Most camera cases open a camera,
// run GrabContinuous with a callback that counts into local variables, and then compare flags,
// node values and exception texts caught by Description. The producer is reached through static
// functions of the camera class, so the cameras of one test share it and it must be terminated
// before another Init.
inline constexpr char kStubPath[] = RG_STUB_DIR "/rangegate.cti";
// The paths are template arguments, which a string literal cannot be, so they are named arrays
// with static storage. Two different arrays give two unrelated camera classes.
inline constexpr char kNoExportPath[] = RG_STUB_NOEXPORT_DIR "/rangegate.cti";
using StubCamera = CGenTLCamera<kStubPath>;
using NoExportCamera = CGenTLCamera<kNoExportPath>;

// Changes the script of the producer that is already running, from any thread, the grab's callback
// included. It needs a preceding successful Init.
void StubSet(const char* key, const char* value) {
    // RTLD_NOLOAD never loads anything: it yields a handle only when the library is already in the
    // process. The setting therefore reaches the instance the helper uses, and the dlclose below
    // gives back just the reference taken here.
    void* h = ::dlopen(kStubPath, RTLD_NOW | RTLD_NOLOAD);
    // A failed ASSERT leaves this function only; the calling test goes on, marked as failed.
    ASSERT_NE(h, nullptr);
    auto set = reinterpret_cast<void (*)(const char*, const char*)>(::dlsym(h, "RgStubSet"));
    ASSERT_NE(set, nullptr);
    set(key, value);
    ::dlclose(h);
}

// Runs with the stub loaded; the script comes from the environment of each case.
class StubProducer : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a variable set by one test would still
    // script the next. Clearing before the test, not at its end, also covers a test that left
    // early on a failed ASSERT.
    void SetUp() override {
        for (const char* v :
             {"RG_STUB_DEVICES", "RG_STUB_ZIP", "RG_STUB_FRAMES", "RG_STUB_FRAME_US",
              "RG_STUB_FAIL", "RG_STUB_NO_IPADDR", "RG_STUB_LOG", "RG_STUB_FIRST_ID"})
            ::unsetenv(v);
    }
    // Kept out of SetUp because a test has to set its variables before the producer is loaded.
    void Init() { StubCamera::InitProducer(); }
    // Runs after the test body, so cameras that are locals of the test are destroyed before the
    // producer goes. It also runs when the test never called Init or terminated the producer
    // itself, which is why terminating twice has to be harmless.
    void TearDown() override { StubCamera::TerminateProducer(); }
};

// Turns an expected GenICam exception into a string, so that one comparison checks both that it
// was thrown and what it says. Exceptions of other types pass through and fail the test.
std::string Description(const std::function<void()>& f) {
    try {
        f();
    } catch (const GenICam::GenericException& e) {
        // GetDescription gives the bare message; what() would add the source file and line of the
        // throw, which a test cannot compare sensibly.
        return e.GetDescription();
    }
    // No helper message reads like this, so a missing exception fails the comparison, and a case
    // that expects none can name this text.
    return "(no exception)";
}

}  // namespace

TEST(ProducerLoading, MissingFileAndMissingExportGiveTheirMessages) {
    using Missing = CGenTLCamera<kNoExportPath>;
    // A proxy of its own is used here, so this failed load leaves the camera classes' state alone.
    const std::string missing = Description([] {
        ProducerProxy p;
        p.Load("/nonexistent/rangegate.cti");
    });
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(missing.rfind("Failed to load the producer file /nonexistent/rangegate.cti: ", 0), 0u)
        << missing;
    // What follows the prefix is the system's wording, so just a fragment of it is compared.
    EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;

    EXPECT_EQ(Description([] { Missing::InitProducer(); }),
              "Invalid GenTL producer that doesn't export the EventKill function.");
    // The file itself could be opened, but one required function is absent; the proxy must then
    // count as not loaded at all.
    EXPECT_FALSE(Missing::Proxy().IsLoaded());
    // Not loaded, so a second try is a fresh load, not "already initialized".
    EXPECT_EQ(Description([] { Missing::InitProducer(); }),
              "Invalid GenTL producer that doesn't export the EventKill function.");
    // Terminating after failed loads must be harmless too.
    Missing::TerminateProducer();
}

// The order is the maker's folder, the bare name, the program's own folder, then the entries of
// the path variable. In the third case "/opt/vireo" gains its missing slash, and "/a::/b/" gives
// two folders because the empty entry is skipped. An empty maker variable counts as unset, and a
// name that contains a slash is taken as it is, with no search.
TEST(ProducerLoading, CandidatesFollowTheVariablesInOrder) {
    // The folder comes with its trailing slash, so the name can be appended directly.
    const std::string own = ProgramFolder() + "rangegate.cti";
    struct Case {
        const char* bin;
        const char* path;
        const char* name;
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, nullptr, "rangegate.cti", {"rangegate.cti", own}},
        {"/opt/vireo/",
         nullptr,
         "rangegate.cti",
         {"/opt/vireo/rangegate.cti", "rangegate.cti", own}},
        {"/opt/vireo",
         "/a::/b/",
         "rangegate.cti",
         {"/opt/vireo/rangegate.cti", "rangegate.cti", own, "/a/rangegate.cti",
          "/b/rangegate.cti"}},
        {"", ":/a", "rangegate.cti", {"rangegate.cti", own, "/a/rangegate.cti"}},
        {"/opt/vireo", "/a", "./rangegate.cti", {"./rangegate.cti"}},
    };
    for (const auto& c : cases) {
        // A null pointer stands for "variable not set", which is a different case from the empty
        // string in the table.
        if (c.bin)
            ::setenv(kVireoBinVariable, c.bin, 1);
        else
            ::unsetenv(kVireoBinVariable);
        if (c.path)
            ::setenv(kGenTLPathVariable, c.path, 1);
        else
            ::unsetenv(kGenTLPathVariable);
        EXPECT_EQ(ProducerCandidates(c.name), c.expected)
            << c.name << " bin=" << (c.bin ? c.bin : "-");
    }
    ::unsetenv(kVireoBinVariable);
    ::unsetenv(kGenTLPathVariable);
}

// The name keeps its case in the maker's folder but is lower-cased in the folders of the path
// variable, so libGCBase.so is found as libgcbase.so.
TEST(ProducerLoading, LibrarySearchTriesTheMakersFolderThenTheGenTLPathLowerCased) {
    // The process id in the name keeps test runs at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("rgsearch" + std::to_string(::getpid()));
    fs::create_directories(root / "bin");
    // This folder stays empty, so the search has to go on past a folder without the library.
    fs::create_directories(root / "one");
    fs::create_directories(root / "two");
    // Any loadable library serves here, since only the finding is tested; the stub is at hand.
    fs::copy_file(kStubPath, root / "bin" / "libNorvexTool.so",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(kStubPath, root / "two" / "libgcbase.so", fs::copy_options::overwrite_existing);
    ::setenv(kVireoBinVariable, (root / "bin").c_str(), 1);
    ::setenv(kGenTLPathVariable, ((root / "one").string() + "::" + (root / "two").string()).c_str(),
             1);

    // The empty entry between the two colons adds no candidate, which leaves three in all.
    EXPECT_EQ(LibraryCandidates("libNorvexTool.so"),
              (std::vector<std::string>{(root / "bin/libNorvexTool.so").string(),
                                        (root / "one/libnorvextool.so").string(),
                                        (root / "two/libnorvextool.so").string()}));
    void* maker = OpenLibrary("libNorvexTool.so");
    void* gc = OpenLibrary("libGCBase.so");
    EXPECT_NE(maker, nullptr);
    EXPECT_NE(gc, nullptr) << "found in the second folder under its lower-cased name";
    EXPECT_EQ(OpenLibrary("libNotThere.so"), nullptr) << "falls through to the system's search";
    // Each handle is checked because dlclose must not be given null, and the EXPECTs above let the
    // test continue after a failure.
    if (maker) ::dlclose(maker);
    if (gc) ::dlclose(gc);
    ::unsetenv(kVireoBinVariable);
    ::unsetenv(kGenTLPathVariable);
    fs::remove_all(root);
}

// A buffer comes back in memory: the frames written into it first must not wait for a page
// fault per page (they took 0.1-0.5 s per 4 MB buffer on a busy machine and lost the frames
// behind them).
TEST(HeapAllocator, BuffersAreInMemoryWhenHandedOut) {
    // Above the largest size the C library serves from reused heap memory: always fresh pages.
    constexpr size_t kSize = size_t{33} << 20;
    HeapAllocator allocator;
    void* buffer = allocator.AllocateBuffer(kSize);
    // Counted before anything touches the buffer: a write would bring the pages in and hide an
    // allocator that had not done so.
    EXPECT_EQ(0, rgtest::PagesNotInMemory(buffer, kSize));
    allocator.FreeBuffer(buffer);
}

// The input is what follows the scheme: name, address and length, parted by semicolons. Both
// numbers are hexadecimal without a prefix, so "100000" is 0x100000 and "2a3c" is 0x2a3c. A
// "?SchemaVersion" suffix after the length is ignored; a missing or non-hexadecimal number makes
// the parse fail.
TEST(ProducerStrings, LocalUrlsParse) {
    struct Case {
        const char* rest;
        bool ok;
        const char* name;
        uint64_t address, length;
    } cases[] = {
        {"///camsim_vireo.xml;100000;2a3c", true, "camsim_vireo.xml", 0x100000, 0x2a3c},
        {"camsim_vireo.zip;100000;10?SchemaVersion=1.1", true, "camsim_vireo.zip", 0x100000, 0x10},
        // Three slashes inside the name are kept; only a leading "///" is dropped.
        {"dir///file.xml;10;20", true, "dir///file.xml", 0x10, 0x20},
        {"file.xml;1000", false, "", 0, 0},
        {"file.xml;zz;10", false, "", 0, 0},
        {"file.xml", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        std::string name;
        uint64_t address = 0, length = 0;
        EXPECT_EQ(ParseLocalUrl(c.rest, name, address, length), c.ok) << c.rest;
        // After a refusal the outputs have no promised value, so they are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(length, c.length);
    }
}

// The callbacks play the producer's side of a GenTL string query: they get a buffer and its size,
// and may answer "too small" along with the size they need. The 8 passed each time is the size of
// the first buffer.
TEST(ProducerStrings, AnswersAreReadWithinTheBufferAndRetriesAreCapped) {
    std::string out;
    // No NUL in the answer: the text ends with the buffer.
    EXPECT_EQ(QueryString(
                  [](char* b, size_t* s) {
                      // Fills all 8 bytes, so a reader that relied on a terminator would run past
                      // the end.
                      std::memset(b, 'x', *s);
                      return GC_ERR_SUCCESS;
                  },
                  8, out),
              GC_ERR_SUCCESS);
    EXPECT_EQ(out, "xxxxxxxx");
    // A retry asking for an absurd size is refused instead of allocated.
    int calls = 0;
    EXPECT_EQ(QueryString(
                  [&](char*, size_t* s) {
                      ++calls;
                      *s = size_t(1) << 40;
                      return GC_ERR_BUFFER_TOO_SMALL;
                  },
                  8, out),
              GC_ERR_BUFFER_TOO_SMALL);
    // One call proves that the demand for 2^40 bytes ended the query instead of starting a retry.
    EXPECT_EQ(calls, 1);
    // One retry with the size asked for.
    calls = 0;
    EXPECT_EQ(QueryString(
                  [&](char* b, size_t* s) {
                      ++calls;
                      // The first call sees 8 and asks for 20; the second gets its 20 and answers.
                      // The text needs 18 characters and a terminator, so it fits with one byte to
                      // spare.
                      if (*s < 20) {
                          *s = 20;
                          return GC_ERR_BUFFER_TOO_SMALL;
                      }
                      std::strcpy(b, "a long device name");
                      return GC_ERR_SUCCESS;
                  },
                  8, out),
              GC_ERR_SUCCESS);
    EXPECT_EQ(calls, 2);
    // The size is still 20 on return, yet the result stops at the terminator, without the spare
    // byte.
    EXPECT_EQ(out, "a long device name");
}

TEST_F(StubProducer, TerminateWithoutInitDoesNothing) {
    // Nothing has been loaded in this case, so there is nothing to release and no exception may
    // come.
    StubCamera::TerminateProducer();
    EXPECT_FALSE(StubCamera::Proxy().IsLoaded());
    StubCamera camera;
    EXPECT_EQ(Description([&] { camera.Open(); }), "GenTL producer must be initialized first.");
}

TEST_F(StubProducer, EnumeratesTwoCamerasSortedBySerial) {
    ::setenv("RG_STUB_NO_IPADDR", "1", 1);
    Init();
    EXPECT_EQ(Description([] { StubCamera::InitProducer(); }),
              "GenTL producer is already initialized.");
    const auto devices = StubCamera::EnumerateDevices();
    // An ASSERT, because front() and back() below would be undefined on an empty list.
    ASSERT_EQ(devices.size(), 2u);
    const DeviceInfo& first = devices.front();
    const DeviceInfo& second = devices.back();
    // "CS00001" is a prefix of "CS000010": the shorter one comes first.
    EXPECT_EQ(first.m_serialNumber, "CS00001");
    EXPECT_EQ(first.m_id, "Norvex vireo-3d-640 (CS00001)");
    EXPECT_EQ(first.m_model, "vireo-3d-640");
    EXPECT_EQ(first.m_displayName, "Norvex vireo-3d-640");
    EXPECT_EQ(first.m_userDefinedName, "") << "an empty answer is not <not available>";
    EXPECT_EQ(first.m_ipAddress, "<not available>");
    EXPECT_EQ(second.m_serialNumber, "CS000010");
    EXPECT_EQ(second.m_userDefinedName, "left");

    // A default-made info holds "N/A" in its six fields, which sets it apart from a found device
    // whose producer gave no answer, "<not available>".
    const DeviceInfo none;
    for (const auto* f : {&none.m_id, &none.m_model, &none.m_displayName, &none.m_serialNumber,
                          &none.m_userDefinedName, &none.m_ipAddress})
        EXPECT_EQ(*f, "N/A");
    StubCamera camera;
    // A serial number of "N/A" matches no device, so opening by this info has to fail and leave
    // the camera closed.
    EXPECT_EQ(Description([&] { camera.Open(none); }),
              "Specified device not found or invalid camera info.");
    EXPECT_EQ(Description([&] { (void)camera.GetDeviceInfo(); }), "Camera must be opened first.");
}

TEST_F(StubProducer, OpensTheThreeNodeMapsFromPlainAndZippedXml) {
    for (const char* zip : {"0", "1"}) {
        SCOPED_TRACE(std::string("zipped ") + zip);
        ::setenv("RG_STUB_ZIP", zip, 1);
        ::setenv("RG_STUB_NO_IPADDR", "0", 1);
        // Each pass loads the producer anew after setting its variables, so the second pass gets
        // the zipped description.
        Init();
        {
            // The inner block destroys the camera before the producer is terminated below.
            StubCamera camera;
            camera.Open();
            ASSERT_TRUE(camera.IsOpen());
            EXPECT_EQ(camera.GetDeviceInfo().m_serialNumber, "CS00001");
            EXPECT_EQ(camera.GetDeviceInfo().m_ipAddress, "10.0.0.11");
            EXPECT_TRUE(camera.IsDevicePresent());
            EXPECT_EQ(Description([&] { camera.Open(); }), "Device is already open.");

            GenApi::CEnumerationPtr mode = camera.RemoteDeviceNodeMap._GetNode("OperatingMode");
            ASSERT_TRUE(mode.IsValid());
            mode->FromString("MidRange", true);
            EXPECT_EQ(std::string(mode->ToString()), "MidRange");
            GenApi::CIntegerPtr payload = camera.RemoteDeviceNodeMap._GetNode("PayloadSize");
            // 640 x 480 pixels at 14 bytes each, 4,300,800 in all: 12 for the three float
            // coordinates and 2 for the intensity.
            EXPECT_EQ(payload->GetValue(), 640 * 480 * 14);
            // This and the next register are read through the device module's and the data
            // stream's own ports, so the values show that each map is connected and not merely
            // parsed.
            GenApi::CIntegerPtr devReg = camera.DeviceModuleNodeMap._GetNode("DeviceAccessCount");
            EXPECT_EQ(devReg->GetValue(), 42);
            GenApi::CIntegerPtr dsReg =
                camera.DataStreamNodeMap._GetNode("StreamAnnouncedBufferCount");
            EXPECT_EQ(dsReg->GetValue(), 42);
            for (auto* map : {&camera.RemoteDeviceNodeMap, &camera.DeviceModuleNodeMap,
                              &camera.DataStreamNodeMap})
                EXPECT_NE(map->_GetNode("Root"), nullptr);

            camera.Close();
            EXPECT_FALSE(camera.IsOpen());
            // The map is gone after Close, so nodes fetched before it must not be used again; a
            // reopened camera needs them fetched afresh.
            EXPECT_EQ(camera.RemoteDeviceNodeMap._Ptr, nullptr);
            // The same object opens again.
            camera.Open();
            EXPECT_TRUE(camera.IsOpen());
        }
        StubCamera::TerminateProducer();
    }
}

namespace {

// z of the scene at the centre pixel: the sphere's front (2000 - sqrt(400^2 - 200^2)) mm.
constexpr float kCentreZ = float(2000.0 - 346.41016);

// Filled by the callback and judged after the grab. An empty m_problem means that no frame has
// failed a check so far.
struct GrabLog {
    std::vector<uint64_t> m_ids;
    int m_timeouts = 0, m_errors = 0;
    std::string m_problem;
};

// Checks one complete frame and notes a failure as text instead of asserting, so a fault is
// reported once and not for each frame. The frame is one buffer of 4,300,800 bytes: 3,686,400
// bytes of points, then 614,400 bytes of intensity.
void CheckParts(const GrabResult& r, const std::vector<PartInfo>& parts, GrabLog& log) {
    if (r.m_payloadType != PAYLOAD_TYPE_MULTI_PART || r.m_filledSize != 640u * 480 * 14 ||
        parts.size() != 2) {
        // Returns at once, because the code below indexes two parts and would read outside a list
        // of another length.
        log.m_problem = "result shape";
        return;
    }
    const PartInfo& points = parts[0];
    const PartInfo& intensity = parts[1];
    // The points must start exactly where the buffer does: the part points into the buffer and is
    // not a copy.
    if (points.m_partType != PartRange || points.m_pixelFormat != 0x026000C0 ||
        points.m_width != 640 || points.m_height != 480 || points.m_size != 640u * 480 * 12 ||
        points.m_data != r.m_data) {
        log.m_problem = "points part";
        return;
    }
    // The intensity begins right behind the points, 640 x 480 x 12 bytes into the same buffer.
    if (intensity.m_partType != PartIntensity || intensity.m_pixelFormat != 0x01100007 ||
        intensity.m_size != 640u * 480 * 2 ||
        intensity.m_data != static_cast<uint8_t*>(r.m_data) + 640u * 480 * 12) {
        log.m_problem = "intensity part";
        return;
    }
    // Row 240, column 320 is point 240 * 640 + 320 = 153,920; with three floats to a point it
    // starts at float 461,760.
    const float* p = static_cast<const float*>(points.m_data) + (240 * 640 + 320) * 3;
    // At the centre column x is zero but for rounding, and z is about 1653.59 mm, with 1 mm
    // allowed.
    if (std::fabs(p[2] - kCentreZ) > 1.0f || std::fabs(p[0]) > 0.01f)
        log.m_problem = "centre point";
    // Float 2 is the z of the very first pixel, in column 0, where a missing point is stored as
    // NaN.
    if (!std::isnan(static_cast<const float*>(points.m_data)[2]))
        log.m_problem = "dead column has a point";
    uint64_t id = 0;
    // The frame id lies over the first four 16-bit intensity pixels. It is copied out because
    // reading the bytes through a 64-bit pointer would break the aliasing rules.
    std::memcpy(&id, intensity.m_data, 8);
    if (id != r.m_frameId) log.m_problem = "intensity does not carry the frame id";
}

}  // namespace

TEST_F(StubProducer, GrabsContinuouslyWithTwoPartResults) {
    Init();
    StubCamera camera;
    camera.Open();
    GrabLog log;
    camera.GrabContinuous(3, 5000, [&](GrabResult r, std::vector<PartInfo> parts) {
        if (r.m_status == GrabComplete) {
            log.m_ids.push_back(r.m_frameId);
            // Checking stops at the first frame with a problem, so a later frame cannot overwrite
            // its text.
            if (log.m_problem.empty()) CheckParts(r, parts, log);
            EXPECT_EQ(camera.GetResourceLevel(), 6);
        } else {
            ++log.m_errors;
        }
        // The returned value tells the loop whether to go on: the 20th complete frame makes it
        // false and ends the grab.
        return log.m_ids.size() < 20;
    });
    EXPECT_EQ(log.m_problem, "");
    EXPECT_EQ(log.m_errors, 0);
    ASSERT_EQ(log.m_ids.size(), 20u);
    // The ids must run 1 to 20 without a gap, so no frame was lost, repeated or delivered out of
    // order.
    for (size_t i = 0; i < log.m_ids.size(); ++i)
        EXPECT_EQ(log.m_ids[i], i + 1);
    // Everything undone: open, not prepared, parameters unlocked.
    EXPECT_EQ(camera.GetFlags(), uint32_t(StubCamera::FlagOpen));
    GenApi::CIntegerPtr locked = camera.RemoteDeviceNodeMap._GetNode("TLParamsLocked");
    // The parameter lock taken for the grab has to be released with it, or features would stay
    // unwritable.
    EXPECT_EQ(locked->GetValue(), 0);
    EXPECT_EQ(Description([&] { camera.StartAcquisition(); }),
              "Acquisition must be prepared first.");
}

TEST_F(StubProducer, StopGrabbingFromAnotherThreadAtFullRate) {
    Init();
    StubCamera camera;
    camera.Open();
    // Atomic because the grab thread counts while the test thread polls.
    std::atomic<int> frames{0};
    std::thread grab([&] {
        camera.GrabContinuous(3, 60000, [&](GrabResult r, std::vector<PartInfo>) {
            if (r.m_status == GrabComplete) ++frames;
            return true;
        });
    });
    // Ten frames show that the loop is running in full before it is stopped.
    while (frames.load() < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    camera.StopGrabbing();  // returns only after the grab has ended
    // Checked before the join, which would hide a StopGrabbing that returned too early.
    EXPECT_FALSE(camera.IsGrabbing());
    EXPECT_EQ(camera.GetFlags(), uint32_t(StubCamera::FlagOpen));
    grab.join();

    // Close from another thread ends a running grab first.
    frames = 0;
    std::thread grab2([&] {
        camera.GrabContinuous(3, 60000, [&](GrabResult r, std::vector<PartInfo>) {
            if (r.m_status == GrabComplete) ++frames;
            return true;
        });
    });
    while (frames.load() < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Close has to stop the loop and wait for it; freeing the stream under a running grab would
    // pull the buffers away from the callback.
    camera.Close();
    grab2.join();
    EXPECT_FALSE(camera.IsOpen());
    camera.Open();

    // From the grab's own callback it only asks the loop to end.
    int seen = 0;
    // Here StopGrabbing runs on the grab's own thread, so waiting for the loop to end would be
    // waiting for itself. The callback keeps returning true, so the request alone ends the loop,
    // and a count of exactly 3 shows that no further result was delivered.
    camera.GrabContinuous(3, 60000, [&](GrabResult, std::vector<PartInfo>) {
        if (++seen == 3) camera.StopGrabbing();
        return true;
    });
    EXPECT_EQ(seen, 3);
    EXPECT_FALSE(camera.IsGrabbing());
}

TEST_F(StubProducer, FeatureAccessDoesNotWaitForAGrabsBufferWait) {
    ::setenv("RG_STUB_FRAMES", "1", 1);
    Init();
    StubCamera camera;
    camera.Open();
    std::atomic<int> results{0};
    std::atomic<bool> timedOut{false};
    std::thread grab([&] {
        // The script delivers one frame, so the second wait would last the full 60 seconds if
        // nothing ended it.
        camera.GrabContinuous(3, 60000, [&](GrabResult r, std::vector<PartInfo>) {
            if (r.m_status == GrabTimeout) timedOut = true;
            ++results;
            return true;
        });
    });
    while (results.load() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The grab now waits (holding the camera lock) for a frame that never comes; the node map and
    // its port answer meanwhile.
    GenApi::CBooleanPtr spatial = camera.RemoteDeviceNodeMap._GetNode("FilterSpatial");
    spatial->SetValue(false, true);
    EXPECT_FALSE(spatial->GetValue(true));
    // Had the access needed the camera lock, it would have come through only after the wait ran
    // out, and the callback would have seen a timeout first.
    EXPECT_FALSE(timedOut.load()) << "the feature access waited for the grab's wait";
    // Must end the wait early; otherwise this test would take the whole 60 seconds.
    camera.StopGrabbing();
    grab.join();
}

TEST_F(StubProducer, CameraLostMidGrabEndsTheGrabCleanly) {
    Init();
    StubCamera camera;
    camera.Open();
    int complete = 0, timeouts = 0;
    camera.GrabContinuous(3, 300, [&](GrabResult r, std::vector<PartInfo>) {
        // The camera is lost from inside the fifth complete frame's callback. Frames already
        // filled may still arrive, so the count below is tested as at least 5.
        if (r.m_status == GrabComplete && ++complete == 5) StubSet("lost", "1");
        if (r.m_status == GrabTimeout) ++timeouts;
        // Ends the grab at the first timeout, which is why exactly one is expected.
        return r.m_status != GrabTimeout;
    });
    EXPECT_GE(complete, 5);
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(camera.GetFlags(), uint32_t(StubCamera::FlagOpen))
        << "stop failures do not leave it prepared";
    // A port access that fails says which access, how many bytes and where, word by word.
    GenApi::CIntegerPtr depthMax = camera.RemoteDeviceNodeMap._GetNode("DepthMax");
    GenApi::CBooleanPtr spatial = camera.RemoteDeviceNodeMap._GetNode("FilterSpatial");
    // The address and the number of bytes come from the camera description, so the patterns fix
    // the wording and leave the digits open.
    const struct {
        const char* access;
        std::function<void()> run;
        std::regex expected;
    } accesses[] = {
        {"read", [&] { (void)depthMax->GetValue(true, true); },
         std::regex("Unable to read 4 bytes from address [0-9A-F]+: ")},
        {"write", [&] { spatial->SetValue(true, false); },
         std::regex("Unable to write [1-8] bytes to address [0-9A-F]+: ")},
    };
    for (const auto& a : accesses) {
        const std::string text = Description(a.run);
        EXPECT_TRUE(std::regex_search(text, a.expected)) << a.access << ": " << text;
    }
    // Closing must succeed even though the camera no longer answers.
    camera.Close();
    EXPECT_FALSE(camera.IsOpen());
    StubSet("lost", "0");
}

TEST_F(StubProducer, FailedStartUnlocksTheParameters) {
    ::setenv("RG_STUB_FAIL", "DSStartAcquisition", 1);
    Init();
    StubCamera camera;
    camera.Open();
    EXPECT_EQ(Description([&] {
                  // The callback would end the grab at once, so a start that wrongly succeeded
                  // could not hang the test.
                  camera.GrabContinuous(3, 1000,
                                        [](GrabResult, std::vector<PartInfo>) { return false; });
              }),
              "Failed to start the acquisition (DSStartAcquisition failed): DSStartAcquisition "
              "refused by the script");
    GenApi::CIntegerPtr locked = camera.RemoteDeviceNodeMap._GetNode("TLParamsLocked");
    // Reads past the cache, so the value is the camera's own and not what the node map remembers.
    EXPECT_EQ(locked->GetValue(true, true), 0);
    EXPECT_EQ(camera.GetFlags(), uint32_t(StubCamera::FlagOpen));
}

// A wait that fails fails again at once: the callback sees it once, and the grab ends with the
// producer's reason unless the callback ended it already; either way it is undone.
TEST_F(StubProducer, FailedWaitEndsTheGrabOnce) {
    ::setenv("RG_STUB_FAIL", "EventGetData", 1);
    Init();
    StubCamera camera;
    camera.Open();
    // goOn is what the callback answers to the failed wait: true makes the grab report the
    // producer's reason as an exception, false ends it quietly.
    struct Case {
        bool goOn;
        const char* description;
    };
    // Both cases use the same open camera, so the second also shows that the first left nothing
    // prepared behind.
    for (const Case& c :
         {Case{true, "Failed to wait for a new buffer: EventGetData refused by the script"},
          Case{false, "(no exception)"}}) {
        SCOPED_TRACE(c.goOn);
        int failures = 0;
        EXPECT_EQ(Description([&] {
                      camera.GrabContinuous(3, 1000, [&](GrabResult r, std::vector<PartInfo> p) {
                          EXPECT_EQ(r.m_status, GrabIncomplete);
                          // A failed wait delivers no frame, so a callback has to look at the
                          // status before it touches the buffer or the parts.
                          EXPECT_EQ(r.m_buffer, nullptr);
                          EXPECT_TRUE(p.empty());
                          // Bounded, so that a grab that goes on cannot hang the test.
                          return ++failures < 100 && c.goOn;
                      });
                  }),
                  c.description);
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(camera.GetFlags(), uint32_t(StubCamera::FlagOpen));
        GenApi::CIntegerPtr locked = camera.RemoteDeviceNodeMap._GetNode("TLParamsLocked");
        EXPECT_EQ(locked->GetValue(true, true), 0);
    }
}

TEST_F(StubProducer, SecondGrabAndMissingCallbackAreRefused) {
    Init();
    StubCamera camera;
    camera.Open();
    std::string inner;
    camera.GrabContinuous(3, 5000, [&](GrabResult, std::vector<PartInfo>) {
        // Called from the running grab's own callback, so the second grab must be refused at once;
        // waiting for the first to end would never return. The exception is caught here and does
        // not reach the outer loop.
        inner = Description([&] {
            camera.GrabContinuous(3, 5000, [](GrabResult, std::vector<PartInfo>) { return false; });
        });
        return false;
    });
    EXPECT_EQ(inner, "Continuous grabbing already has been started. Stop it first.");
    struct Client {
        bool On(GrabResult, std::vector<PartInfo>) { return false; }
    };
    // The class is named explicitly because it cannot be deduced from a bare nullptr.
    EXPECT_EQ(Description([&] { camera.GrabContinuous<Client>(3, 10, nullptr, &Client::On); }),
              "GrabContinuous(): Pointer to class instance must not be nullptr!");
}

TEST_F(StubProducer, FirstUrlsThatCannotBeServedAreRefusedBeforeAnyAllocation) {
    Init();
    struct Case {
        const char* url;
        const char* message;
    } cases[] = {
        {"file:///tmp/camera.xml", "The URL file:///tmp/camera.xmlis not supported."},
        {"Local:camsim_vireo.xml;100000",
         "Failed to get length and or address from URL Local:camsim_vireo.xml;100000"},
        // A length the helper never allocates: refused before the read.
        {"local:///huge.xml;100000;ffffffff",
         "The XML file of URL local:///huge.xml;100000;ffffffff is larger than 67108864 bytes or "
         "empty."},
    };
    // Each URL is set before its own new camera opens, since it is the opening that reads it. The
    // length ffffffff is 4,294,967,295 bytes, far above the 64 MiB limit of 67,108,864.
    for (const auto& c : cases) {
        StubSet("url", c.url);
        StubCamera camera;
        EXPECT_EQ(Description([&] { camera.Open(); }), c.message);
        EXPECT_FALSE(camera.IsOpen());
    }
    // A mixed-case scheme without slashes is served; the camera opens after the failures.
    StubSet("url", "LoCaL:camsim_vireo.xml;100000;0");
    StubCamera empty;
    // A length of 0 is refused with the same message as one that is too large. Getting this
    // message, and not "not supported", shows that the mixed-case scheme was accepted and the URL
    // parsed.
    EXPECT_NE(Description([&] { empty.Open(); }).find("larger than"), std::string::npos);
    StubSet("url", "");
    StubCamera camera;
    camera.Open();
    EXPECT_TRUE(camera.IsOpen());
}

// A camera that stops answering is reported as an I/O failure, never as "not available": the
// presence check has to ask the camera, past the node map's cache, to see it gone.
TEST_F(StubProducer, ASilentCameraIsNoLongerPresent) {
    Init();
    StubCamera camera;
    camera.Open();
    GenApi::CIntegerPtr payload = camera.RemoteDeviceNodeMap._GetNode("PayloadSize");
    ASSERT_GT(payload->GetValue(), 0);  // in the cache from here on, where the node caches
    EXPECT_TRUE(camera.IsDevicePresent());
    StubSet("lost", "1");
    EXPECT_FALSE(camera.IsDevicePresent());
    StubSet("lost", "0");
    // Absence is not remembered: the answer turns back as soon as the camera responds.
    EXPECT_TRUE(camera.IsDevicePresent());
    camera.Close();
    // A closed camera is simply not present; asking does not throw.
    EXPECT_FALSE(camera.IsDevicePresent());
}

// The producer's device-lost notice is seen with no port access, while another thread's grab
// holds the camera lock, and a reopened camera starts without it; a producer that offers none
// says so and reports nothing.
TEST_F(StubProducer, TheProducersDeviceLostNoticeIsSeenWithoutAccessingTheCamera) {
    ::setenv("RG_STUB_FRAMES", "1", 1);
    Init();
    // The same steps run with and without the event, so the expected answers are the value of
    // offered itself.
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "offered" : "not offered");
        StubSet("nolostevent", offered ? "0" : "1");
        StubCamera camera;
        camera.Open();
        // The return value tells the caller whether a notice can come at all; without it,
        // IsDeviceLost staying false would prove nothing.
        EXPECT_EQ(camera.WatchDeviceLost(), offered);
        std::atomic<int> results{0};
        std::thread grab([&] {
            camera.GrabContinuous(3, 60000, [&](GrabResult, std::vector<PartInfo>) {
                ++results;
                return true;
            });
        });
        while (results.load() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The grab now waits for a frame that never comes, holding the camera lock.
        EXPECT_FALSE(camera.IsDeviceLost());
        StubSet("lost", "1");
        EXPECT_EQ(camera.IsDeviceLost(), offered);
        EXPECT_EQ(camera.IsDeviceLost(), offered) << "the notice is kept once seen";
        // Still only the first frame's result, so neither question had to wait until the grab's
        // wait ended.
        EXPECT_EQ(results.load(), 1) << "asking waited for the grab";
        // The camera answers again before the stop and the reopening, so both run against a
        // working device.
        StubSet("lost", "0");
        camera.StopGrabbing();
        grab.join();
        camera.Close();
        camera.Open();
        // Watching is asked for again after the reopening; the earlier request is not relied on.
        EXPECT_EQ(camera.WatchDeviceLost(), offered);
        EXPECT_FALSE(camera.IsDeviceLost()) << "a reopened camera is not lost";
        camera.Close();
    }
    StubSet("nolostevent", "0");
}

TEST_F(StubProducer, RemovalIsReportedOnceByTheRemotePort) {
    Init();
    StubCamera camera;
    camera.Open();
    struct Client {
        // Keeps the count and the sender, so the test can tell both how often the callback came
        // and for which camera.
        void OnRemoved(StubCamera* c) {
            ++m_calls;
            m_camera = c;
        }
        int m_calls = 0;
        StubCamera* m_camera = nullptr;
    } client;
    camera.RegisterRemovalCallback(&client, &Client::OnRemoved);
    StubSet("gone", "1");
    GenApi::CIntegerPtr depth = camera.RemoteDeviceNodeMap._GetNode("DepthMax");
    // Both accesses fail with the same message, but only the first may call the client.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Description([&] { (void)depth->GetValue(true, true); }),
                  "Device has been removed.");
    EXPECT_EQ(client.m_calls, 1);
    EXPECT_EQ(client.m_camera, &camera);
    EXPECT_FALSE(camera.IsDevicePresent());
    StubSet("gone", "0");
    // A null client ends the registration. It is needed because client is declared after camera
    // and so is destroyed first, which would leave the camera with a dangling pointer.
    camera.RegisterRemovalCallback<Client>(nullptr, &Client::OnRemoved);
}

// The camera features the programs use by name, as the simulated camera offers them.
TEST_F(StubProducer, CamsimOffersEveryFeatureTheProgramsUse) {
    Init();
    StubCamera camera;
    camera.Open();
    // The wrapper converts to the plain interface pointer, which is valid only while the camera
    // stays open.
    GenApi::INodeMap* map = camera.RemoteDeviceNodeMap;
    struct Case {
        const char* name;
        GenApi::EInterfaceType type;
    } cases[] = {
        {"PayloadSize", GenApi::intfIInteger},
        {"TLParamsLocked", GenApi::intfIInteger},
        {"AcquisitionStart", GenApi::intfICommand},
        {"AcquisitionStop", GenApi::intfICommand},
        {"OperatingMode", GenApi::intfIEnumeration},
        {"FilterSpatial", GenApi::intfIBoolean},
        {"FilterTemporal", GenApi::intfIBoolean},
        {"OutlierRemoval", GenApi::intfIBoolean},
        {"DepthMin", GenApi::intfIInteger},
        {"DepthMax", GenApi::intfIInteger},
        {"Rectification", GenApi::intfIEnumeration},
        {"ComponentSelector", GenApi::intfIEnumeration},
        {"ComponentEnable", GenApi::intfIBoolean},
        {"PixelFormat", GenApi::intfIEnumeration},
        {"DeviceSFNCVersionMajor", GenApi::intfIInteger},
        {"SequenceEnable", GenApi::intfIBoolean},
        {"SequenceSetTotalNumber", GenApi::intfIInteger},
        {"SequenceSetIndex", GenApi::intfIInteger},
        {"SequenceSetLoad", GenApi::intfICommand},
        {"SequenceSetStore", GenApi::intfICommand},
        {"SequencerMode", GenApi::intfIEnumeration},
        {"SequencerConfigurationMode", GenApi::intfIEnumeration},
        {"SequencerSetSelector", GenApi::intfIInteger},
        {"SequencerSetLoad", GenApi::intfICommand},
        {"SequencerSetSave", GenApi::intfICommand},
        {"Root", GenApi::intfICategory},
    };
    for (const auto& c : cases) {
        GenApi::INode* node = map->GetNode(c.name);
        // Must stop the test here, because the next line uses the node.
        ASSERT_NE(node, nullptr) << c.name;
        // The type matters as much as the name: a smart pointer such as CIntegerPtr comes out
        // empty when the node has another interface.
        EXPECT_EQ(node->GetPrincipalInterfaceType(), c.type) << c.name;
    }
    // For these names only existence is checked, not the type.
    for (const char* name : {"DeviceCalibOffset", "ProcessingMode", "ExposureAuto",
                             "ExposureTimeSelector", "ExposureTime"})
        EXPECT_NE(map->GetNode(name), nullptr) << name;
    GenApi::CEnumerationPtr mode = map->GetNode("OperatingMode");
    for (const char* entry : {"LongRangeHQ", "LongRange", "MidRange", "ShortRange"}) {
        // Written and read back, so each mode is shown to be selectable and not just listed.
        mode->FromString(entry, true);
        EXPECT_EQ(std::string(mode->ToString()), entry);
    }
    GenApi::CEnumerationPtr selector = map->GetNode("ComponentSelector");
    for (const char* entry : {"Range", "Intensity", "Confidence"})
        EXPECT_NE(selector->GetEntryByName(entry), nullptr) << entry;
    // The component has to be selected before the pixel format is read, since the format belongs
    // to the selected component.
    selector->FromString("Range", true);
    GenApi::CEnumerationPtr format = map->GetNode("PixelFormat");
    EXPECT_EQ(std::string(format->ToString()), "Coord3D_ABC32f");
    GenApi::CEnumerationPtr rectification = map->GetNode("Rectification");
    EXPECT_NE(rectification->GetEntryByName("Off"), nullptr);
}

TEST_F(StubProducer, FailedAnnounceUndoesThePreparation) {
    ::setenv("RG_STUB_FAIL", "DSAnnounceBuffer", 1);
    Init();
    StubCamera camera;
    camera.Open();
    EXPECT_EQ(Description([&] {
                  camera.GrabContinuous(3, 1000,
                                        [](GrabResult, std::vector<PartInfo>) { return false; });
              }),
              "Failed to announce buffer: DSAnnounceBuffer refused by the script");
    EXPECT_EQ(camera.GetFlags(), uint32_t(StubCamera::FlagOpen));
    // Lifts the scripted failure while the camera stays open, so the next grab shows that the
    // failed preparation blocks nothing.
    StubSet("fail", "");
    int frames = 0;
    camera.GrabContinuous(3, 5000, [&](GrabResult r, std::vector<PartInfo>) {
        // A result that is not complete ends the grab without being counted, so reaching 3 means
        // that the first three results were all complete.
        return r.m_status == GrabComplete && ++frames < 3;
    });
    EXPECT_EQ(frames, 3);
}
