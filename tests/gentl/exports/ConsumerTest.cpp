// rangegate.cti as a GenTL consumer sees it: loaded by file name, its 57 exports resolved by
// name and driven through the library life cycle, the info commands and the last error, and
// what it traces under its switches.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/gentl/exports/Producer.h"

namespace rg::gentl::testing {
namespace {

// Tests the built producer library from outside, through its exported functions alone. One
// Producer, loaded on first use and shared by the in-process tests, carries the library's global
// state from one test to the next, so a test that initialises the library must also close it
// before it ends. Failures are checked twice: by the code a call returns, and by the error stored
// for the calling thread, which ReadLastError fetches afterwards. Cases that need a producer not
// yet loaded, namely unloading and the trace switches, run in a child process and report through
// its exit code and stderr. The last test reads the file's symbol table instead of calling it.
Producer& Cti() {
    // The local static is built on the first call and stays loaded until the process ends. A test
    // that has to see the producer leave memory can therefore not use this instance.
    static Producer producer(RG_CTI_FILE);
    return producer;
}

struct LastError {
    GC_ERROR code;
    std::string text;
};

// Fetches the calling thread's stored error, so it must run on the thread whose failure is being
// checked. Reading succeeds without clearing or replacing what is stored, which lets a test read
// the same error twice.
LastError ReadLastError() {
    // GenTL codes are zero or negative, so a 1 that comes back shows that the call did not write
    // the code.
    GC_ERROR code = 1;
    char text[256] = {};
    size_t size = sizeof text;
    EXPECT_EQ(Cti().GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    return {code, text};
}

// Every export but the life-cycle pair, called with null and zero arguments, and what it
// answers once the library is initialised but no transport layer is open.
struct NullCall {
    const char* name;
    // Takes the Producer as an argument instead of capturing it, so the table itself is bound to
    // no instance.
    std::function<GC_ERROR(Producer&)> call;
    // Holds only for an initialised library without an open transport layer. Before GCInitLib and
    // after GCCloseLib the same call must give GC_ERR_NOT_INITIALIZED instead.
    GC_ERROR initialised;
};

// Builds the table that LifeCycle walks in three states of the library: before initialisation,
// initialised, and closed again. Each entry must be callable repeatedly and from different
// threads, which null and zero arguments allow. A new export needs an entry here as well as new
// totals in the tests that count 54 and 57.
std::vector<NullCall> NullCalls() {
    // The one-letter names keep the expected answers readable at the end of each entry. With no
    // transport layer open, TLGetInfo, TLGetNumInterfaces and TLUpdateInterfaceList answer N even
    // for a null handle, while TLGetInterfaceID and TLOpenInterface answer H.
    const GC_ERROR H = GC_ERR_INVALID_HANDLE, P = GC_ERR_INVALID_PARAMETER,
                   N = GC_ERR_NOT_INITIALIZED;
    return {
        {"GCGetInfo", [](Producer& p) { return p.GCGetInfo(0, nullptr, nullptr, nullptr); }, P},
        {"GCReadPort", [](Producer& p) { return p.GCReadPort(nullptr, 0, nullptr, nullptr); }, H},
        {"GCWritePort", [](Producer& p) { return p.GCWritePort(nullptr, 0, nullptr, nullptr); }, H},
        {"GCGetPortURL", [](Producer& p) { return p.GCGetPortURL(nullptr, nullptr, nullptr); }, H},
        {"GCGetPortInfo",
         [](Producer& p) { return p.GCGetPortInfo(nullptr, 0, nullptr, nullptr, nullptr); }, H},
        {"GCRegisterEvent", [](Producer& p) { return p.GCRegisterEvent(nullptr, 0, nullptr); }, H},
        {"GCUnregisterEvent", [](Producer& p) { return p.GCUnregisterEvent(nullptr, 0); }, H},
        {"EventGetData", [](Producer& p) { return p.EventGetData(nullptr, nullptr, nullptr, 0); },
         H},
        {"EventGetDataInfo",
         [](Producer& p) {
             return p.EventGetDataInfo(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr);
         },
         H},
        {"EventGetInfo",
         [](Producer& p) { return p.EventGetInfo(nullptr, 0, nullptr, nullptr, nullptr); }, H},
        {"EventFlush", [](Producer& p) { return p.EventFlush(nullptr); }, H},
        {"EventKill", [](Producer& p) { return p.EventKill(nullptr); }, H},
        {"TLOpen", [](Producer& p) { return p.TLOpen(nullptr); }, P},
        {"TLClose", [](Producer& p) { return p.TLClose(nullptr); }, H},
        {"TLGetInfo",
         [](Producer& p) { return p.TLGetInfo(nullptr, 0, nullptr, nullptr, nullptr); }, N},
        {"TLGetNumInterfaces", [](Producer& p) { return p.TLGetNumInterfaces(nullptr, nullptr); },
         N},
        {"TLGetInterfaceID",
         [](Producer& p) { return p.TLGetInterfaceID(nullptr, 0, nullptr, nullptr); }, H},
        {"TLGetInterfaceInfo",
         [](Producer& p) {
             return p.TLGetInterfaceInfo(nullptr, nullptr, 0, nullptr, nullptr, nullptr);
         },
         H},
        {"TLOpenInterface",
         [](Producer& p) { return p.TLOpenInterface(nullptr, nullptr, nullptr); }, H},
        {"TLUpdateInterfaceList",
         [](Producer& p) { return p.TLUpdateInterfaceList(nullptr, nullptr, 0); }, N},
        {"IFClose", [](Producer& p) { return p.IFClose(nullptr); }, H},
        {"IFGetInfo",
         [](Producer& p) { return p.IFGetInfo(nullptr, 0, nullptr, nullptr, nullptr); }, H},
        {"IFGetNumDevices", [](Producer& p) { return p.IFGetNumDevices(nullptr, nullptr); }, H},
        {"IFGetDeviceID", [](Producer& p) { return p.IFGetDeviceID(nullptr, 0, nullptr, nullptr); },
         H},
        {"IFUpdateDeviceList",
         [](Producer& p) { return p.IFUpdateDeviceList(nullptr, nullptr, 0); }, H},
        {"IFGetDeviceInfo",
         [](Producer& p) {
             return p.IFGetDeviceInfo(nullptr, nullptr, 0, nullptr, nullptr, nullptr);
         },
         H},
        {"IFOpenDevice", [](Producer& p) { return p.IFOpenDevice(nullptr, nullptr, 0, nullptr); },
         H},
        {"DevGetPort", [](Producer& p) { return p.DevGetPort(nullptr, nullptr); }, H},
        {"DevGetNumDataStreams",
         [](Producer& p) { return p.DevGetNumDataStreams(nullptr, nullptr); }, H},
        {"DevGetDataStreamID",
         [](Producer& p) { return p.DevGetDataStreamID(nullptr, 0, nullptr, nullptr); }, H},
        {"DevOpenDataStream",
         [](Producer& p) { return p.DevOpenDataStream(nullptr, nullptr, nullptr); }, H},
        {"DevGetInfo",
         [](Producer& p) { return p.DevGetInfo(nullptr, 0, nullptr, nullptr, nullptr); }, H},
        {"DevClose", [](Producer& p) { return p.DevClose(nullptr); }, H},
        {"DSAnnounceBuffer",
         [](Producer& p) { return p.DSAnnounceBuffer(nullptr, nullptr, 0, nullptr, nullptr); }, H},
        {"DSAllocAndAnnounceBuffer",
         [](Producer& p) { return p.DSAllocAndAnnounceBuffer(nullptr, 0, nullptr, nullptr); }, H},
        {"DSFlushQueue", [](Producer& p) { return p.DSFlushQueue(nullptr, 0); }, H},
        {"DSStartAcquisition", [](Producer& p) { return p.DSStartAcquisition(nullptr, 0, 0); }, H},
        {"DSStopAcquisition", [](Producer& p) { return p.DSStopAcquisition(nullptr, 0); }, H},
        {"DSGetInfo",
         [](Producer& p) { return p.DSGetInfo(nullptr, 0, nullptr, nullptr, nullptr); }, H},
        {"DSGetBufferID", [](Producer& p) { return p.DSGetBufferID(nullptr, 0, nullptr); }, H},
        {"DSClose", [](Producer& p) { return p.DSClose(nullptr); }, H},
        {"DSRevokeBuffer",
         [](Producer& p) { return p.DSRevokeBuffer(nullptr, nullptr, nullptr, nullptr); }, H},
        {"DSQueueBuffer", [](Producer& p) { return p.DSQueueBuffer(nullptr, nullptr); }, H},
        {"DSGetBufferInfo",
         [](Producer& p) {
             return p.DSGetBufferInfo(nullptr, nullptr, 0, nullptr, nullptr, nullptr);
         },
         H},
        {"GCGetNumPortURLs", [](Producer& p) { return p.GCGetNumPortURLs(nullptr, nullptr); }, H},
        {"GCGetPortURLInfo",
         [](Producer& p) { return p.GCGetPortURLInfo(nullptr, 0, 0, nullptr, nullptr, nullptr); },
         H},
        {"GCReadPortStacked",
         [](Producer& p) { return p.GCReadPortStacked(nullptr, nullptr, nullptr); }, H},
        {"GCWritePortStacked",
         [](Producer& p) { return p.GCWritePortStacked(nullptr, nullptr, nullptr); }, H},
        {"DSGetBufferChunkData",
         [](Producer& p) { return p.DSGetBufferChunkData(nullptr, nullptr, nullptr, nullptr); }, H},
        {"IFGetParentTL", [](Producer& p) { return p.IFGetParentTL(nullptr, nullptr); }, H},
        {"DevGetParentIF", [](Producer& p) { return p.DevGetParentIF(nullptr, nullptr); }, H},
        {"DSGetParentDev", [](Producer& p) { return p.DSGetParentDev(nullptr, nullptr); }, H},
        {"DSGetNumBufferParts",
         [](Producer& p) { return p.DSGetNumBufferParts(nullptr, nullptr, nullptr); }, H},
        {"DSGetBufferPartInfo",
         [](Producer& p) {
             return p.DSGetBufferPartInfo(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr);
         },
         H},
    };
}

TEST(ConsumerTest, LoadsByFileNameAndResolvesAll57Exports) {
    EXPECT_EQ(Cti().resolved, 57);
}

// Walks one library through initialise, fail, open, close and reopen. The steps depend on each
// other and on the library being uninitialised at the start, so a test that ran earlier in this
// process must have closed it.
TEST(ConsumerTest, LifeCycle) {
    Producer& p = Cti();
    const auto calls = NullCalls();
    // 57 exports less the three named in the message leave 54. The check catches an export that
    // was added without an entry in the table.
    ASSERT_EQ(calls.size(), 54u) << "every export but GCInitLib, GCCloseLib and GCGetLastError";

    // Before GCInitLib everything answers "not initialised" and stores nothing.
    std::thread([&] {
        // Runs on a short-lived thread that is joined before GCInitLib is called, so the refused
        // calls are over before the state changes.
        for (const auto& c : calls) {
            EXPECT_EQ(c.call(p), GC_ERR_NOT_INITIALIZED) << c.name;
        }
        GC_ERROR code;
        size_t size = 0;
        EXPECT_EQ(p.GCGetLastError(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED);
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    }).join();

    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadLastError().text, "No Error");
    // A second GCInitLib is refused, not counted: one GCCloseLib is enough later to close the
    // library.
    EXPECT_EQ(p.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(ReadLastError().code, GC_ERR_RESOURCE_IN_USE);

    for (const auto& c : calls) {
        EXPECT_EQ(c.call(p), c.initialised) << c.name;
        // Read straight after the call, because the next failing call on this thread replaces the
        // stored error.
        const LastError stored = ReadLastError();
        EXPECT_EQ(stored.code, c.initialised) << c.name << ": every failure is stored";
    }
    GC_ERROR code = 0;
    // The code pointer is required here, and this failure is the exception to the rule that
    // failures are stored. The next line must still find the error of the table's last entry.
    EXPECT_EQ(p.GCGetLastError(nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(ReadLastError().code, calls.back().initialised)
        << "refusing to read the last error stores nothing";

    TL_HANDLE tl = nullptr;
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    ASSERT_NE(tl, nullptr);
    // Only one transport layer can be open at a time, so the handle from the first TLOpen remains
    // the one in use.
    TL_HANDLE second = nullptr;
    EXPECT_EQ(p.TLOpen(&second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(p.GCRegisterEvent(tl, EVENT_ERROR, &second), GC_ERR_NOT_IMPLEMENTED)
        << "the system has no events";
    uint32_t count = 7;
    // The handle is valid but of the wrong module type, and it gets the same answer as a null
    // handle.
    EXPECT_EQ(p.IFGetNumDevices(tl, &count), GC_ERR_INVALID_HANDLE) << "a system is no interface";
    // Succeeds without an earlier TLUpdateInterfaceList; only the result code matters here, not
    // the count.
    EXPECT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);

    // Another thread's stored error outlives the library being closed and opened again, and its
    // calls refused meanwhile as "not initialised" leave it as it was.
    std::binary_semaphore stored{0}, closed{0}, refused{0}, reopened{0};
    // From here to the join, checks on the main thread must not be ASSERTs. A failing ASSERT
    // returns from the test, and destroying a thread that is still joinable ends the whole
    // process.
    std::thread other([&] {
        uint32_t n = 0;
        // Stores GC_ERR_INVALID_HANDLE, which differs from the GC_ERR_NOT_INITIALIZED that the
        // table's calls get below. If one of those calls stored its refusal, the final read would
        // show the other code.
        EXPECT_EQ(p.IFGetNumDevices(nullptr, &n), GC_ERR_INVALID_HANDLE);
        stored.release();
        closed.acquire();
        for (const auto& c : calls) {
            EXPECT_EQ(c.call(p), GC_ERR_NOT_INITIALIZED) << c.name;
        }
        refused.release();
        reopened.acquire();
        // Has to wait for the reopening, because GCGetLastError itself answers
        // GC_ERR_NOT_INITIALIZED while the library is closed.
        const LastError kept = ReadLastError();
        EXPECT_EQ(kept.code, GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(kept.text, "Given handle does not support the operation");
    });
    stored.acquire();

    // Closing the library with the transport layer open closes it.
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TLClose(tl), GC_ERR_NOT_INITIALIZED);
    closed.release();
    refused.acquire();
    // The result is kept and asserted only after the join. The other thread is still waiting for
    // the semaphore, so leaving the test here would abandon it.
    const GC_ERROR reopenedResult = p.GCInitLib();
    reopened.release();
    other.join();
    ASSERT_EQ(reopenedResult, GC_ERR_SUCCESS);
    // The old handle gets GC_ERR_NOT_INITIALIZED here because no transport layer is open. Once one
    // is open again, the same handle gets GC_ERR_INVALID_HANDLE, as checked further down.
    EXPECT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_NOT_INITIALIZED);
    TL_HANDLE again = nullptr;
    ASSERT_EQ(p.TLOpen(&again), GC_ERR_SUCCESS);
    // Larger, not merely different: handle values keep growing even across GCCloseLib, so a handle
    // kept from an earlier session cannot match a new module.
    EXPECT_GT(reinterpret_cast<uintptr_t>(again), reinterpret_cast<uintptr_t>(tl))
        << "handles are never reused";
    EXPECT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    (void)code;
}

// Every info command as a size query and as a real query, through GCGetInfo and TLGetInfo.
TEST(ConsumerTest, InfoCommands) {
    Producer& p = Cti();
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    const std::string file = std::string(RG_CTI_FILE);
    // For "/a/b/x.cti" this gives "x.cti". Without a slash rfind gives npos, and npos + 1 wraps to
    // 0, so the whole string is taken.
    const std::string name = file.substr(file.rfind('/') + 1);
    char real[4096];
    // The path name is expected with links and relative parts resolved, whereas the ID and the
    // name use the file name as it was loaded.
    ASSERT_NE(::realpath(RG_CTI_FILE, real), nullptr);

    struct Case {
        TL_INFO_CMD cmd;
        INFO_DATATYPE type;
        std::string text;
        // Used for the numeric commands only, as text is for the string commands; the type decides
        // which of the two is compared.
        uint32_t number;
    } cases[] = {
        {TL_INFO_ID, INFO_DATATYPE_STRING, name, 0},
        {TL_INFO_VENDOR, INFO_DATATYPE_STRING, "Norvex", 0},
        {TL_INFO_MODEL, INFO_DATATYPE_STRING, "ToF GenTL Producer 2nd generation", 0},
        {TL_INFO_VERSION, INFO_DATATYPE_STRING, "1.0.0.0", 0},
        {TL_INFO_TLTYPE, INFO_DATATYPE_STRING, "GEV", 0},
        {TL_INFO_NAME, INFO_DATATYPE_STRING, name, 0},
        {TL_INFO_PATHNAME, INFO_DATATYPE_STRING, real, 0},
        {TL_INFO_DISPLAYNAME, INFO_DATATYPE_STRING, "vireo", 0},
        {TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, "", TL_CHAR_ENCODING_UTF8},
        {TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, "", 1},
        {TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, "", 5},
    };
    using Query = std::function<GC_ERROR(TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*)>;
    // Both functions are put behind one signature so that the same cases run through each.
    // GCGetInfo needs no handle, while the TLGetInfo wrapper adds the open system's.
    const std::pair<const char*, Query> queries[] = {
        {"GCGetInfo", [&](TL_INFO_CMD c, INFO_DATATYPE* t, void* b,
                          size_t* s) { return p.GCGetInfo(c, t, b, s); }},
        {"TLGetInfo", [&](TL_INFO_CMD c, INFO_DATATYPE* t, void* b,
                          size_t* s) { return p.TLGetInfo(tl, c, t, b, s); }},
    };
    for (const auto& [function, query] : queries) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(function) + " " + std::to_string(c.cmd));
            // -1 is no data type, so a type that the call did not write shows up in the
            // comparison. It is set again before each later query for the same reason.
            INFO_DATATYPE type = -1;
            size_t size = 0;
            ASSERT_EQ(query(c.cmd, &type, nullptr, &size), GC_ERR_SUCCESS);
            EXPECT_EQ(type, c.type);
            // A string's size counts its terminator: "GEV" needs 4 bytes and "Norvex" needs 7.
            // Both numeric types are 4 bytes wide.
            const size_t width = c.type == INFO_DATATYPE_STRING ? c.text.size() + 1 : 4;
            EXPECT_EQ(size, width);

            // Eight bytes more than needed, so the call must lower the size to what it wrote: for
            // "GEV" it is given 12 and must report 4. Filling with 'z' keeps zeroed memory from
            // standing in for a terminator the producer forgot.
            std::vector<char> buffer(width + 8, 'z');
            type = -1;
            size = buffer.size();
            ASSERT_EQ(query(c.cmd, &type, buffer.data(), &size), GC_ERR_SUCCESS);
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(size, width);
            if (c.type == INFO_DATATYPE_STRING) {
                EXPECT_EQ(std::string(buffer.data()), c.text);
            } else {
                uint32_t value = 0;
                // Copied byte by byte because a char buffer need not be aligned for a uint32_t.
                std::memcpy(&value, buffer.data(), 4);
                EXPECT_EQ(value, c.number);
            }

            // One byte short, for example 3 for "GEV". The call still reports the type but leaves
            // the size as given, so a consumer learns the needed size from the query with a null
            // buffer, not from this failure.
            size = width - 1;
            type = -1;
            EXPECT_EQ(query(c.cmd, &type, buffer.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(size, width - 1);
            EXPECT_EQ(ReadLastError().code, GC_ERR_BUFFER_TOO_SMALL);
        }
        // The TL type value is the node map's own, not an answer of the public query.
        for (TL_INFO_CMD unknown :
             {11, 999, int{TL_INFO_CUSTOM_ID}, int{MODULE_PRIVATE_INFO_TL_TYPE_VALUE}, -1}) {
            INFO_DATATYPE type = -1;
            size_t size = 64;
            char buffer[64];
            EXPECT_EQ(query(unknown, &type, buffer, &size), GC_ERR_NOT_IMPLEMENTED)
                << function << " " << unknown;
            // An unknown command is still answered through the out parameters: the type becomes
            // unknown and the size drops from 64 to 0.
            EXPECT_EQ(type, INFO_DATATYPE_UNKNOWN);
            EXPECT_EQ(size, 0u);
        }
    }
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
}

TEST(ConsumerTest, LastErrorIsKeptPerThread) {
    Producer& p = Cti();
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    uint32_t count = 0;
    // The error the main thread must still find at the end, after the other thread has stored one
    // of its own.
    EXPECT_EQ(p.IFGetNumDevices(nullptr, &count), GC_ERR_INVALID_HANDLE);
    std::thread([&] {
        EXPECT_EQ(ReadLastError().code, GC_ERR_SUCCESS)
            << "another thread's failure is not this one's";
        // A different code from the main thread's, so a shared store would show up in either
        // thread's read. No transport layer is open, hence "not initialised" and not "invalid
        // handle".
        EXPECT_EQ(p.TLGetInfo(nullptr, 0, nullptr, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
        const LastError stored = ReadLastError();
        EXPECT_EQ(stored.code, GC_ERR_NOT_INITIALIZED);
        EXPECT_EQ(stored.text, "Module not initialized");
    }).join();
    const LastError stored = ReadLastError();
    EXPECT_EQ(stored.code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(stored.text, "Given handle does not support the operation");
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
}

// A consumer unloads the producer after GCCloseLib, even while a thread of its own that had a
// call fail is still alive; a producer pinned in memory by that thread would keep its code and
// threads for the life of the process. Runs in a process of its own; exit code 0 when unloaded.
[[noreturn]] void LoadFailCloseAndUnload() {
    // A Producer of its own, not Cti(), because it has to be destroyed while the process still
    // runs.
    auto producer = std::make_unique<Producer>(RG_CTI_FILE);
    Producer& p = *producer;
    if (p.GCInitLib() != GC_ERR_SUCCESS) {
        std::fprintf(stderr, "GCInitLib failed\n");
        std::_Exit(2);
    }
    std::binary_semaphore failed(0);
    std::binary_semaphore leave(0);
    // The worker touches the producer only before it signals. Afterwards it just waits, so the
    // producer can be destroyed while the thread is alive.
    std::thread worker([&] {
        uint32_t count = 0;
        p.IFGetNumDevices(nullptr, &count);  // stores this thread's last error
        failed.release();
        leave.acquire();
    });
    // Without this wait the library could be closed before the worker's call has failed, and the
    // case under test would not arise.
    failed.acquire();
    uint32_t count = 0;
    // The main thread stores an error too, so two living threads have a failure on record when the
    // producer goes.
    p.IFGetNumDevices(nullptr, &count);
    p.GCCloseLib();
    producer.reset();
    // RTLD_NOLOAD loads nothing: it gives a handle only if the file is already in memory, so null
    // means unloaded. The worker is released only after this check, because a thread that had
    // ended would no longer be the case under test.
    const bool unloaded = ::dlopen(RG_CTI_FILE, RTLD_NOW | RTLD_NOLOAD) == nullptr;
    leave.release();
    worker.join();
    std::fprintf(stderr, unloaded ? "unloaded\n" : "still loaded\n");
    // _Exit: the record of the thread that outlived the producer is the process's now; a leak
    // check at exit would only report that.
    std::_Exit(unloaded ? 0 : 1);
}

TEST(ConsumerTest, UnloadsWhileAThreadThatFailedLives) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where nothing loaded it yet
    // Both the exit code and the stderr text must match. The pattern "unloaded" does not occur in
    // "still loaded", so the two outcomes cannot be confused.
    EXPECT_EXIT(LoadFailCloseAndUnload(), ::testing::ExitedWithCode(0), "unloaded");
}

struct ProbeRun {
    // Stays -1 when the probe could not be started or was ended by a signal, so it cannot be taken
    // for a real exit code.
    int exitCode = -1;
    std::string trace;  // stderr, the probe's pid as @PID@ and pointer arguments as <p>
};

// Runs the trace probe on the producer file in a process of its own: `environment` is set when
// it starts (on top of ours, less any trace switch), `afterLoad` once the producer is loaded.
ProbeRun RunTraceProbe(const std::vector<std::string>& environment,
                       const std::vector<std::string>& afterLoad) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // 12 is the length of "GENTL_TRACE_". Dropping these variables keeps a developer's own
        // trace settings out of the expected output.
        if (std::strncmp(*e, "GENTL_TRACE_", 12) != 0) {
            env.emplace_back(*e);
        }
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<std::string> args = {RG_TRACE_PROBE, RG_CTI_FILE};
    args.insert(args.end(), afterLoad.begin(), afterLoad.end());
    // Makes the null-terminated pointer array that posix_spawn expects. The pointers lead into the
    // given strings, so those vectors must stay alive and unchanged until the spawn is done.
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (std::string& s : strings) {
            result.push_back(s.data());
        }
        result.push_back(nullptr);
        return result;
    };
    std::vector<char*> argv = pointers(args), envp = pointers(env);

    ProbeRun run;
    int pipeFds[2];
    // With O_CLOEXEC the child does not inherit the pipe's own descriptors. The copy that dup2
    // makes as its stderr has the flag cleared and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // posix_spawn returns its error number instead of setting errno, so the message is made from
    // the returned value.
    if (spawned != 0) {
        ::close(pipeFds[0]);
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(spawned);
        return run;
    }
    char chunk[4096];
    // Reads until end of file, which comes only because the parent has already closed its own
    // write end. The output is drained before waitpid, since a probe blocked on a full pipe would
    // never exit. A read interrupted by a signal is tried again.
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0) {
            run.trace.append(chunk, static_cast<size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    // The probe makes its calls on its main thread, whose id is the pid.
    const std::string tid = "[" + std::to_string(pid) + "]";
    // With pid 4242, "[4242]" becomes "[@PID@]"; the brackets keep the digits from matching inside
    // another number. The replacement does not contain the searched text, so searching again from
    // the same place ends.
    for (size_t at = run.trace.find(tid); at != std::string::npos; at = run.trace.find(tid, at)) {
        run.trace.replace(at, tid.size(), "[@PID@]");
    }
    // "piSize=0x7ffd10" becomes "piSize=<p>", and a null pointer printed as "(nil)" is treated
    // alike. "Status = 0x00000000" has a space after the sign, so result codes are left as they
    // are.
    run.trace = std::regex_replace(run.trace, std::regex(R"(=(0x[0-9a-f]+|\(nil\)))"), "=<p>");
    return run;
}

// The trace switches are read once, when the producer is loaded: setting or clearing them later
// changes nothing, and without them the calls trace nothing.
TEST(ConsumerTraceTest, SwitchesAreReadWhenTheProducerIsLoaded) {
    // The probe's five calls in order, with each status printed as the 32-bit pattern of a
    // negative code. 0xfffffc14 is -1004, already in use, for the second GCInitLib; 0xfffffc08 is
    // -1016, buffer too small; 0xfffffc16 is -1002, not initialised, for the second GCCloseLib.
    const std::string entryExit =
        "[@PID@] --> Entry to GenTL::GCInitLib: \n"
        "[@PID@] <-- Exit from GenTL::GCInitLib: Status = 0x00000000\n"
        "[@PID@] --> Entry to GenTL::GCInitLib: \n"
        "[@PID@] <-- Exit from GenTL::GCInitLib: Status = 0xfffffc14\n"
        "[@PID@] --> Entry to GenTL::GCGetLastError: piErrorCode=<p>, sErrText=<p>, piSize=<p>\n"
        "[@PID@] <-- Exit from GenTL::GCGetLastError: Status = 0xfffffc08\n"
        "[@PID@] --> Entry to GenTL::GCCloseLib: \n"
        "[@PID@] <-- Exit from GenTL::GCCloseLib: Status = 0x00000000\n"
        "[@PID@] --> Entry to GenTL::GCCloseLib: \n"
        "[@PID@] <-- Exit from GenTL::GCCloseLib: Status = 0xfffffc16\n";
    const std::vector<std::string> on = {"GENTL_TRACE_FLAGS=0x400", "GENTL_TRACE_LEVEL=5"};
    const struct {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> afterLoad;
        std::string trace;
    } cases[] = {
        {"entry and exit lines", on, {}, entryExit},
        {"failure texts, one line per failure",
         {"GENTL_TRACE_FLAGS=2", "GENTL_TRACE_LEVEL=2"},
         {},
         "[@PID@] Requested resource is already in use\n"
         "[@PID@] A provided buffer is too small to receive the expected amount of data\n"
         "[@PID@] Module not initialized\n"},
        {"switched off after loading",
         on,
         {"GENTL_TRACE_FLAGS=0", "GENTL_TRACE_LEVEL=0"},
         entryExit},
        {"switched on after loading", {}, on, ""},
        {"unset", {}, {}, ""},
    };
    for (const auto& c : cases) {
        // Every case gets a process of its own, because a producer that is already loaded would
        // keep the switches of the case before.
        const ProbeRun run = RunTraceProbe(c.environment, c.afterLoad);
        EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << run.trace;
        EXPECT_EQ(run.trace, c.trace) << c.name;
    }
}

TEST(ExportedSymbolsTest, ExactlyTheGenTLFunctionsAreVisible) {
    // Lists only dynamic symbols that the file defines itself, so functions it imports do not
    // appear. The quotes keep a path with spaces in one piece.
    const std::string command = std::string("nm -D --defined-only '") + RG_CTI_FILE + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], symbol[400];
        // Each width is one less than its buffer, which leaves room for the terminator. A line
        // without all three columns is skipped.
        if (std::sscanf(line, "%63s %7s %399s", address, type, symbol) == 3) {
            exported.insert(symbol);
        }
    }
    // A non-zero status means nm did not succeed, and an empty or partial list would then say
    // nothing about the exports.
    ASSERT_EQ(::pclose(pipe), 0) << command;
    std::set<std::string> expected;
// RG_GENTL_FUNCTIONS applies this macro to each function in its list, and #name turns the name
// into a string. The expected set thus comes from that list and is not typed a second time.
#define RG_EXPECTED_NAME(name, params) expected.insert(#name);
    RG_GENTL_FUNCTIONS(RG_EXPECTED_NAME)
#undef RG_EXPECTED_NAME
    EXPECT_EQ(expected.size(), 57u);
    // Comparing whole sets fails both on a function that is not exported and on a symbol exported
    // beyond the list.
    EXPECT_EQ(exported, expected);
}

}  // namespace
}  // namespace rg::gentl::testing
