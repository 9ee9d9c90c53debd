// A GenTL producer of the tests' own, built as a .cti: one interface with scripted cameras whose
// registers and GenICam description are the simulated camera's (camsim::Device, reached through
// its own memory commands), and a data stream that delivers two-part buffers shaped like the
// real producer's: part 0 Coord3D_ABC32f points, part 1 Mono16 intensity.
//
// Script (environment, read by GCInitLib; also settable at run time through RgStubSet):
//   RG_STUB_DEVICES   number of cameras (default 2)
//   RG_STUB_ZIP       1: the cameras' first URL names a ZIP archive
//   RG_STUB_LOG       file that gets one line per camera register write
//   RG_STUB_FRAMES    frames delivered per acquisition before the camera goes quiet (0: no end)
//   RG_STUB_FRAME_US  pause between frames in microseconds (0: as fast as buffers return)
//   RG_STUB_FIRST_ID  first frame id (default 1)
//   RG_STUB_ID_STEP   step from one frame id to the next (default 1; 2 loses every other frame)
//   RG_STUB_FAIL      name of one GenTL function that fails with GC_ERR_ERROR
//   RG_STUB_NO_IPADDR 1: DEVICE_INFO_IPADDR is not supported
//   lost (RgStubSet)  1: the camera no longer answers: port accesses fail with GC_ERR_IO, no
//                     more frames, and the device's module event reports the loss (record id
//                     1234) when the device module's EventNotification of DeviceLost is On
//   nolostevent (RgStubSet) 1: the device module offers no module event (GCRegisterEvent on a
//                     device fails), like a producer without a device-lost notice
//   gone (RgStubSet)  1: port accesses of the camera answer GC_ERR_NOT_AVAILABLE
//   absent (RgStubSet) 1: the interface lists no camera (one unplugged and not found again);
//                     a camera open already stays open
//   url (RgStubSet)   the cameras' first URL instead of camsim's
//   failwith (RgStubSet) "CODE TEXT": the failing function (RG_STUB_FAIL, "fail") returns CODE
//                     with TEXT as the last error, as a real producer words its refusals;
//                     empty: GC_ERR_ERROR with "<function> refused by the script"
// The log file also gets "GCCloseLib" when the library is closed and "unloaded" when the stub's
// static objects are destroyed, so a test sees the order of the two.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Device.h"
#include "GenTL.h"
#include "Registers.h"
#include "camsim_scene.h"

namespace {

using namespace std::chrono_literals;

// Handles cross the C interface as void pointers, so the tag stored in Object is what tells a
// device handle from a stream or buffer handle. As compares it before casting down. Device and
// Stream are also the kinds that derive from Module and answer port reads from their own
// description, while Remote leads to the simulated camera's registers.
enum class Kind { System, Interface, Device, Remote, Stream, Event, Buffer };

// Common base of what is handed out as a handle. The void pointer is cast straight back to Object,
// so Object has to stay the first base of every handle type; putting another base in front of it
// would shift the address and make m_kind read garbage.
struct Object {
    explicit Object(Kind k) : m_kind(k) {}
    virtual ~Object() = default;
    Kind m_kind;
};

// In the static TLS block, set aside when the library is loaded: a block allocated on a thread's
// first use instead outlives the library's unloading in that thread's TLS table, where
// LeakSanitizer, scanning at the program's exit, fails on it.
#define RG_STUB_TLS thread_local __attribute__((tls_model("initial-exec")))
// The last error is kept per thread, so a failure in an event-waiting thread does not overwrite
// what another thread is about to read through GCGetLastError. Successful calls do not reset it.
RG_STUB_TLS GC_ERROR t_lastCode = GC_ERR_SUCCESS;
RG_STUB_TLS std::string t_lastText;

// Records code and text for GCGetLastError and hands the code back, so that an error path can be a
// single return statement. It touches thread-local state only and needs no lock.
GC_ERROR Fail(GC_ERROR code, const std::string& text) {
    t_lastCode = code;
    t_lastText = text;
    return code;
}

// The fallback applies only when the variable is not set. A variable set to an empty string yields
// that empty string: RG_STUB_DEVICES set but empty reaches atoi as "" and gives 0 cameras, not 2.
std::string Env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// Settings that steer the stub's answers. GCInitLib and RgStubSet write them under g_mutex, and
// the entry points and the acquisition thread read them under the same lock, so a change takes
// effect at the next call or the next wake-up.
struct Script {
    int m_devices = 2;
    bool m_zip = false;
    std::string m_log;
    uint64_t m_frames = 0;
    uint64_t m_frameUs = 0;
    uint64_t m_firstId = 1;
    uint64_t m_idStep = 1;
    std::string m_fail;
    // Used only together with a non-empty m_failText; with an empty text FailAsScripted answers
    // GC_ERR_ERROR whatever is stored here.
    GC_ERROR m_failCode = GC_ERR_ERROR;
    std::string m_failText;  // empty: the function's name and "refused by the script"
    bool m_noIpAddr = false;
    std::atomic<bool> m_lost{false};
    bool m_noLostEvent = false;
    bool m_gone = false;
    bool m_absent = false;
    std::string m_url;
};

// Opens, appends and closes for each line, so a line is in the file as soon as the call returns
// and a test can read the log while the library is still loaded. An empty path turns logging off,
// and a file that cannot be opened is passed over silently.
void LogLine(const std::string& path, const char* line) {
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

// Its destructor runs when the stub's static objects go, at unload or process exit.
struct UnloadMark {
    // The path is read from the environment again instead of from g_script: g_script is declared
    // after this object, so it is destroyed first and its string is already gone when this
    // destructor runs.
    ~UnloadMark() { LogLine(Env("RG_STUB_LOG"), "unloaded"); }
} g_unloadMark;

// One lock for the script, the object tree, the buffer queues and the run flags. It is not
// recursive, so code that holds it must not call Stream::Stop, which locks it itself.
std::mutex g_mutex;
Script g_script;
bool g_initialised = false;

// Compares with the exact name of the exported function, as STUB_ENTER passes it. An empty m_fail
// matches no function.
bool Failing(const char* function) {
    return g_script.m_fail == function;
}

// Chooses between the two forms of refusal. With no text set, DSStartAcquisition fails with
// "DSStartAcquisition refused by the script"; with a text set, the code and wording given through
// failwith are used unchanged.
GC_ERROR FailAsScripted(const char* function) {
    return g_script.m_failText.empty()
               ? Fail(GC_ERR_ERROR, std::string(function) + " refused by the script")
               : Fail(g_script.m_failCode, g_script.m_failText);
}

// The device module's event control: the device-lost notice is switched on through these.
constexpr uint64_t kEventSelectorReg = 0x10, kEventNotificationReg = 0x14;
constexpr int32_t kDeviceLostEventId = 1234;
// The addresses 0x10 and 0x14 in this text repeat kEventSelectorReg and kEventNotificationReg and
// must change together with them. The enumeration values matter as well: LossPending expects
// selector 0 for DeviceLost and notification 1 for On. The pPort name has to equal the port name
// that Camera gives to kModuleXml.
const std::string kEventControlXml =
    "<Enumeration Name=\"EventSelector\"><EnumEntry Name=\"DeviceLost\"><Value>0</Value>"
    "</EnumEntry><pValue>EventSelectorReg</pValue></Enumeration>\n"
    "<IntReg Name=\"EventSelectorReg\"><Address>0x10</Address><Length>4</Length>"
    "<AccessMode>RW</AccessMode><pPort>DevicePort</pPort><Sign>Unsigned</Sign>"
    "<Endianess>LittleEndian</Endianess></IntReg>\n"
    "<Enumeration Name=\"EventNotification\"><EnumEntry Name=\"Off\"><Value>0</Value>"
    "</EnumEntry><EnumEntry Name=\"On\"><Value>1</Value></EnumEntry>"
    "<pValue>EventNotificationReg</pValue></Enumeration>\n"
    "<IntReg Name=\"EventNotificationReg\"><Address>0x14</Address><Length>4</Length>"
    "<AccessMode>RW</AccessMode><pPort>DevicePort</pPort><Sign>Unsigned</Sign>"
    "<Endianess>LittleEndian</Endianess></IntReg>\n";

// Module node maps: a register each, enough for our engine to load and read; `extra` adds
// nodes to the device module's map.
const std::string kModuleXml(const char* model, const char* port, const char* feature,
                             const std::string& extra = std::string()) {
    // Builds a map with one read-only 4-byte feature at address 0, the register that Module::Read
    // answers with a fixed value. The port name goes in twice, as the register's pPort and as the
    // Port node, since a register can only be resolved through a port node of that name.
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<RegisterDescription ModelName=\"") +
           model +
           "\" VendorName=\"Test\" ToolTip=\"stub\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" "
           "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" "
           "SubMinorVersion=\"0\" ProductGuid=\"00000000-0000-0000-0000-000000000001\" "
           "VersionGuid=\"00000000-0000-0000-0000-000000000002\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
           "<Category Name=\"Root\" NameSpace=\"Standard\"><pFeature>" +
           feature +
           "</pFeature></Category>\n"
           "<IntReg Name=\"" +
           feature +
           "\" NameSpace=\"Standard\"><Address>0x0</Address><Length>4</Length>"
           "<AccessMode>RO</AccessMode><pPort>" +
           port +
           "</pPort><Sign>Unsigned</Sign>"
           "<Endianess>LittleEndian</Endianess></IntReg>\n" +
           extra + "<Port Name=\"" + port + "\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
}

// A module whose registers live in the stub itself, in contrast to the remote device, whose
// accesses go on to the simulated camera. Camera and Stream derive from it, so a device handle can
// be used as a port as well.
struct Module : Object {
    Module(Kind k, std::string xml, std::string fileName)
        : Object(k), m_xml(std::move(xml)), m_file(std::move(fileName)) {}
    // The description lies at 0x1000; register 0 holds a fixed value, m_registers the
    // writable ones.
    GC_ERROR Read(uint64_t address, void* buffer, size_t* size) {
        // Register accesses must be exactly 4 bytes long; another length at address 0 falls
        // through to the checks below and ends as an invalid address.
        if (address == 0 && *size == 4) {
            const uint32_t v = 42;
            std::memcpy(buffer, &v, 4);
            return GC_ERR_SUCCESS;
        }
        if (auto it = m_registers.find(address); it != m_registers.end() && *size == 4) {
            std::memcpy(buffer, &it->second, 4);
            return GC_ERR_SUCCESS;
        }
        // The description may be read in pieces, as long as the piece ends within the text. With a
        // text of 2000 bytes, a read of 500 at 0x1000 + 1500 succeeds and one of 501 there is
        // refused.
        if (address >= 0x1000 && address - 0x1000 + *size <= m_xml.size()) {
            std::memcpy(buffer, m_xml.data() + (address - 0x1000), *size);
            return GC_ERR_SUCCESS;
        }
        return Fail(GC_ERR_INVALID_ADDRESS, "no register there");
    }
    GC_ERROR Write(uint64_t address, const void* buffer, size_t size) {
        // Only addresses already present in m_registers can be written. The map is filled when a
        // device is opened, so a write never creates a register, and the description and register
        // 0 stay read-only.
        auto it = m_registers.find(address);
        if (it == m_registers.end() || size != 4) return Fail(GC_ERR_ACCESS_DENIED, "read-only");
        std::memcpy(&it->second, buffer, 4);
        return GC_ERR_SUCCESS;
    }
    std::string Url() const {
        char b[128];
        std::snprintf(b, sizeof b, "local:///%s;1000;%zx", m_file.c_str(), m_xml.size());
        return b;
    }
    std::string m_xml;
    std::string m_file;
    std::map<uint64_t, uint32_t> m_registers;
};

// Bookkeeping for one announced buffer. The memory belongs to the application; the stub keeps the
// pointer and never frees it. FillBuffer sets the frame fields, which are zero until the first
// delivery.
struct Buffer : Object {
    Buffer() : Object(Kind::Buffer) {}
    uint8_t* m_base = nullptr;
    // Capacity given at announcement, in contrast to m_filled, which is the number of bytes the
    // last frame put there.
    size_t m_size = 0;
    // The application's own pointer, passed back untouched with the new-buffer event and when the
    // buffer is revoked.
    void* m_private = nullptr;
    bool m_announced = true;
    bool m_incomplete = false;
    size_t m_filled = 0;
    uint64_t m_frameId = 0;
    uint64_t m_timestamp = 0;
    uint32_t m_width = 0, m_height = 0;
};

struct Event;

// An open data stream with its buffers and its delivery thread. A buffer moves from m_input to
// m_output when Acquire fills it, leaves m_output when EventGetData reports it, and returns to
// m_input only when the application queues it again.
struct Stream : Module {
    Stream()
        : Module(Kind::Stream, kModuleXml("StubStream", "StreamPort", "StreamAnnouncedBufferCount"),
                 "stream.xml") {}
    // Owners call Stop() without the stub lock before destroying a stream.
    void Stop();
    struct Camera* m_camera = nullptr;
    // Owns the announced buffers. The two queues hold plain pointers into this list, which is why
    // DSRevokeBuffer refuses a buffer that is still in one of them.
    std::vector<std::unique_ptr<Buffer>> m_buffers;
    std::deque<Buffer*> m_input;
    std::deque<Buffer*> m_output;
    Event* m_event = nullptr;
    std::thread m_thread;
    // Tells Acquire to go on. It is changed under g_mutex, so the thread cannot miss the change
    // between testing its condition and going to sleep.
    bool m_running = false;
};

// The new-buffer event of a stream, or the module event of a device.
struct Event : Object {
    Event() : Object(Kind::Event) {}
    Stream* m_stream = nullptr;
    // Set for a module event, null for a new-buffer event, where m_stream is set instead.
    // EventGetData picks its route by this pointer.
    struct Camera* m_device = nullptr;
    // A kill request that stays set until a wait consumes it, so a kill that arrives before the
    // wait still ends that wait. Several kills before one wait count as one.
    bool m_kill = false;
};

// Shared by delivery threads and event waits, which sleep on different conditions. It has to be
// signalled with notify_all: notify_one could wake a thread whose condition is still false and
// leave the right one asleep.
std::condition_variable g_cv;

// One scripted camera in two roles: it is the device module with its own small register set, and
// it holds the simulated camera that the remote port reaches through Access. It stays in the
// interface's list when closed, so it can be opened again with the simulated device's state kept.
struct Camera : Module {
    Camera(int index, bool zip)
        : Module(Kind::Device,
                 kModuleXml("StubDevice", "DevicePort", "DeviceAccessCount", kEventControlXml),
                 "device.xml") {
        camsim::Config c;
        // The second serial number is a prefix of the first, "CS00001" against "CS000010", so a
        // consumer that picks a camera by partial match can take the wrong one and a test will
        // notice. Further cameras get "CS92", "CS93" and so on.
        c.serial = index == 0 ? "CS000010" : index == 1 ? "CS00001" : "CS9" + std::to_string(index);
        // Only the first camera has a user-defined name; the others let a test see how an empty
        // name is handled.
        c.userName = index == 0 ? "left" : "";
        c.xmlZip = zip;
        m_config = c;
        camsim::NetworkIdentity net;
        net.ip = 0x0A000000u + 10 + index;
        m_device = std::make_unique<camsim::Device>(c, net);
        m_id = "Norvex " + c.model + " (" + c.serial + ")";
        m_ip = "10.0.0." + std::to_string(10 + index);
        camsim_scene_default(&m_scene);
    }
    // One memory command to the simulated camera; status 0 is success.
    uint16_t Mem(bool write, uint32_t address, uint8_t* data, uint32_t size) {
        // A read command carries the address, two zero bytes and a 16-bit length, all most
        // significant byte first. For 512 bytes the last two become 0x02 and 0x00.
        std::vector<uint8_t> body(8);
        body[0] = uint8_t(address >> 24);
        body[1] = uint8_t(address >> 16);
        body[2] = uint8_t(address >> 8);
        body[3] = uint8_t(address);
        if (write) {
            // A write has no length field: the body is cut back to the 4 address bytes and the
            // data follows directly, so its length is implied by the length of the body.
            body.resize(4);
            body.insert(body.end(), data, data + size);
        } else {
            body[6] = uint8_t(size >> 8);
            body[7] = uint8_t(size);
        }
        camsim::GvcpCommand cmd;
        cmd.flags = 1;
        cmd.command = write ? camsim::kWriteMemCmd : camsim::kReadMemCmd;
        cmd.length = uint16_t(body.size());
        cmd.reqId = ++m_reqId;
        cmd.body = body;
        camsim::Effects fx;
        const camsim::Bytes ack =
            m_device->Handle(cmd, {0x0A000001, 40000}, camsim::Device::Clock::now(), fx);
        // The status is the first 16-bit word of the acknowledge, high byte first.
        const uint16_t status = uint16_t(ack[0] << 8 | ack[1]);
        // The data starts at byte 12, after the 8-byte acknowledge header and the 4 address bytes.
        // Nothing is copied when the status reports an error, so the caller's buffer keeps its
        // former content.
        if (status == 0 && !write) std::memcpy(data, ack.data() + 8 + 4, size);
        return status;
    }
    GC_ERROR Access(bool write, uint64_t address, uint8_t* data, size_t size);

    camsim::Config m_config;
    std::unique_ptr<camsim::Device> m_device;
    camsim_scene m_scene{};
    std::string m_id, m_ip;
    uint16_t m_reqId = 0;
    bool m_open = false;
    bool m_acquiring = false;  // AcquisitionStart written, AcquisitionStop not yet
    std::unique_ptr<Stream> m_stream;
    // The id for the next frame. It is set when the data stream is opened, not when acquisition
    // starts, so ids run on across a stop and restart on the same stream.
    uint64_t m_nextId = 1;
    Event* m_moduleEvent = nullptr;
    // Makes the loss a single notice per opening: ModuleEventGetData sets it when the record is
    // delivered and IFOpenDevice clears it.
    bool m_lossReported = false;  // by the module event, since the device was opened
    // The loss waits in the module event: the camera is lost, the notice is on, and it was not
    // taken yet.
    bool LossPending() const {
        // Needs both event registers to exist, since at throws for a missing key. IFOpenDevice
        // creates them, and a module event can only be registered on an open device, so they are
        // there by the time a wait gets here.
        return g_script.m_lost && !m_lossReported && m_registers.at(kEventSelectorReg) == 0 &&
               m_registers.at(kEventNotificationReg) == 1;
    }
};

// Stands for the camera's own port. It is an object apart from Camera because the device handle
// and the remote port handle must be told apart: the same address is a module register through one
// and a camera register through the other.
struct Remote : Object {
    Remote() : Object(Kind::Remote) {}
    Camera* m_camera = nullptr;
};

struct Interface : Object {
    Interface() : Object(Kind::Interface) {}
    // Holds pointers, not Camera objects, because the camera's address is the device handle and
    // must not move when the vector grows.
    std::vector<std::unique_ptr<Camera>> m_cameras;
    std::vector<std::unique_ptr<Remote>> m_remotes;
    bool m_open = false;
};

struct System : Object {
    System() : Object(Kind::System) {}
    bool m_open = false;
    bool m_listed = false;
    // A member by value, so the interface handle is the address of this member and ceases to be
    // valid with the System.
    Interface m_interface;
};

// Null while no system is open. Moving it out, as TLClose and GCCloseLib do, makes Known reject
// all handles at once, even before the objects themselves are destroyed.
std::unique_ptr<System> g_system;

// The registers whose writes are worth a log line; for other addresses it returns null and Access
// logs nothing. A test that needs to see another register written has to have it added here.
const char* RegisterName(uint32_t address) {
    switch (address) {
        case camsim::reg::kOperatingMode:
            return "OperatingMode";
        case camsim::reg::kFilterSpatial:
            return "FilterSpatial";
        case camsim::reg::kFilterTemporal:
            return "FilterTemporal";
        case camsim::reg::kOutlierRemoval:
            return "OutlierRemoval";
        case camsim::reg::kTLParamsLocked:
            return "TLParamsLocked";
        case camsim::reg::kAcquisitionStart:
            return "AcquisitionStart";
        case camsim::reg::kAcquisitionStop:
            return "AcquisitionStop";
        default:
            return nullptr;
    }
}

// Carries out a port access of the remote device. The script's states come first, lost before
// gone, so a camera set to both answers GC_ERR_IO. The caller must hold g_mutex.
GC_ERROR Camera::Access(bool write, uint64_t address, uint8_t* data, size_t size) {
    if (g_script.m_lost) return Fail(GC_ERR_IO, "the camera does not answer");
    if (g_script.m_gone) return Fail(GC_ERR_NOT_AVAILABLE, "the camera is gone");
    if (size % 4 != 0) return Fail(GC_ERR_INVALID_PARAMETER, "size not a multiple of 4");
    for (size_t done = 0; done < size;) {
        // A single memory command moves at most 512 bytes. An access of 1300 bytes is split into
        // 512, 512 and 276. If a later piece fails, the earlier ones have already taken effect.
        const uint32_t n = uint32_t(std::min<size_t>(size - done, 512));
        const uint16_t status = Mem(write, uint32_t(address + done), data + done, n);
        if (status != 0) {
            char t[64];
            std::snprintf(t, sizeof t, "camera status 0x%04x", status);
            return Fail(GC_ERR_IO, t);
        }
        done += n;
    }
    // Log lines and the acquisition state come from single 4-byte register writes that the camera
    // accepted. A longer write that happens to cover one of these registers is passed to the
    // camera but not noticed here.
    if (write && size == 4) {
        uint32_t v;
        std::memcpy(&v, data, 4);
        if (const char* name = RegisterName(uint32_t(address)); name && !g_script.m_log.empty())
            if (FILE* f = std::fopen(g_script.m_log.c_str(), "a")) {
                std::fprintf(f, "write %s = %u\n", name, v);
                std::fclose(f);
            }
        // The write itself counts, whatever its value. Together with a running stream and a queued
        // buffer this is what lets Acquire deliver, hence the notify that follows.
        if (address == camsim::reg::kAcquisitionStart) m_acquiring = true;
        if (address == camsim::reg::kAcquisitionStop) m_acquiring = false;
        g_cv.notify_all();
    }
    return GC_ERR_SUCCESS;
}

// Fills one buffer like the real producer: points of the scene's range values, then intensity.
void FillBuffer(Camera& cam, Buffer& b, uint64_t id, std::vector<uint8_t>& frame) {
    // Runs under g_mutex, called from Acquire, and sets all frame fields again, so nothing from
    // the buffer's last use remains.
    const uint32_t w = cam.m_scene.width, h = cam.m_scene.height;
    b.m_frameId = id;
    b.m_timestamp = id * 33'000'000ull;
    b.m_width = w;
    b.m_height = h;
    // 14 bytes per pixel: three floats for the point and one 16-bit intensity. A 640 x 480 scene
    // needs 307200 * 14 = 4300800 bytes.
    const size_t need = size_t(w) * h * 14;
    // A buffer that is too small is still delivered, but marked incomplete with nothing filled and
    // its memory untouched, so the application sees a damaged frame and not a missing one.
    if (b.m_size < need) {
        b.m_incomplete = true;
        b.m_filled = 0;
        return;
    }
    // The caller's vector is reused for each frame, which avoids an allocation per frame after the
    // first.
    frame.resize(camsim_frame_size(&cam.m_scene));
    camsim_fill_frame(&cam.m_scene, id, frame.data());
    auto* points = reinterpret_cast<float*>(b.m_base);
    const auto* range = reinterpret_cast<const uint16_t*>(frame.data());
    for (uint32_t i = 0; i < h; ++i)
        for (uint32_t j = 0; j < w; ++j) {
            const uint16_t r = range[size_t(i) * w + j];
            float* p = points + (size_t(i) * w + j) * 3;
            // Range 0 means no measurement. NaN in all three coordinates keeps it distinct from a
            // real point at the origin.
            if (r == 0) {
                p[0] = p[1] = p[2] = std::nanf("");
                continue;
            }
            // Scales the full 16-bit range to 0 to 10000, so 65535 becomes 10000 and 13107 becomes
            // 2000. x and y then follow from the pinhole model: a pixel at column cx has x = 0 at
            // any depth.
            const float z = float(r * 10000.0 / 65535.0);
            p[0] = (float(j) - cam.m_scene.cx) * z / cam.m_scene.fx;
            p[1] = (float(i) - cam.m_scene.cy) * z / cam.m_scene.fy;
            p[2] = z;
        }
    // The simulated frame holds all range values first, then all intensities, 2 bytes each. The
    // intensities go behind the points at 12 bytes per pixel, the same offset that
    // DSGetBufferPartInfo reports for part 1.
    std::memcpy(b.m_base + size_t(w) * h * 12, frame.data() + size_t(w) * h * 2, size_t(w) * h * 2);
    b.m_incomplete = false;
    b.m_filled = need;
}

// Body of the delivery thread, from DSStartAcquisition until Stop. It keeps g_mutex except while
// waiting or pausing, so a buffer taken from the input queue is in the output queue before another
// thread can look, and DSRevokeBuffer cannot slip in between.
void Acquire(Stream* s) {
    Camera& cam = *s->m_camera;
    std::vector<uint8_t> frame;
    // Counts from zero for each started acquisition, since each one runs this function anew. With
    // m_frames at 3 the thread delivers three frames, then sleeps until it is stopped or the limit
    // is raised.
    uint64_t delivered = 0;
    std::unique_lock lock(g_mutex);
    for (;;) {
        // Stopping is tested apart from the other conditions, so the thread also ends when the
        // camera is lost, has no buffers or has reached its frame limit.
        g_cv.wait(lock, [&] {
            return !s->m_running || (cam.m_acquiring && !s->m_input.empty() && !g_script.m_lost &&
                                     (g_script.m_frames == 0 || delivered < g_script.m_frames));
        });
        if (!s->m_running) return;
        Buffer* b = s->m_input.front();
        s->m_input.pop_front();
        FillBuffer(cam, *b, cam.m_nextId, frame);
        // With first id 1 and step 2 the application sees 1, 3, 5, which looks like every other
        // frame being lost although no buffer was dropped.
        cam.m_nextId += g_script.m_idStep;
        s->m_output.push_back(b);
        ++delivered;
        g_cv.notify_all();
        if (g_script.m_frameUs) {
            // The lock is released during the pause, as calls from the application would otherwise
            // stall for the whole frame time. After the pause the full condition is tested again,
            // because a stop or loss may have come meanwhile. A stop has to wait for a pause in
            // progress to end.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(g_script.m_frameUs));
            lock.lock();
        }
    }
}

void Stream::Stop() {
    {
        std::lock_guard lock(g_mutex);
        m_running = false;
        g_cv.notify_all();
    }
    // Joined after the lock is released: the thread needs g_mutex to wake up and see m_running, so
    // joining while holding it would never return. Calling Stop on a stream that was never
    // started, or is already stopped, does nothing more than set the flag and notify.
    if (m_thread.joinable()) m_thread.join();
}

// Returns null for a null handle or one of another kind. It trusts that the pointer leads to an
// Object; whether the handle belongs to the open system is for Known to say.
template <class T>
T* As(void* h, Kind k) {
    auto* o = static_cast<Object*>(h);
    return o && o->m_kind == k ? static_cast<T*>(o) : nullptr;
}

// Validates the handle kind; the object table is small, so a search is enough.
bool Known(void* h) {
    // Compares addresses and never looks into the handle itself. The kind is not checked, so
    // callers combine this with As or test m_kind afterwards. The caller must hold g_mutex, as the
    // walk covers lists that other calls change.
    if (!g_system || !h) return false;
    if (h == g_system.get() || h == &g_system->m_interface) return true;
    for (auto& c : g_system->m_interface.m_cameras) {
        if (h == c.get() || h == c->m_stream.get()) return true;
        if (c->m_stream && (h == c->m_stream->m_event)) return true;
        if (c->m_moduleEvent && h == c->m_moduleEvent) return true;
        if (c->m_stream)
            for (auto& b : c->m_stream->m_buffers)
                if (h == b.get()) return true;
    }
    for (auto& r : g_system->m_interface.m_remotes)
        if (h == r.get()) return true;
    return false;
}

// Follows the usual two-step query: without a buffer only the needed size is returned, terminator
// included, so "Stream0" needs 8. A buffer that is too small also gets the needed size back, along
// with the error, and is not written to.
GC_ERROR PutString(const std::string& s, void* buffer, size_t* size) {
    if (!size) return Fail(GC_ERR_INVALID_PARAMETER, "no size");
    const size_t need = s.size() + 1;
    if (!buffer) {
        *size = need;
        return GC_ERR_SUCCESS;
    }
    if (*size < need) {
        *size = need;
        return Fail(GC_ERR_BUFFER_TOO_SMALL, "buffer too small");
    }
    std::memcpy(buffer, s.c_str(), need);
    *size = need;
    return GC_ERR_SUCCESS;
}

// Copies a fixed-size value and reports its type. T has to match the type constant passed beside
// it, because the consumer reads the bytes according to that constant. Unlike PutString it offers
// no size query: a null buffer is an error.
template <class T>
GC_ERROR PutValue(T v, INFO_DATATYPE type, INFO_DATATYPE* piType, void* buffer, size_t* size) {
    if (piType) *piType = type;
    if (!size || !buffer) return Fail(GC_ERR_INVALID_PARAMETER, "no buffer");
    if (*size < sizeof(T)) return Fail(GC_ERR_BUFFER_TOO_SMALL, "buffer too small");
    std::memcpy(buffer, &v, sizeof(T));
    *size = sizeof(T);
    return GC_ERR_SUCCESS;
}

// Opening of most entry points: takes the lock for the rest of the enclosing scope, then checks
// that the library is initialised, then gives the script its chance to refuse. The variable is
// named lock because some functions pass it on to a wait or to CloseStream. Where Stop must
// follow, the macro sits in an inner block so that the lock is gone by then.
#define STUB_ENTER(name)                               \
    std::unique_lock lock(g_mutex);                    \
    if (!g_initialised) return GC_ERR_NOT_INITIALIZED; \
    if (Failing(#name)) return FailAsScripted(#name);

// A module event's record: the event id and the payload, as the system's producer delivers
// the loss (payload 1).
GC_ERROR ModuleEventGetData(Event* e, void* pBuffer, size_t* piSize, uint64_t iTimeout,
                            std::unique_lock<std::mutex>& lock) {
    // The record is three 4-byte fields: event id at 0, payload length 4 at 4, payload 1 at 8. A
    // smaller buffer is refused before waiting, so the notice is not used up by a call that could
    // not receive it.
    constexpr size_t kRecordSize = 12;
    if (!pBuffer || !piSize || *piSize < kRecordSize)
        return Fail(GC_ERR_INVALID_PARAMETER, "small");
    Camera* c = e->m_device;
    auto ready = [&] { return e->m_kill || c->m_moduleEvent != e || c->LossPending(); };
    // Timeouts from 2^32 milliseconds up are treated as endless. This covers the all-ones value
    // for an infinite wait, which would overflow when converted to a chrono duration.
    if (iTimeout >= (1ull << 32))
        g_cv.wait(lock, ready);
    else if (!g_cv.wait_for(lock, std::chrono::milliseconds(iTimeout), ready))
        return Fail(GC_ERR_TIMEOUT, "timeout");
    if (c->m_moduleEvent != e) return Fail(GC_ERR_NOT_INITIALIZED, "event closed");
    // A kill is answered before a pending loss. The loss is not marked as reported in that case,
    // so the next wait still delivers it.
    if (e->m_kill) {
        e->m_kill = false;
        return Fail(GC_ERR_ABORT, "wait killed");
    }
    // From here LossPending is false, so a further wait on the same opening runs into its timeout
    // and does not report the same loss again.
    c->m_lossReported = true;
    const int32_t id = kDeviceLostEventId;
    const uint32_t length = 4, lost = 1;
    auto* out = static_cast<uint8_t*>(pBuffer);
    std::memcpy(out, &id, 4);
    std::memcpy(out + 4, &length, 4);
    std::memcpy(out + 8, &lost, 4);
    *piSize = kRecordSize;
    return GC_ERR_SUCCESS;
}

}  // namespace

extern "C" {

// Entry point for tests only, not part of GenTL. It works with or without an initialised library,
// but GCInitLib sets most of these values afresh, so run-time settings belong after it. Unknown
// keys are ignored.
GC_API void RgStubSet(const char* key, const char* value) {
    std::lock_guard lock(g_mutex);
    const std::string k = key;
    if (k == "lost")
        g_script.m_lost = std::string(value) == "1";
    else if (k == "nolostevent")
        g_script.m_noLostEvent = std::string(value) == "1";
    else if (k == "gone")
        g_script.m_gone = std::string(value) == "1";
    else if (k == "absent")
        g_script.m_absent = std::string(value) == "1";
    else if (k == "url")
        g_script.m_url = value;
    else if (k == "fail")
        g_script.m_fail = value;
    else if (k == "failwith") {
        char* text = nullptr;
        // strtol leaves the end pointer behind the number, and one separating space is skipped:
        // "-1005 no access" gives code -1005 and text "no access". An empty value gives an empty
        // text, which switches back to the standard refusal.
        g_script.m_failCode = static_cast<GC_ERROR>(std::strtol(value, &text, 10));
        g_script.m_failText = *text == ' ' ? text + 1 : text;
    } else if (k == "frames")
        g_script.m_frames = std::strtoull(value, nullptr, 10);
    else if (k == "frame_us")
        g_script.m_frameUs = std::strtoull(value, nullptr, 10);
    // A changed value can make a sleeping thread's condition true: a raised frame limit or a
    // camera no longer lost restarts delivery, and a new loss ends a wait on the module event.
    g_cv.notify_all();
}

// Does not use STUB_ENTER, since that requires the library to be initialised already. The run-time
// states such as lost and absent are cleared, so each initialisation starts with cameras that
// answer.
GC_ERROR GCInitLib(void) {
    std::lock_guard lock(g_mutex);
    if (g_initialised) return Fail(GC_ERR_RESOURCE_IN_USE, "already initialised");
    g_script.m_devices = std::atoi(Env("RG_STUB_DEVICES", "2").c_str());
    g_script.m_zip = Env("RG_STUB_ZIP") == "1";
    g_script.m_log = Env("RG_STUB_LOG");
    g_script.m_frames = std::strtoull(Env("RG_STUB_FRAMES", "0").c_str(), nullptr, 10);
    g_script.m_frameUs = std::strtoull(Env("RG_STUB_FRAME_US", "0").c_str(), nullptr, 10);
    g_script.m_firstId = std::strtoull(Env("RG_STUB_FIRST_ID", "1").c_str(), nullptr, 10);
    g_script.m_idStep = std::strtoull(Env("RG_STUB_ID_STEP", "1").c_str(), nullptr, 10);
    g_script.m_fail = Env("RG_STUB_FAIL");
    g_script.m_noIpAddr = Env("RG_STUB_NO_IPADDR") == "1";
    g_script.m_lost = false;
    g_script.m_noLostEvent = false;
    g_script.m_gone = false;
    g_script.m_absent = false;
    g_script.m_url.clear();
    g_initialised = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR GCCloseLib(void) {
    std::unique_ptr<System> sys;
    {
        std::lock_guard lock(g_mutex);
        if (!g_initialised) return GC_ERR_NOT_INITIALIZED;
        g_initialised = false;
        // The system is taken out under the lock, so other calls find it gone, but it is destroyed
        // only at the end of the function. The streams have to be stopped in between without the
        // lock, because destroying a std::thread that is still joinable ends the program.
        sys = std::move(g_system);
        LogLine(g_script.m_log, "GCCloseLib");
    }
    if (sys)
        for (auto& c : sys->m_interface.m_cameras)
            if (c->m_stream) c->m_stream->Stop();
    return GC_ERR_SUCCESS;
}

// Takes no lock and works before initialisation too, because it reads only the calling thread's
// own record. An empty text is reported as "No error".
GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    if (!piErrorCode || !piSize) return GC_ERR_INVALID_PARAMETER;
    *piErrorCode = t_lastCode;
    const std::string text = t_lastText.empty() ? "No error" : t_lastText;
    return PutString(text, sErrText, piSize);
}

GC_ERROR TLOpen(TL_HANDLE* phTL) {
    STUB_ENTER(TLOpen);
    if (!phTL) return Fail(GC_ERR_INVALID_PARAMETER, "no handle out");
    // One system at a time: a second open is refused until TLClose or GCCloseLib has taken the
    // first one away.
    if (g_system) return Fail(GC_ERR_RESOURCE_IN_USE, "open already");
    g_system = std::make_unique<System>();
    g_system->m_open = true;
    *phTL = g_system.get();
    return GC_ERR_SUCCESS;
}

GC_ERROR TLClose(TL_HANDLE hTL) {
    std::unique_ptr<System> sys;
    {
        // The inner block ends the lock before Stop is called below; Stop takes the same lock and
        // would otherwise deadlock.
        STUB_ENTER(TLClose);
        if (!g_system || hTL != g_system.get())
            return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
        sys = std::move(g_system);
    }
    for (auto& c : sys->m_interface.m_cameras)
        if (c->m_stream) c->m_stream->Stop();
    return GC_ERR_SUCCESS;
}

GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t) {
    STUB_ENTER(TLUpdateInterfaceList);
    if (!g_system || hTL != g_system.get()) return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
    // Reports a change at the first update after TLOpen and none after that, since the one
    // interface never comes or goes. Until this first update TLGetNumInterfaces answers 0.
    if (pbChanged) *pbChanged = !g_system->m_listed;
    g_system->m_listed = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) {
    STUB_ENTER(TLGetNumInterfaces);
    if (!g_system || hTL != g_system.get()) return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
    *piNumIfaces = g_system->m_listed ? 1 : 0;
    return GC_ERR_SUCCESS;
}

GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize) {
    STUB_ENTER(TLGetInterfaceID);
    if (!g_system || hTL != g_system.get()) return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
    if (iIndex != 0) return Fail(GC_ERR_INVALID_INDEX, "one interface");
    return PutString("StubInterface", sID, piSize);
}

GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface) {
    STUB_ENTER(TLOpenInterface);
    if (!g_system || hTL != g_system.get()) return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
    if (!sIfaceID || std::string(sIfaceID) != "StubInterface")
        return Fail(GC_ERR_INVALID_ID, "unknown id");
    g_system->m_interface.m_open = true;
    *phIface = &g_system->m_interface;
    return GC_ERR_SUCCESS;
}

GC_ERROR IFClose(IF_HANDLE hIface) {
    STUB_ENTER(IFClose);
    if (!g_system || hIface != &g_system->m_interface)
        return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
    g_system->m_interface.m_open = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t) {
    STUB_ENTER(IFUpdateDeviceList);
    if (!g_system || hIface != &g_system->m_interface)
        return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
    auto& cams = g_system->m_interface.m_cameras;
    // The cameras are created at the first update and kept from then on. Building the list anew
    // would free Camera objects whose addresses are in use as device handles.
    const bool changed = cams.empty() && g_script.m_devices > 0;
    if (cams.empty())
        for (int i = 0; i < g_script.m_devices; ++i)
            cams.push_back(std::make_unique<Camera>(i, g_script.m_zip));
    if (pbChanged) *pbChanged = changed;
    return GC_ERR_SUCCESS;
}

GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
    STUB_ENTER(IFGetNumDevices);
    if (!g_system || hIface != &g_system->m_interface)
        return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
    *piNumDevices = g_script.m_absent ? 0 : uint32_t(g_system->m_interface.m_cameras.size());
    return GC_ERR_SUCCESS;
}

GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
    STUB_ENTER(IFGetDeviceID);
    if (!g_system || hIface != &g_system->m_interface)
        return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
    auto& cams = g_system->m_interface.m_cameras;
    if (iIndex >= cams.size()) return Fail(GC_ERR_INVALID_INDEX, "no such device");
    return PutString(cams[iIndex]->m_id, sIDeviceID, piSize);
}

static Camera* FindCamera(const char* id) {
    if (!g_system || !id) return nullptr;
    for (auto& c : g_system->m_interface.m_cameras)
        if (c->m_id == id) return c.get();
    return nullptr;
}

GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    STUB_ENTER(IFGetDeviceInfo);
    if (!g_system || hIface != &g_system->m_interface)
        return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
    Camera* c = FindCamera(sDeviceID);
    if (!c) return Fail(GC_ERR_INVALID_ID, "unknown device");
    if (piType) *piType = INFO_DATATYPE_STRING;
    switch (iInfoCmd) {
        case DEVICE_INFO_ID:
            return PutString(c->m_id, pBuffer, piSize);
        case DEVICE_INFO_VENDOR:
            return PutString(c->m_config.vendor, pBuffer, piSize);
        case DEVICE_INFO_MODEL:
            return PutString(c->m_config.model, pBuffer, piSize);
        case DEVICE_INFO_DISPLAYNAME:
            return PutString(c->m_config.vendor + " " + c->m_config.model, pBuffer, piSize);
        case DEVICE_INFO_SERIAL_NUMBER:
            return PutString(c->m_config.serial, pBuffer, piSize);
        case DEVICE_INFO_USER_DEFINED_NAME:
            return PutString(c->m_config.userName, pBuffer, piSize);
        case DEVICE_INFO_IPADDR:
            if (g_script.m_noIpAddr) return Fail(GC_ERR_NOT_IMPLEMENTED, "no address query");
            return PutString(c->m_ip, pBuffer, piSize);
        default:
            return Fail(GC_ERR_NOT_IMPLEMENTED, "not answered");
    }
}

GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS,
                      DEV_HANDLE* phDevice) {
    STUB_ENTER(IFOpenDevice);
    if (!g_system || hIface != &g_system->m_interface)
        return Fail(GC_ERR_INVALID_HANDLE, "unknown handle");
    Camera* c = FindCamera(sDeviceID);
    if (!c) return Fail(GC_ERR_INVALID_ID, "unknown device");
    if (c->m_open) return Fail(GC_ERR_ACCESS_DENIED, "open already");
    uint8_t ccp[4] = {0, 0, 0, 3};
    if (c->Mem(true, camsim::reg::kCcp, ccp, 4) != 0)
        return Fail(GC_ERR_ACCESS_DENIED, "no control");
    c->m_open = true;
    c->m_registers = {{kEventSelectorReg, 0}, {kEventNotificationReg, 0}};
    c->m_lossReported = false;
    auto remote = std::make_unique<Remote>();
    remote->m_camera = c;
    g_system->m_interface.m_remotes.push_back(std::move(remote));
    *phDevice = c;
    return GC_ERR_SUCCESS;
}

GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
    STUB_ENTER(DevGetPort);
    auto* c = As<Camera>(hDevice, Kind::Device);
    if (!Known(hDevice) || !c || !c->m_open) return Fail(GC_ERR_INVALID_HANDLE, "unknown device");
    for (auto& r : g_system->m_interface.m_remotes)
        if (r->m_camera == c) {
            *phRemoteDevice = r.get();
            return GC_ERR_SUCCESS;
        }
    return Fail(GC_ERR_ERROR, "no port");
}

GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
    STUB_ENTER(DevGetNumDataStreams);
    if (!Known(hDevice) || !As<Camera>(hDevice, Kind::Device))
        return Fail(GC_ERR_INVALID_HANDLE, "unknown device");
    *piNumDataStreams = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID,
                            size_t* piSize) {
    STUB_ENTER(DevGetDataStreamID);
    if (!Known(hDevice) || !As<Camera>(hDevice, Kind::Device))
        return Fail(GC_ERR_INVALID_HANDLE, "unknown device");
    if (iIndex != 0) return Fail(GC_ERR_INVALID_INDEX, "one stream");
    return PutString("Stream0", sDataStreamID, piSize);
}

GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) {
    STUB_ENTER(DevOpenDataStream);
    auto* c = As<Camera>(hDevice, Kind::Device);
    if (!Known(hDevice) || !c) return Fail(GC_ERR_INVALID_HANDLE, "unknown device");
    if (!sDataStreamID || std::string(sDataStreamID) != "Stream0")
        return Fail(GC_ERR_INVALID_ID, "unknown stream");
    if (c->m_stream) return Fail(GC_ERR_RESOURCE_IN_USE, "open already");
    c->m_stream = std::make_unique<Stream>();
    c->m_stream->m_camera = c;
    c->m_nextId = g_script.m_firstId;
    *phDataStream = c->m_stream.get();
    return GC_ERR_SUCCESS;
}

static void CloseStream(Camera* c, std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<Stream> s = std::move(c->m_stream);
    if (!s) return;
    lock.unlock();
    s->Stop();
    lock.lock();
    delete s->m_event;
}

GC_ERROR DSClose(DS_HANDLE hDataStream) {
    STUB_ENTER(DSClose);
    auto* s = As<Stream>(hDataStream, Kind::Stream);
    if (!Known(hDataStream) || !s) return Fail(GC_ERR_INVALID_HANDLE, "unknown stream");
    CloseStream(s->m_camera, lock);
    return GC_ERR_SUCCESS;
}

GC_ERROR DevClose(DEV_HANDLE hDevice) {
    STUB_ENTER(DevClose);
    auto* c = As<Camera>(hDevice, Kind::Device);
    if (!Known(hDevice) || !c || !c->m_open) return Fail(GC_ERR_INVALID_HANDLE, "unknown device");
    CloseStream(c, lock);
    delete c->m_moduleEvent;
    c->m_moduleEvent = nullptr;
    g_cv.notify_all();
    uint8_t ccp[4] = {0, 0, 0, 0};
    (void)c->Mem(true, camsim::reg::kCcp, ccp, 4);
    c->m_open = false;
    c->m_acquiring = false;
    auto& rs = g_system->m_interface.m_remotes;
    for (auto it = rs.begin(); it != rs.end(); ++it)
        if ((*it)->m_camera == c) {
            rs.erase(it);
            break;
        }
    return GC_ERR_SUCCESS;
}

GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
    STUB_ENTER(GCGetNumPortURLs);
    if (!Known(hPort)) return Fail(GC_ERR_INVALID_HANDLE, "unknown port");
    *piNumURLs = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    STUB_ENTER(GCGetPortURLInfo);
    if (!Known(hPort)) return Fail(GC_ERR_INVALID_HANDLE, "unknown port");
    if (iURLIndex != 0 || iInfoCmd != URL_INFO_URL)
        return Fail(GC_ERR_NOT_IMPLEMENTED, "first URL only");
    if (piType) *piType = INFO_DATATYPE_STRING;
    auto* o = static_cast<Object*>(hPort);
    if (o->m_kind == Kind::Remote) {
        const auto& file = static_cast<Remote*>(o)->m_camera->m_device->Description();
        if (!g_script.m_url.empty()) return PutString(g_script.m_url, pBuffer, piSize);
        return PutString(camsim::FirstUrl(file, camsim::reg::kXmlBase), pBuffer, piSize);
    }
    if (o->m_kind == Kind::Device || o->m_kind == Kind::Stream)
        return PutString(static_cast<Module*>(o)->Url(), pBuffer, piSize);
    return Fail(GC_ERR_NOT_IMPLEMENTED, "no description");
}

GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    STUB_ENTER(GCReadPort);
    if (!Known(hPort)) return Fail(GC_ERR_INVALID_HANDLE, "unknown port");
    if (!pBuffer || !piSize) return Fail(GC_ERR_INVALID_PARAMETER, "no buffer");
    auto* o = static_cast<Object*>(hPort);
    if (o->m_kind == Kind::Remote) {
        Camera* c = static_cast<Remote*>(o)->m_camera;
        // The description is read whole: pad a length that is not a multiple of 4.
        const size_t padded = (*piSize + 3) / 4 * 4;
        std::vector<uint8_t> tmp(padded);
        const GC_ERROR rc = c->Access(false, iAddress, tmp.data(), padded);
        if (rc == GC_ERR_SUCCESS) std::memcpy(pBuffer, tmp.data(), *piSize);
        return rc;
    }
    if (o->m_kind == Kind::Device || o->m_kind == Kind::Stream)
        return static_cast<Module*>(o)->Read(iAddress, pBuffer, piSize);
    return Fail(GC_ERR_INVALID_HANDLE, "not a port");
}

GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    STUB_ENTER(GCWritePort);
    if (!Known(hPort)) return Fail(GC_ERR_INVALID_HANDLE, "unknown port");
    if (!pBuffer || !piSize) return Fail(GC_ERR_INVALID_PARAMETER, "no buffer");
    auto* o = static_cast<Object*>(hPort);
    if (o->m_kind == Kind::Device)
        return static_cast<Module*>(o)->Write(iAddress, pBuffer, *piSize);
    if (o->m_kind != Kind::Remote) return Fail(GC_ERR_ACCESS_DENIED, "read-only module");
    std::vector<uint8_t> tmp(static_cast<const uint8_t*>(pBuffer),
                             static_cast<const uint8_t*>(pBuffer) + *piSize);
    return static_cast<Remote*>(o)->m_camera->Access(true, iAddress, tmp.data(), tmp.size());
}

GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                          BUFFER_HANDLE* phBuffer) {
    STUB_ENTER(DSAnnounceBuffer);
    auto* s = As<Stream>(hDataStream, Kind::Stream);
    if (!Known(hDataStream) || !s) return Fail(GC_ERR_INVALID_HANDLE, "unknown stream");
    if (!pBuffer || !iSize || !phBuffer) return Fail(GC_ERR_INVALID_PARAMETER, "bad buffer");
    auto b = std::make_unique<Buffer>();
    b->m_base = static_cast<uint8_t*>(pBuffer);
    b->m_size = iSize;
    b->m_private = pPrivate;
    *phBuffer = b.get();
    s->m_buffers.push_back(std::move(b));
    return GC_ERR_SUCCESS;
}

static Buffer* FindBuffer(Stream* s, void* h) {
    for (auto& b : s->m_buffers)
        if (b.get() == h) return b.get();
    return nullptr;
}

GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
    STUB_ENTER(DSQueueBuffer);
    auto* s = As<Stream>(hDataStream, Kind::Stream);
    if (!Known(hDataStream) || !s) return Fail(GC_ERR_INVALID_HANDLE, "unknown stream");
    Buffer* b = FindBuffer(s, hBuffer);
    if (!b) return Fail(GC_ERR_INVALID_HANDLE, "unknown buffer");
    s->m_input.push_back(b);
    g_cv.notify_all();
    return GC_ERR_SUCCESS;
}

GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer,
                        void** ppPrivate) {
    STUB_ENTER(DSRevokeBuffer);
    auto* s = As<Stream>(hDataStream, Kind::Stream);
    if (!Known(hDataStream) || !s) return Fail(GC_ERR_INVALID_HANDLE, "unknown stream");
    for (auto it = s->m_buffers.begin(); it != s->m_buffers.end(); ++it)
        if (it->get() == hBuffer) {
            for (auto* q : {&s->m_input, &s->m_output})
                for (Buffer* x : *q)
                    if (x == hBuffer) return Fail(GC_ERR_BUSY, "buffer is queued");
            if (ppBuffer) *ppBuffer = (*it)->m_base;
            if (ppPrivate) *ppPrivate = (*it)->m_private;
            s->m_buffers.erase(it);
            return GC_ERR_SUCCESS;
        }
    return Fail(GC_ERR_INVALID_HANDLE, "unknown buffer");
}

GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE) {
    STUB_ENTER(DSFlushQueue);
    auto* s = As<Stream>(hDataStream, Kind::Stream);
    if (!Known(hDataStream) || !s) return Fail(GC_ERR_INVALID_HANDLE, "unknown stream");
    s->m_input.clear();
    s->m_output.clear();
    return GC_ERR_SUCCESS;
}

GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS, uint64_t) {
    STUB_ENTER(DSStartAcquisition);
    auto* s = As<Stream>(hDataStream, Kind::Stream);
    if (!Known(hDataStream) || !s) return Fail(GC_ERR_INVALID_HANDLE, "unknown stream");
    if (s->m_running) return Fail(GC_ERR_RESOURCE_IN_USE, "running");
    s->m_running = true;
    s->m_thread = std::thread(Acquire, s);
    return GC_ERR_SUCCESS;
}

GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS) {
    Stream* s = nullptr;
    {
        STUB_ENTER(DSStopAcquisition);
        s = As<Stream>(hDataStream, Kind::Stream);
        if (!Known(hDataStream) || !s) return Fail(GC_ERR_INVALID_HANDLE, "unknown stream");
        if (!s->m_running) return Fail(GC_ERR_RESOURCE_IN_USE, "not running");
    }
    s->Stop();
    return GC_ERR_SUCCESS;
}

GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    STUB_ENTER(GCRegisterEvent);
    if (auto* c = As<Camera>(hEventSrc, Kind::Device)) {
        if (!Known(hEventSrc) || !c->m_open) return Fail(GC_ERR_INVALID_HANDLE, "unknown device");
        if (g_script.m_noLostEvent) return Fail(GC_ERR_NOT_IMPLEMENTED, "no module event");
        if (iEventID != EVENT_MODULE || !phEvent)
            return Fail(GC_ERR_INVALID_PARAMETER, "module event only");
        if (c->m_moduleEvent) return Fail(GC_ERR_RESOURCE_IN_USE, "registered");
        c->m_moduleEvent = new Event;
        c->m_moduleEvent->m_device = c;
        *phEvent = c->m_moduleEvent;
        return GC_ERR_SUCCESS;
    }
    auto* s = As<Stream>(hEventSrc, Kind::Stream);
    if (!Known(hEventSrc) || !s) return Fail(GC_ERR_INVALID_HANDLE, "unknown source");
    if (iEventID != EVENT_NEW_BUFFER || !phEvent)
        return Fail(GC_ERR_INVALID_PARAMETER, "new-buffer only");
    if (s->m_event) return Fail(GC_ERR_RESOURCE_IN_USE, "registered");
    s->m_event = new Event;
    s->m_event->m_stream = s;
    *phEvent = s->m_event;
    return GC_ERR_SUCCESS;
}

GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE) {
    STUB_ENTER(GCUnregisterEvent);
    if (auto* c = As<Camera>(hEventSrc, Kind::Device)) {
        if (!Known(hEventSrc) || !c->m_moduleEvent)
            return Fail(GC_ERR_INVALID_HANDLE, "not registered");
        delete c->m_moduleEvent;
        c->m_moduleEvent = nullptr;
        g_cv.notify_all();
        return GC_ERR_SUCCESS;
    }
    auto* s = As<Stream>(hEventSrc, Kind::Stream);
    if (!Known(hEventSrc) || !s || !s->m_event)
        return Fail(GC_ERR_INVALID_HANDLE, "not registered");
    delete s->m_event;
    s->m_event = nullptr;
    g_cv.notify_all();
    return GC_ERR_SUCCESS;
}

GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    STUB_ENTER(EventGetData);
    auto* e = As<Event>(hEvent, Kind::Event);
    if (!Known(hEvent) || !e) return Fail(GC_ERR_INVALID_HANDLE, "unknown event");
    if (e->m_device) return ModuleEventGetData(e, pBuffer, piSize, iTimeout, lock);
    if (!pBuffer || !piSize || *piSize < sizeof(EVENT_NEW_BUFFER_DATA))
        return Fail(GC_ERR_INVALID_PARAMETER, "small");
    Stream* s = e->m_stream;
    auto ready = [&] { return e->m_kill || !s->m_output.empty() || s->m_event != e; };
    if (iTimeout >= (1ull << 32))
        g_cv.wait(lock, ready);
    else if (!g_cv.wait_for(lock, std::chrono::milliseconds(iTimeout), ready))
        return Fail(GC_ERR_TIMEOUT, "timeout");
    if (s->m_event != e) return Fail(GC_ERR_NOT_INITIALIZED, "event closed");
    if (e->m_kill) {
        e->m_kill = false;
        return Fail(GC_ERR_ABORT, "wait killed");
    }
    Buffer* b = s->m_output.front();
    s->m_output.pop_front();
    EVENT_NEW_BUFFER_DATA d{b, b->m_private};
    std::memcpy(pBuffer, &d, sizeof d);
    *piSize = sizeof d;
    return GC_ERR_SUCCESS;
}

GC_ERROR EventFlush(EVENT_HANDLE hEvent) {
    STUB_ENTER(EventFlush);
    auto* e = As<Event>(hEvent, Kind::Event);
    if (!Known(hEvent) || !e) return Fail(GC_ERR_INVALID_HANDLE, "unknown event");
    if (e->m_stream) e->m_stream->m_output.clear();
    return GC_ERR_SUCCESS;
}

#ifndef RG_STUB_WITHOUT_EVENTKILL
GC_ERROR EventKill(EVENT_HANDLE hEvent) {
    STUB_ENTER(EventKill);
    auto* e = As<Event>(hEvent, Kind::Event);
    if (!Known(hEvent) || !e) return Fail(GC_ERR_INVALID_HANDLE, "unknown event");
    e->m_kill = true;
    g_cv.notify_all();
    return GC_ERR_SUCCESS;
}
#endif

GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    STUB_ENTER(DSGetBufferInfo);
    auto* s = As<Stream>(hDataStream, Kind::Stream);
    if (!Known(hDataStream) || !s) return Fail(GC_ERR_INVALID_HANDLE, "unknown stream");
    Buffer* b = FindBuffer(s, hBuffer);
    if (!b) return Fail(GC_ERR_INVALID_HANDLE, "unknown buffer");
    switch (iInfoCmd) {
        case BUFFER_INFO_BASE:
            return PutValue<void*>(b->m_base, INFO_DATATYPE_PTR, piType, pBuffer, piSize);
        case BUFFER_INFO_IS_INCOMPLETE:
            return PutValue<bool8_t>(b->m_incomplete, INFO_DATATYPE_BOOL8, piType, pBuffer, piSize);
        case BUFFER_INFO_PAYLOADTYPE:
            return PutValue<size_t>(PAYLOAD_TYPE_MULTI_PART, INFO_DATATYPE_SIZET, piType, pBuffer,
                                    piSize);
        case BUFFER_INFO_SIZE_FILLED:
            return PutValue<size_t>(b->m_filled, INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
        case BUFFER_INFO_FRAMEID:
            return PutValue<uint64_t>(b->m_frameId, INFO_DATATYPE_UINT64, piType, pBuffer, piSize);
        case BUFFER_INFO_TIMESTAMP:
            return PutValue<uint64_t>(b->m_timestamp, INFO_DATATYPE_UINT64, piType, pBuffer,
                                      piSize);
        case BUFFER_INFO_PIXELFORMAT:
        case BUFFER_INFO_WIDTH:
        case BUFFER_INFO_HEIGHT:
            return Fail(GC_ERR_NO_DATA, "multi-part buffer");
        default:
            return Fail(GC_ERR_NOT_IMPLEMENTED, "not answered");
    }
}

GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts) {
    STUB_ENTER(DSGetNumBufferParts);
    auto* s = As<Stream>(hDataStream, Kind::Stream);
    if (!Known(hDataStream) || !s || !FindBuffer(s, hBuffer))
        return Fail(GC_ERR_INVALID_HANDLE, "unknown");
    *piNumParts = 2;
    return GC_ERR_SUCCESS;
}

GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                             BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize) {
    STUB_ENTER(DSGetBufferPartInfo);
    auto* s = As<Stream>(hDataStream, Kind::Stream);
    if (!Known(hDataStream) || !s) return Fail(GC_ERR_INVALID_HANDLE, "unknown stream");
    Buffer* b = FindBuffer(s, hBuffer);
    if (!b) return Fail(GC_ERR_INVALID_HANDLE, "unknown buffer");
    if (iPartIndex > 1) return Fail(GC_ERR_INVALID_INDEX, "two parts");
    const size_t px = size_t(b->m_width) * b->m_height;
    switch (iInfoCmd) {
        case BUFFER_PART_INFO_BASE:
            return PutValue<void*>(b->m_base + (iPartIndex ? px * 12 : 0), INFO_DATATYPE_PTR,
                                   piType, pBuffer, piSize);
        case BUFFER_PART_INFO_DATA_SIZE:
            return PutValue<size_t>(iPartIndex ? px * 2 : px * 12, INFO_DATATYPE_SIZET, piType,
                                    pBuffer, piSize);
        case BUFFER_PART_INFO_WIDTH:
            return PutValue<size_t>(b->m_width, INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
        case BUFFER_PART_INFO_HEIGHT:
            return PutValue<size_t>(b->m_height, INFO_DATATYPE_SIZET, piType, pBuffer, piSize);
        case BUFFER_PART_INFO_DATA_TYPE:
            return PutValue<int32_t>(iPartIndex ? PART_DATATYPE_2D_IMAGE : PART_DATATYPE_3D_IMAGE,
                                     INFO_DATATYPE_INT32, piType, pBuffer, piSize);
        case BUFFER_PART_INFO_DATA_FORMAT:
            return PutValue<uint64_t>(iPartIndex ? 0x01100007u : 0x026000C0u, INFO_DATATYPE_UINT64,
                                      piType, pBuffer, piSize);
        default:
            return Fail(GC_ERR_NOT_IMPLEMENTED, "not answered");
    }
}

// Bound by consumers, never called by the helper: each answers that it is not implemented.
#define STUB_UNUSED(name, params)                                         \
    GC_ERROR name params {                                                \
        return Fail(GC_ERR_NOT_IMPLEMENTED, #name " is not implemented"); \
    }
STUB_UNUSED(GCGetInfo, (TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*))
STUB_UNUSED(GCReadPortStacked, (PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*))
STUB_UNUSED(GCWritePortStacked, (PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*))
STUB_UNUSED(GCGetPortURL, (PORT_HANDLE, char*, size_t*))
STUB_UNUSED(GCGetPortInfo, (PORT_HANDLE, PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*))
STUB_UNUSED(TLGetInfo, (TL_HANDLE, TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*))
STUB_UNUSED(TLGetInterfaceInfo,
            (TL_HANDLE, const char*, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*))
STUB_UNUSED(IFGetInfo, (IF_HANDLE, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*))
STUB_UNUSED(IFGetParentTL, (IF_HANDLE, TL_HANDLE*))
STUB_UNUSED(DevGetInfo, (DEV_HANDLE, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*))
STUB_UNUSED(DevGetParentIF, (DEV_HANDLE, IF_HANDLE*))
STUB_UNUSED(DSAllocAndAnnounceBuffer, (DS_HANDLE, size_t, void*, BUFFER_HANDLE*))
STUB_UNUSED(DSGetInfo, (DS_HANDLE, STREAM_INFO_CMD, INFO_DATATYPE*, void*, size_t*))
STUB_UNUSED(DSGetBufferID, (DS_HANDLE, uint32_t, BUFFER_HANDLE*))
STUB_UNUSED(DSGetBufferChunkData, (DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*))
STUB_UNUSED(DSGetParentDev, (DS_HANDLE, DEV_HANDLE*))
STUB_UNUSED(EventGetDataInfo, (EVENT_HANDLE, const void*, size_t, EVENT_DATA_INFO_CMD,
                               INFO_DATATYPE*, void*, size_t*))
STUB_UNUSED(EventGetInfo, (EVENT_HANDLE, EVENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*))

}  // extern "C"
