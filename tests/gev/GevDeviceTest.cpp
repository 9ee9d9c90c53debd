// The GigE Vision device module and its remote port against the simulated camera: access,
// control privilege and heartbeat, the description file by its URL, register and memory access.
#include "GevFixture.h"

#include "GenApi/CNodeMapRef.h"
#include "gev/AcquisitionCommands.h"
#include "gev/CCameraDevicePortGEV.h"
#include "gev/CDeviceGEV.h"
#include "transport/gvcp/ControlChannel.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

using namespace gevtest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDeviceSubnet = "10.14.1.0/24";
const std::string kDeviceId = "Norvex vireo-3d-640 (CS14F01)";

class GevDevice : public GevFixture {
protected:
    void SetUp() override {
        RG_REQUIRE_NETNS();
        StartRig(kDeviceSubnet, 1);
    }
    // camsim with the given options, listed.
    void Camera(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--serial", "CS14F01"});
        StartCamera(0, args);
        ASSERT_EQ(DiscoverUntil(1), std::vector<std::string>{kDeviceId});
    }
    // The camera's GVCP port, for a second host talking to it directly.
    sockaddr_in ControlAddress() const {
        sockaddr_in camera{};
        camera.sin_family = AF_INET;
        camera.sin_port = htons(3956);
        inet_pton(AF_INET, m_rig->CameraAddress(0).c_str(), &camera.sin_addr);
        return camera;
    }
    DEV_HANDLE Open(DEVICE_ACCESS_FLAGS flags) {
        DEV_HANDLE dev = nullptr;
        EXPECT_EQ(IFOpenDevice(m_if, kDeviceId.c_str(), flags, &dev), GC_ERR_SUCCESS);
        return dev;
    }
    // The remote port's first URL, "local:///<name>;<address>;<length>[?query]", and its parts.
    struct PortUrl {
        std::string text;
        std::string name;
        unsigned address = 0;
        unsigned length = 0;
    };
    static bool ReadPortUrl(PORT_HANDLE port, PortUrl& url) {
        char text[256] = {};
        size_t size = sizeof text;
        if (GCGetPortURL(port, text, &size) != GC_ERR_SUCCESS) return false;
        url.text = text;
        char name[32] = {};
        if (std::sscanf(text, "local:///%31[^;];%x;%x", name, &url.address, &url.length) != 3)
            return false;
        url.name = name;
        return true;
    }
    // The camera's log of the READMEM commands it received (camsim --read-log).
    struct ReadLog {
        char dir[40] = "/tmp/rg_gev_reads.XXXXXX";
        std::string path;
        ReadLog() {
            if (mkdtemp(dir) != nullptr) path = std::string(dir) + "/reads";
        }
        ~ReadLog() {
            std::remove(path.c_str());
            rmdir(dir);
        }
        // Bytes of [address, address + length) the camera was asked for so far. A command the
        // channel sent again after a late acknowledge comes right behind itself: one read.
        uint64_t BytesOf(uint64_t address, uint64_t length) const {
            std::ifstream in(path);
            long long ns = 0;
            unsigned long long at = 0, count = 0, lastAt = ~0ull, lastCount = 0;
            uint64_t bytes = 0;
            while (in >> ns >> at >> count) {
                const uint64_t from = std::max<uint64_t>(at, address);
                const uint64_t to = std::min<uint64_t>(at + count, address + length);
                if (from < to && (at != lastAt || count != lastCount)) bytes += to - from;
                lastAt = at;
                lastCount = count;
            }
            return bytes;
        }
    };
    void SetMechanism(DEV_HANDLE dev, uint32_t mechanism) {
        ASSERT_EQ(WriteModuleRegister(dev, rg::gev::CDeviceGEV::kRegEndianessMechanism, mechanism),
                  GC_ERR_SUCCESS);
    }
};

TEST_F(GevDevice, OpensWithEachAccessFlag) {
    Camera();
    struct Case {
        DEVICE_ACCESS_FLAGS flags;
        GC_ERROR open;
        uint32_t ccp;    // the camera's control privilege register while open
        GC_ERROR write;  // a camera register write through the remote port
        int32_t accessStatus;
    };
    constexpr int32_t kRW = DEVICE_ACCESS_STATUS_READWRITE, kRO = DEVICE_ACCESS_STATUS_READONLY;
    const Case cases[] = {
        {DEVICE_ACCESS_UNKNOWN, GC_ERR_ACCESS_DENIED, 0, 0, 0},
        {DEVICE_ACCESS_NONE, GC_ERR_ACCESS_DENIED, 0, 0, 0},
        {DEVICE_ACCESS_READONLY, GC_ERR_SUCCESS, 0, GC_ERR_ACCESS_DENIED, kRO},
        {DEVICE_ACCESS_CONTROL, GC_ERR_SUCCESS, 2, GC_ERR_SUCCESS, kRW},
        {DEVICE_ACCESS_EXCLUSIVE, GC_ERR_SUCCESS, 3, GC_ERR_SUCCESS, kRW},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        DEV_HANDLE dev = nullptr;
        ASSERT_EQ(IFOpenDevice(m_if, kDeviceId.c_str(), c.flags, &dev), c.open);
        if (c.open != GC_ERR_SUCCESS) continue;
        const PORT_HANDLE port = RemotePort(dev);
        EXPECT_EQ(CameraRegister(port, kCcp), c.ccp);
        EXPECT_EQ(WriteCameraRegister(port, 0x00E8, 0x41424300), c.write);  // user-defined name
        EXPECT_EQ(DeviceInt(kDeviceId, DEVICE_INFO_ACCESS_STATUS), c.accessStatus);
        ASSERT_EQ(DevClose(dev), GC_ERR_SUCCESS);
    }
}

TEST_F(GevDevice, SecondHostHoldingExclusiveAccessKeepsUsOut) {
    Camera();
    Lx::ControlChannel* other = nullptr;
    ASSERT_EQ(Lx::ControlChannel::Create(ControlAddress(), 3, 3000, &other), LX_OK);
    DEV_HANDLE dev = nullptr;
    EXPECT_EQ(IFOpenDevice(m_if, kDeviceId.c_str(), DEVICE_ACCESS_CONTROL, &dev),
              GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(IFOpenDevice(m_if, kDeviceId.c_str(), DEVICE_ACCESS_EXCLUSIVE, &dev),
              GC_ERR_RESOURCE_IN_USE);
    GC_ERROR code = GC_ERR_SUCCESS;
    const std::string text = LastErrorText(&code);
    EXPECT_EQ(code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_NE(text.find("The device is controlled by another application. Err: The camera "
                        "refused: access is denied"),
              std::string::npos)
        << text;
    EXPECT_EQ(other->Release(), LX_OK);
    dev = Open(DEVICE_ACCESS_EXCLUSIVE);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(CameraRegister(RemotePort(dev), kCcp), 3u);
}

// An open that fails after its privilege write reached the camera gives the privilege back at
// once: the camera is free for the next open, not "in use" until its heartbeat time-out (3 s)
// ends. A monitor's read of the camera's CCP, well inside that time, shows it. The open's code
// is the last error's, and the last error's text is the cause, as the trace gives it.
TEST_F(GevDevice, AFailedOpenGivesTheControlPrivilegeBack) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* command;  // on camsim's control input before the open
        bool reopens;         // a second open succeeds (the camera itself is sound)
        GC_ERROR code;        // returned by the open and read back as the last error
        const char* cause;    // in the last error's text
    };
    const Case cases[] = {
        {"the privilege write is answered with a later id",
         {},
         "ack-id-ahead-next 1",
         true,
         GC_ERR_NOT_AVAILABLE,
         "Err: The camera's answer does not match the command (0xE100000B)"},
        {"every answer to the privilege write is lost",
         {},
         "ack-drop-next 3",
         true,
         GC_ERR_NOT_AVAILABLE,
         "Err: No answer came from the camera (it did not refuse: every attempt went "
         "unanswered) (0xE101800B)"},
        {"the description's URL cannot be used",
         {"--url-query", " v1.0"},
         nullptr,
         false,
         GC_ERR_IO,
         "\" cannot be used: no ';' follows the file's extension."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera(c.args);
        if (c.command != nullptr) {
            m_cameras.back()->Command(c.command);
            std::this_thread::sleep_for(100ms);  // camsim reads its stdin on its own thread
        }
        const auto start = std::chrono::steady_clock::now();
        DEV_HANDLE dev = nullptr;
        EXPECT_EQ(IFOpenDevice(m_if, kDeviceId.c_str(), DEVICE_ACCESS_CONTROL, &dev), c.code);
        GC_ERROR code = GC_ERR_SUCCESS;
        const std::string text = LastErrorText(&code);
        EXPECT_EQ(code, c.code);
        EXPECT_NE(text.find(c.cause), std::string::npos) << text;
        EXPECT_EQ(text.find("refused"), std::string::npos) << text;
        Lx::ControlChannel* monitor = nullptr;
        ASSERT_EQ(Lx::ControlChannel::Create(ControlAddress(), 0, 3000, &monitor), LX_OK);
        const uint32_t ccpAddress = kCcp;
        uint32_t ccp = 0xFFFFFFFF;
        EXPECT_EQ(monitor->ReadReg(&ccpAddress, &ccp, 1), LX_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms) << "too late to tell";
        EXPECT_EQ(ccp, 0u);
        EXPECT_EQ(monitor->Release(), LX_OK);
        if (c.reopens) {
            dev = Open(DEVICE_ACCESS_CONTROL);
            ASSERT_NE(dev, nullptr);
            EXPECT_EQ(CameraRegister(RemotePort(dev), kCcp), 2u);
            ASSERT_EQ(DevClose(dev), GC_ERR_SUCCESS);
        }
        m_cameras.clear();
    }
}

// The heartbeat time-out is written through the remote port: in both mechanisms the channel's
// timer takes it (a too short one is refused, a register written behind the timer's back would
// be put back at the next tick), and control lasts well beyond the camera's time-out.
TEST_F(GevDevice, HeartbeatRegisterWritesTakeTheHeartbeatPathAndKeepControl) {
    Camera();
    DEV_HANDLE dev = Open(DEVICE_ACCESS_CONTROL);
    ASSERT_NE(dev, nullptr);
    const PORT_HANDLE port = RemotePort(dev);
    EXPECT_EQ(CameraRegister(port, kHeartbeatTimeout), 3000u);
    uint32_t timeout = 1500;
    for (uint32_t mechanism : {0u, 1u}) {
        SCOPED_TRACE(mechanism);
        SetMechanism(dev, mechanism);
        EXPECT_EQ(WriteCameraRegister(port, kHeartbeatTimeout, 100), GC_ERR_IO);
        EXPECT_EQ(CameraRegister(port, kHeartbeatTimeout), mechanism == 0 ? 3000u : 1500u);
        ASSERT_EQ(WriteCameraRegister(port, kHeartbeatTimeout, timeout), GC_ERR_SUCCESS);
        // Half of the register cannot be applied to the timer.
        uint8_t half[4] = {0, 0, 0x03, 0xE8};
        size_t size = 4;
        EXPECT_EQ(GCWritePort(port, kHeartbeatTimeout - 2, half, &size), GC_ERR_INVALID_PARAMETER);
        // Well beyond the camera's time-out: without heartbeats the privilege would have lapsed.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * timeout / 2));
        EXPECT_EQ(CameraRegister(port, kHeartbeatTimeout), timeout);
        EXPECT_EQ(CameraRegister(port, kCcp), 2u);
        EXPECT_EQ(WriteCameraRegister(port, 0x00E8, 0x41424300), GC_ERR_SUCCESS);
        timeout += 200;
    }
}

TEST_F(GevDevice, RemotePortReadsTheDescriptionByItsUrl) {
    struct Case {
        std::vector<std::string> args;
        std::string extension;
        std::string magic;
    };
    const Case cases[] = {
        {{}, ".xml", "<?xml"},
        {{"--xml-zip"}, ".zip", "PK\x03\x04"},
        {{"--url-query", "?SchemaVersion=1.1.0"}, ".xml", "<?xml"},
        {{"--xml-zip", "--url-query", "?SchemaVersion=1.1.0"}, ".zip", "PK\x03\x04"},
        {{"--url-query", "?SchemaVersion=1.0.0"}, ".xml", "<?xml"},
        // Text after the length, as "%x;%x" reads it, is no part of the location.
        {{"--url-query", " (factory file)"}, ".xml", "<?xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension + (c.args.empty() ? "" : " " + c.args.back()));
        Camera(c.args);
        DEV_HANDLE dev = Open(DEVICE_ACCESS_READONLY);
        ASSERT_NE(dev, nullptr);
        const PORT_HANDLE port = RemotePort(dev);
        uint32_t urls = 0;
        ASSERT_EQ(GCGetNumPortURLs(port, &urls), GC_ERR_SUCCESS);
        ASSERT_EQ(urls, 1u);
        // local:///DeviceGEV.xml;100000;<length>?SchemaVersion=1.1.0: the version camsim's
        // description declares, zipped or not, whatever the camera's own URL says.
        PortUrl url;
        ASSERT_TRUE(ReadPortUrl(port, url)) << url.text;
        const unsigned address = url.address, length = url.length;
        EXPECT_EQ(url.name, "DeviceGEV" + c.extension);
        EXPECT_NE(url.text.find("?SchemaVersion=1.1.0"), std::string::npos) << url.text;
        size_t size = 0;
        for (const auto& [cmd, expected] :
             {std::pair{URL_INFO_SCHEMA_VER_MAJOR, 1}, std::pair{URL_INFO_SCHEMA_VER_MINOR, 1}}) {
            int32_t value = -1;
            size = sizeof value;
            INFO_DATATYPE type = 0;
            ASSERT_EQ(GCGetPortURLInfo(port, 0, cmd, &type, &value, &size), GC_ERR_SUCCESS);
            EXPECT_EQ(value, expected) << "command " << cmd;
        }
        // The file's own length, as the camera's first URL gives it: read whole, it ends with
        // its own last bytes (a NUL of padding would break a strict XML parser; a ZIP file
        // without a comment ends with its 22-byte end record).
        char first[513] = {};
        size = 512;
        ASSERT_EQ(GCReadPort(port, 0x0200, first, &size), GC_ERR_SUCCESS);
        unsigned cameraLength = 0;
        ASSERT_EQ(std::sscanf(std::strchr(first, ';'), ";%*x;%x", &cameraLength), 1) << first;
        EXPECT_EQ(length, cameraLength) << first;
        ASSERT_GT(length, 64u);
        std::vector<char> file(length);
        size = file.size();
        ASSERT_EQ(GCReadPort(port, address, file.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, file.size());
        EXPECT_EQ(std::string(file.data(), c.magic.size()), c.magic);
        if (c.extension == ".zip") {
            EXPECT_EQ(std::string(file.end() - 22, file.end() - 18), "PK\x05\x06");
        } else {
            EXPECT_NE(file.back(), '\0');
        }
        if (c.extension == ".xml") {
            EXPECT_NE(std::string(file.data(), file.size()).find("</RegisterDescription>"),
                      std::string::npos);
        }
        char info[64] = {};
        size = sizeof info;
        INFO_DATATYPE type = 0;
        ASSERT_EQ(GCGetPortInfo(port, PORT_INFO_VENDOR, &type, info, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(std::string(info), "Norvex");
        ASSERT_EQ(DevClose(dev), GC_ERR_SUCCESS);
        m_cameras.clear();
    }
}

// The device module takes the acquisition commands from the camera's description before the
// first stream opens, from what the consumer read of it through the port when that was the whole
// file: the open itself reads only the file's head (its declared schema version), and the file
// crosses the wire once an opening.
TEST_F(GevDevice, TheDescriptionCrossesTheWireOnceAnOpening) {
    ReadLog log;
    ASSERT_FALSE(log.path.empty());
    Camera({"--read-log", log.path});
    uint64_t earlier = 0;  // read in the openings before
    for (const bool consumerReads : {true, false}) {
        SCOPED_TRACE(consumerReads ? "the consumer reads the file" : "the consumer reads nothing");
        DEV_HANDLE dev = Open(DEVICE_ACCESS_CONTROL);
        ASSERT_NE(dev, nullptr);
        const PORT_HANDLE port = RemotePort(dev);
        PortUrl url;
        ASSERT_TRUE(ReadPortUrl(port, url)) << url.text;
        const uint64_t before = log.BytesOf(url.address, url.length);
        // The open read no more than the file's head.
        EXPECT_LT(before - earlier, uint64_t{url.length} / 4);
        if (consumerReads) {
            std::vector<char> file(url.length);
            size_t size = file.size();
            ASSERT_EQ(GCReadPort(port, url.address, file.data(), &size), GC_ERR_SUCCESS);
        }
        const uint64_t read = log.BytesOf(url.address, url.length);
        EXPECT_EQ(read - before, consumerReads ? url.length : 0u);
        DS_HANDLE ds = nullptr;
        ASSERT_EQ(DevOpenDataStream(dev, "Stream0", &ds), GC_ERR_SUCCESS);
        ASSERT_EQ(DSClose(ds), GC_ERR_SUCCESS);
        ASSERT_EQ(DevOpenDataStream(dev, "Stream0", &ds), GC_ERR_SUCCESS);
        ASSERT_EQ(DSClose(ds), GC_ERR_SUCCESS);
        // Read whole once, by the consumer or else by the device module for the first stream.
        earlier = log.BytesOf(url.address, url.length);
        EXPECT_EQ(earlier - before, uint64_t{url.length});
        ASSERT_EQ(DevClose(dev), GC_ERR_SUCCESS);
    }
}

// What the port hands the device module as the camera's description: what the consumer's reads
// brought in when they cover the file in order from its start, else the file read from the
// camera; either way the same file, from which the commands come as the camera writes them.
TEST_F(GevDevice, ThePortKeepsTheConsumersReadOfTheDescription) {
    // A read of the file from `from` to `to`, in bytes from its start; the file's tail is its
    // last word and the bytes after it, so that a file whose length is no multiple of 4 ends in
    // a read of such a size.
    constexpr int64_t kEnd = -1, kTail = -2;
    struct Piece {
        int64_t from, to;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<Piece> reads;
        bool cameraRead;  // the port reads the file from the camera for the device module
        uint32_t access = DEVICE_ACCESS_STATUS_READWRITE;
    };
    const Case cases[] = {
        {"whole in one read", {}, {{0, kEnd}}, false},
        {"in order in pieces, the last the file's tail",
         {},
         {{0, 1024}, {1024, kTail}, {kTail, kEnd}},
         false},
        {"a piece, then the whole from the start", {}, {{0, 2048}, {0, kEnd}}, false},
        {"pieces out of order", {}, {{1024, kEnd}, {0, 1024}}, true},
        {"the file's start only", {}, {{0, 1024}}, true},
        {"a read of the file that misses its start", {}, {{4, kEnd}}, true},
        {"nothing read", {}, {}, true},
        // Nothing is kept where no command can be carried.
        {"whole, through a port that writes nothing",
         {},
         {{0, kEnd}},
         true,
         DEVICE_ACCESS_STATUS_READONLY},
        {"zipped, whole", {"--xml-zip"}, {{0, kEnd}}, false},
        {"the stop as value 2 of the start register, whole",
         {"--stop-as-start-value"},
         {{0, kEnd}},
         false},
    };
    ReadLog log;
    ASSERT_FALSE(log.path.empty());
    const std::vector<std::string>* running = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (running == nullptr || *running != c.args) {
            m_cameras.clear();
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--read-log", log.path});
            Camera(args);
            running = &c.args;
        }
        Lx::ControlChannel* channel = nullptr;
        ASSERT_EQ(Lx::ControlChannel::Create(ControlAddress(), 2, 3000, &channel), LX_OK);
        std::string kept, reference;
        uint64_t cameraRead = 0;
        rg::gev::CCameraDevicePortGEV::CameraUrl url;
        {
            rg::gev::CCameraDevicePortGEV port(channel, nullptr, c.access);
            ASSERT_EQ(port.Open(), GC_ERR_SUCCESS);
            char first[513] = {};
            size_t size = 512;
            ASSERT_EQ(port.ReadPort(0x0200, first, &size), GC_ERR_SUCCESS);
            ASSERT_EQ(rg::gev::CCameraDevicePortGEV::ParseCameraUrl(first, url), GC_ERR_SUCCESS);
            const int64_t length = int64_t(url.length);
            const int64_t tail = length - 4 - length % 4;
            auto at = [&](int64_t x) { return x == kEnd ? length : x == kTail ? tail : x; };
            for (const Piece& p : c.reads) {
                const int64_t from = at(p.from), to = at(p.to);
                std::vector<char> bytes(size_t(to - from));
                size = bytes.size();
                ASSERT_EQ(port.ReadPort(url.address + uint64_t(from), bytes.data(), &size),
                          GC_ERR_SUCCESS)
                    << from << " " << to;
            }
            const uint64_t before = log.BytesOf(url.address, url.length);
            kept = port.ReadDescription();
            cameraRead = log.BytesOf(url.address, url.length) - before;
            // Taken once: the port reads it from the camera when asked again.
            EXPECT_EQ(port.ReadDescription(), kept);
        }
        {
            rg::gev::CCameraDevicePortGEV port(channel, nullptr, DEVICE_ACCESS_STATUS_READWRITE);
            ASSERT_EQ(port.Open(), GC_ERR_SUCCESS);
            reference = port.ReadDescription();
        }
        EXPECT_EQ(cameraRead, c.cameraRead ? uint64_t{url.length} : 0u);
        ASSERT_NE(reference.find("</RegisterDescription>"), std::string::npos);
        EXPECT_EQ(kept, reference);
        const rg::gev::CameraRead read = [channel](uint64_t address, void* data, size_t length) {
            return channel->ReadMem(static_cast<uint32_t>(address), data,
                                    static_cast<uint32_t>(length)) == LX_OK;
        };
        rg::gev::CarriedCommands::Command start, stop;
        ASSERT_TRUE(rg::gev::DescribedAcquisitionCommands(kept, read, start, stop));
        const bool stopAsStart = !c.args.empty() && c.args[0] == "--stop-as-start-value";
        EXPECT_EQ(start.address, 0x01000100u);
        EXPECT_EQ(start.bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
        EXPECT_EQ(stop.address, stopAsStart ? 0x01000100u : 0x01000108u);
        EXPECT_EQ(stop.bytes, (std::vector<uint8_t>{uint8_t(stopAsStart ? 2 : 1), 0, 0, 0}));
        EXPECT_EQ(channel->Release(), LX_OK);
    }
}

// A camera whose zipped description is damaged (its CRC-32 does not match): the camera opens,
// but neither the port nor a consumer loading the file uses what the archive holds.
TEST_F(GevDevice, ADamagedZippedDescriptionIsNeverUsed) {
    Camera({"--xml-zip-bad-crc"});
    DEV_HANDLE dev = Open(DEVICE_ACCESS_READONLY);
    ASSERT_NE(dev, nullptr);
    const PORT_HANDLE port = RemotePort(dev);
    PortUrl url;
    ASSERT_TRUE(ReadPortUrl(port, url)) << url.text;
    EXPECT_EQ(url.name, "DeviceGEV.zip");
    // The archive declares 1.1 inside; it is not believed, the default is announced.
    EXPECT_NE(url.text.find("?SchemaVersion=1.0.0"), std::string::npos) << url.text;
    std::vector<char> file(url.length);
    size_t size = file.size();
    ASSERT_EQ(GCReadPort(port, url.address, file.data(), &size), GC_ERR_SUCCESS);
    GenApi::CNodeMapRef map;
    try {
        map._LoadXMLFromZIPData(file.data(), file.size());
        ADD_FAILURE() << "a damaged description loaded";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("is damaged: CRC error"), std::string::npos)
            << e.GetDescription();
    }
    ASSERT_EQ(DevClose(dev), GC_ERR_SUCCESS);
}

// A camera whose URL the port cannot use: the open fails, and the last error says why.
TEST_F(GevDevice, AnUnusableUrlSaysWhatIsWrongWithIt) {
    Camera({"--url-query", " v1.0"});
    DEV_HANDLE dev = nullptr;
    EXPECT_NE(IFOpenDevice(m_if, kDeviceId.c_str(), DEVICE_ACCESS_READONLY, &dev), GC_ERR_SUCCESS);
    GC_ERROR code = GC_ERR_SUCCESS;
    char text[1024] = {};
    size_t size = sizeof text;
    ASSERT_EQ(GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_IO);
    const std::string message = text;
    EXPECT_EQ(message.rfind("The camera's description URL \"Local:", 0), 0u) << message;
    EXPECT_NE(message.find(" v1.0\" cannot be used: no ';' follows the file's extension."),
              std::string::npos)
        << message;
}

TEST_F(GevDevice, RegistersMemoryAndTheEdgesOfTheAddressSpace) {
    Camera();
    DEV_HANDLE dev = Open(DEVICE_ACCESS_CONTROL);
    ASSERT_NE(dev, nullptr);
    const PORT_HANDLE port = RemotePort(dev);

    // Version 2.0, most significant byte first in both mechanisms.
    for (uint32_t mechanism : {0u, 1u}) {
        SetMechanism(dev, mechanism);
        uint8_t b[4] = {};
        size_t size = 4;
        ASSERT_EQ(GCReadPort(port, 0x0000, b, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0, 2, 0, 0}));
    }
    SetMechanism(dev, 0);

    // Memory: more than one GVCP command's worth, written and read back.
    std::vector<uint8_t> pattern(1200);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + 1);
    size_t size = pattern.size();
    ASSERT_EQ(GCWritePort(port, 0x02570000, pattern.data(), &size), GC_ERR_SUCCESS);
    std::vector<uint8_t> back(pattern.size());
    size = back.size();
    ASSERT_EQ(GCReadPort(port, 0x02570000, back.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(back, pattern);
    EXPECT_EQ(size, pattern.size());

    struct Case {
        const char* what;
        uint64_t address;
        size_t size;
        GC_ERROR read;
    };
    const Case cases[] = {
        {"size 0", 0x0000, 0, GC_ERR_INVALID_PARAMETER},
        {"size not a multiple of 4", 0x0000, 6, GC_ERR_INVALID_PARAMETER},
        {"last word of the space (unmapped)", 0xFFFFFFFC, 4, GC_ERR_IO},
        {"end past 2^32", 0xFFFFFFFC, 8, GC_ERR_INVALID_ADDRESS},
        {"address 2^32", 0x100000000ull, 4, GC_ERR_INVALID_ADDRESS},
        {"port flag, one byte", 0xF378751A, 1, GC_ERR_SUCCESS},
        {"port flag, two bytes", 0xF378751A, 2, GC_ERR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(std::max<size_t>(c.size, 1), 0xEE);
        size_t n = c.size;
        EXPECT_EQ(GCReadPort(port, c.address, buffer.data(), &n), c.read) << c.what;
        if (c.read == GC_ERR_SUCCESS) {
            EXPECT_EQ(buffer[0], 0) << c.what;
        }
        n = c.size;
        if (c.address != 0xF378751A) {
            const GC_ERROR write = c.read == GC_ERR_IO ? GC_ERR_IO : c.read;
            EXPECT_EQ(GCWritePort(port, c.address, buffer.data(), &n), write) << c.what;
        }
    }
    // A write that is refused leaves the camera's memory as it was.
    size = 8;
    ASSERT_EQ(GCReadPort(port, 0x02570000, back.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 8),
              std::vector<uint8_t>(pattern.begin(), pattern.begin() + 8));
}

TEST_F(GevDevice, ModuleRegistersDriveTheControlChannel) {
    Camera();
    DEV_HANDLE dev = Open(DEVICE_ACCESS_CONTROL);
    ASSERT_NE(dev, nullptr);
    using D = rg::gev::CDeviceGEV;
    // Port reads answer the channel's own settings, not the values Open stored.
    EXPECT_EQ(ModuleRegister<uint32_t>(dev, D::kRegLinkCommandTimeout), 200u);
    EXPECT_EQ(ModuleRegister<uint32_t>(dev, D::kRegLinkCommandRetryCount), 2u);
    ASSERT_EQ(WriteModuleRegister(dev, D::kRegLinkCommandTimeout, 5000), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteModuleRegister(dev, D::kRegLinkCommandRetryCount, 4), GC_ERR_SUCCESS);
    EXPECT_EQ(ModuleRegister<uint32_t>(dev, D::kRegLinkCommandTimeout), 5000u);
    EXPECT_EQ(ModuleRegister<uint32_t>(dev, D::kRegLinkCommandRetryCount), 4u);
    EXPECT_EQ(ModuleRegister<uint32_t>(dev, D::kRegDeviceIp), 0x0A0E010Au);
    EXPECT_EQ(ModuleRegister<uint32_t>(dev, D::kRegDeviceSubnetMask), 0xFFFFFF00u);
    EXPECT_EQ(ModuleRegister<uint32_t>(dev, 0x0004), 0u);  // StreamSelectorMax

    uint32_t streams = 0;
    ASSERT_EQ(DevGetNumDataStreams(dev, &streams), GC_ERR_SUCCESS);
    EXPECT_EQ(streams, 1u);
    char id[32] = {};
    size_t size = sizeof id;
    ASSERT_EQ(DevGetDataStreamID(dev, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(id), "Stream0");

    // A mechanism other than 0 and 1 is stored and changes nothing.
    ASSERT_EQ(WriteModuleRegister(dev, D::kRegEndianessMechanism, 2), GC_ERR_SUCCESS);
    EXPECT_EQ(ModuleRegister<uint32_t>(dev, D::kRegEndianessMechanism), 2u);
    EXPECT_EQ(CameraRegister(RemotePort(dev), 0x0000), 0x00020000u);
}

}  // namespace
