// The two driver grabbers against an emulated driver, the availability probes and the rule
// by which a stream picks its grabber.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "transport/gvsp/CStreamGrabberNi.h"
#include "EmulatedDriver.h"
#include "transport/base/LxStatus.h"
#include "transport/gvsp/StreamParamHelper.h"

using namespace drivertest;

namespace {

// Builds an IPv4 address from dotted text. The port is given in host order and stored in network
// order; left at 0, it names no particular port. The result of inet_pton is not looked at, so ip
// must be a valid literal.
sockaddr_in Addr(const char* ip, uint16_t port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// The loopback adapter stands in for the camera's NIC: "lo", MAC 00:00:00:00:00:00.
const sockaddr_in kLocal = Addr("127.0.0.1");
// The two drivers list their adapters in different forms: the filter driver as a device path
// ending in the interface name, the NIC driver as the MAC in twelve hex digits without separators.
// Each probe has to build its form from the adapter that owns the local address.
const std::u16string kFilterBinding = u"\\DEVICE\\lo";
const std::u16string kNicBinding = u"000000000000";

TEST(GrabberChoice, WithoutDriversTheSocketGrabberServes) {
    // The default backend: no driver is installed on this system.
    EXPECT_EQ(Lx::StreamGrabber::IsAvailable(Lx::kStreamGrabberNdisIm, nullptr, &kLocal),
              LX_I_NO_DATA);
    EXPECT_EQ(Lx::StreamGrabber::IsAvailable(Lx::kStreamGrabberNi, nullptr, &kLocal), LX_I_NO_DATA);
    // An address that no adapter here owns. The socket grabber still reports itself available for
    // it, while the driver grabbers answer LX_I_NO_DATA in the same case.
    const sockaddr_in nobody = Addr("10.254.254.254");
    EXPECT_EQ(Lx::StreamGrabber::IsAvailable(Lx::kStreamGrabberSocket, nullptr, &nobody), LX_OK);
    EXPECT_EQ(Lx::StreamGrabber::IsAvailable(3, nullptr, &kLocal), LX_E_INVALID_GRABBER_TYPE);
    EXPECT_EQ(Lx::StreamGrabber::Choose(nullptr, &kLocal), Lx::kStreamGrabberSocket);
    // Starts as a non-null junk pointer, so the null check at the end holds only if a failing
    // Create clears its output.
    Lx::StreamGrabber* g = reinterpret_cast<Lx::StreamGrabber*>(1);
    EXPECT_EQ(Lx::StreamGrabber::Create(3, 0, nullptr, nullptr, nullptr, &g),
              LX_E_INVALID_GRABBER_TYPE);
    // Create reports the missing driver as an error, the mapped file-not-found code, where
    // IsAvailable answers the same situation with LX_I_NO_DATA.
    EXPECT_EQ(Lx::StreamGrabber::Create(Lx::kStreamGrabberNdisIm, 0, nullptr, &kLocal, nullptr, &g),
              MapWin32Error(kErrorFileNotFound));
    EXPECT_EQ(g, nullptr);
}

TEST(GrabberChoice, TheNicDriverWinsOverTheFilterDriverOverTheSocket) {
    struct Row {
        bool filter, nic;
        Lx::StreamGrabberType chosen;
    };
    for (const Row r :
         {Row{false, false, Lx::kStreamGrabberSocket}, Row{true, false, Lx::kStreamGrabberNdisIm},
          Row{false, true, Lx::kStreamGrabberNi}, Row{true, true, Lx::kStreamGrabberNi}}) {
        // Built anew for each row, because Choose must see just the drivers that this row adds.
        EmulatedDrivers drivers;
        // The matching entry comes second, so a probe that looks only at the first binding would
        // fail here.
        if (r.filter) drivers.Add("RadaRezu")->bindings = {u"\\DEVICE\\eth9", kFilterBinding};
        if (r.nic) drivers.Add("HXLINKSV")->bindings = {kNicBinding};
        EXPECT_EQ(Lx::StreamGrabber::Choose(nullptr, &kLocal), r.chosen) << r.filter << r.nic;
    }
}

// Runs one probe per row against a driver set up by that row. Fields left out keep their defaults,
// so a row with only a name, a device and bindings expects LX_OK.
TEST(GrabberChoice, ProbesReadTheBindingLists) {
    struct Row {
        const char* what;
        const char* device;
        std::vector<std::u16string> bindings;
        bool globalOnly = false;
        LxWin32Error openError{};
        bool unterminated = false;
        LxStatus expected = LX_OK;
    };
    // 5000 UTF-16 units are 10000 bytes for this name alone. It stands before the real binding in
    // its row, so the match is found only if the list is read to its end.
    std::u16string longName(5000, u'x');  // makes the driver ask for a bigger buffer
    // The rows keep two failures apart. An adapter that is not bound, including one whose path
    // differs only in letter case, gives LX_I_NO_DATA, while a list that ends without its
    // terminator gives LX_E_NOT_AVAILABLE even though the wanted name was put in it.
    const Row rows[] = {
        {"filter bound", "RadaRezu", {u"\\DEVICE\\eth9", kFilterBinding}},
        {"filter list that needs a bigger buffer", "RadaRezu", {longName, kFilterBinding}},
        {"filter under the global name", "RadaRezu", {kFilterBinding}, true},
        {"filter path in other letter case",
         "RadaRezu",
         {u"\\device\\LO"},
         false,
         {},
         false,
         LX_I_NO_DATA},
        {"filter not bound", "RadaRezu", {u"\\DEVICE\\eth9"}, false, {}, false, LX_I_NO_DATA},
        {"filter list cut mid-name",
         "RadaRezu",
         {kFilterBinding},
         false,
         {},
         true,
         LX_E_NOT_AVAILABLE},
        {"nic listed", "HXLINKSV", {u"021122334455", kNicBinding}},
        {"nic without its adapter kind",
         "HXLINKSV",
         {kNicBinding},
         false,
         LxWin32Error{LxValue(kNicNoAdapter)},  // the agent's status as the last error
         false,
         LX_I_NO_DATA},
        {"nic not listed", "HXLINKSV", {u"021122334455"}, false, {}, false, LX_I_NO_DATA},
    };
    for (const Row& r : rows) {
        EmulatedDrivers drivers;
        auto d = drivers.Add(r.device);
        d->bindings = r.bindings;
        d->globalOnly = r.globalOnly;
        d->openError = r.openError;
        d->unterminatedBindings = r.unterminated;
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        const auto type =
            std::string(r.device) == "RadaRezu" ? Lx::kStreamGrabberNdisIm : Lx::kStreamGrabberNi;
        EXPECT_EQ(Lx::StreamGrabber::IsAvailable(type, nullptr, &kLocal), r.expected) << r.what;
        EXPECT_EQ(d->openDevices, 0) << r.what << ": the probe closes the device again";
        // A local address no adapter owns is never served.
        const sockaddr_in nobody = Addr("10.254.254.254");
        // This holds for the failing rows too: the list cut mid-name gives LX_E_NOT_AVAILABLE for
        // kLocal but LX_I_NO_DATA here, so an unowned address decides the answer whatever state
        // the driver is in.
        EXPECT_EQ(Lx::StreamGrabber::IsAvailable(type, nullptr, &nobody), LX_I_NO_DATA) << r.what;
    }
}

// Runs each test once per driver grabber. SetUp installs only the driver that belongs to the
// parameter and binds it to the loopback adapter, so Create with kLocal finds its adapter.
class DriverGrabber : public ::testing::TestWithParam<Lx::StreamGrabberType> {
protected:
    void SetUp() override {
        const bool nic = GetParam() == Lx::kStreamGrabberNi;
        driver_ = drivers_.Add(nic ? "HXLINKSV" : "RadaRezu");
        driver_->bindings = {nic ? kNicBinding : kFilterBinding};
    }
    EmulatedDrivers drivers_;
    // The state behind the installed driver. Tests write bindings and parameters through it to
    // steer the driver, and read its recorded requests and open device count to see what the
    // grabber did.
    std::shared_ptr<DriverState> driver_;
};

TEST_P(DriverGrabber, OpensTheAdapterByItsName) {
    Lx::StreamGrabber* g = nullptr;
    const sockaddr_in nobody = Addr("10.254.254.254");
    EXPECT_EQ(Lx::StreamGrabber::Create(GetParam(), 0, nullptr, &nobody, nullptr, &g),
              LX_I_NO_DATA);
    // Only the address family is wrong. The local address beside it is one that works, so the
    // refusal can come only from the camera address.
    const sockaddr_in v6{AF_INET6, 0, {}, {}};
    EXPECT_EQ(Lx::StreamGrabber::Create(GetParam(), 0, &v6, &kLocal, nullptr, &g),
              LX_E_UNSUPPORTED_ADDRESS);

    ASSERT_EQ(Lx::StreamGrabber::Create(GetParam(), 3, nullptr, &kLocal, nullptr, &g), LX_OK);
    const Request* open = driver_->Last(kIoctlOpenAdapter);
    ASSERT_NE(open, nullptr);
    // The request carries raw bytes, two per UTF-16 unit: the 12 digits of the NIC name arrive as
    // 24 bytes. Comparing the whole string also shows that no terminator is sent along.
    const std::u16string name(reinterpret_cast<const char16_t*>(open->input.data()),
                              open->input.size() / 2);
    EXPECT_EQ(name, GetParam() == Lx::kStreamGrabberNi ? kNicBinding : kFilterBinding);
    Lx::StreamGrabberType type = 9;
    EXPECT_EQ(g->GetType(&type), LX_OK);
    EXPECT_EQ(type, GetParam());
    sockaddr_in local{};
    EXPECT_EQ(g->GetLocalAddress(&local), LX_OK);
    EXPECT_EQ(local.sin_addr.s_addr, kLocal.sin_addr.s_addr);
    EXPECT_NE(local.sin_port, 0) << "the socket reserves the port the camera streams to";
    // Exactly one, so the two refused Create calls above left no device open.
    EXPECT_EQ(driver_->openDevices, 1);
    EXPECT_EQ(g->Release(), LX_OK);
    EXPECT_EQ(driver_->openDevices, 0);
    EXPECT_EQ(driver_->Count(kIoctlFreeResources), 0u) << "release sends no free-resources request";
}

TEST_P(DriverGrabber, AcquisitionThroughTheDriver) {
    Lx::StreamGrabber* g = nullptr;
    // The 2 passed here is expected back at offset 50 of the allocate record, next to the packet
    // size of 1500 at offset 48.
    ASSERT_EQ(Lx::StreamGrabber::Create(GetParam(), 2, nullptr, &kLocal, nullptr, &g), LX_OK);
    auto event = std::make_shared<rg::ManualResetEvent>();
    ASSERT_EQ(g->RegisterEvent(event), LX_OK);
    ASSERT_EQ(g->AllocateResources(10, 4096, 1500, 0, false), LX_OK);
    const Request* alloc = driver_->Last(kIoctlAllocateResources);
    ASSERT_NE(alloc, nullptr);
    ASSERT_EQ(alloc->input.size(), kAllocateRecordSize);
    // The record is a plain byte vector, so fields are copied out with memcpy, which needs no
    // alignment at the offset.
    auto u32 = [&](size_t off) {
        uint32_t v;
        std::memcpy(&v, alloc->input.data() + off, 4);
        return v;
    };
    auto u16 = [&](size_t off) {
        uint16_t v;
        std::memcpy(&v, alloc->input.data() + off, 2);
        return v;
    };
    EXPECT_EQ(u32(0), INADDR_BROADCAST) << "no camera address";
    EXPECT_EQ(std::vector<uint8_t>(alloc->input.begin() + 8, alloc->input.begin() + 14),
              std::vector<uint8_t>(6, 0));
    EXPECT_EQ(u32(40), 10u);
    EXPECT_EQ(u32(44), 10u) << "a receive window of 0 means all buffers";
    EXPECT_EQ(u16(48), 1500);
    EXPECT_EQ(u16(50), 2);
    sockaddr_in local{};
    EXPECT_EQ(g->GetLocalAddress(&local), LX_OK);
    // Compared without a byte swap: the record holds the port in network order, just as
    // sockaddr_in does.
    EXPECT_EQ(u16(28), local.sin_port);

    // Each block holds 64 bytes for the leader followed by 4096 for the payload. The driver writes
    // straight into this memory, so it has to stay in place while the buffers are attached.
    std::vector<uint8_t> mem[2] = {std::vector<uint8_t>(4096 + 64),
                                   std::vector<uint8_t>(4096 + 64)};
    Lx::StreamGrabber::AttachedBuffer* b[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(g->AttachBuffer(mem[i].data(), 64, mem[i].data() + 64, 4096, nullptr, 0, 100 + i,
                                  &b[i]),
                  LX_OK);
        ASSERT_EQ(b[i]->Queue(), LX_OK);
    }
    // Shorter than the 4096 byte payload area, so payloadBytes has to report what arrived and not
    // the capacity.
    const std::vector<uint8_t> frame(3000, 0x5A);
    ASSERT_TRUE(driver_->Fill(7, frame));
    // A wait of 0 does not block: the event must already be set when Fill returns.
    ASSERT_TRUE(event->Wait(0));
    uintptr_t ctx = 0;
    Lx::GrabbedBufferInfo info;
    ASSERT_EQ(g->RetrieveBuffer(&ctx, &info), LX_OK);
    // Context 100 belongs to the buffer queued first, so buffers are filled in queue order.
    EXPECT_EQ(ctx, 100u);
    EXPECT_EQ(info.status, LX_OK);
    EXPECT_EQ(info.payloadBytes, 3000u);
    EXPECT_EQ(info.leaderBytes, 8u);
    EXPECT_EQ(info.blockId, 7u);
    EXPECT_EQ(std::vector<uint8_t>(mem[0].begin() + 64, mem[0].begin() + 64 + 3000), frame);
    // Retrieving the only finished buffer resets the event; buffer 101 is still queued but has
    // nothing to report.
    EXPECT_FALSE(event->IsSet());

    // Settings travel as tag + value.
    const uint32_t timeout = 77;
    ASSERT_EQ(g->SetProperty(2, &timeout, 4), LX_OK);
    uint32_t back = 0;
    uint64_t size = 0;
    ASSERT_EQ(g->GetProperty(2, &back, 4, &size), LX_OK);
    EXPECT_EQ(back, 77u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(g->GetProperty(2, nullptr, 4, &size), LX_E_INVALID_PARAMETER);

    // After freeing, a detach only frees the handle: the driver forgot the buffers already.
    ASSERT_EQ(g->FreeResources(), LX_OK);
    // Counted after FreeResources, so that only a request sent by the Detach below could change
    // the number.
    const size_t detaches = driver_->Count(kIoctlDetachBuffer);
    EXPECT_EQ(b[0]->Detach(), LX_OK);
    EXPECT_EQ(driver_->Count(kIoctlDetachBuffer), detaches);
    // Release closes the device, the last handle keeps the object alive until it goes.
    EXPECT_EQ(g->Release(), LX_OK);
    EXPECT_EQ(driver_->openDevices, 0);
    EXPECT_EQ(b[1]->Detach(), LX_OK);
}

TEST_P(DriverGrabber, ParameterHelperUsesTheDriversTags) {
    Lx::StreamGrabber* g = nullptr;
    ASSERT_EQ(Lx::StreamGrabber::Create(GetParam(), 0, nullptr, &kLocal, nullptr, &g), LX_OK);
    Lx::StreamParamHelper* h = nullptr;
    ASSERT_EQ(Lx::StreamParamHelper::Create(g, &h), LX_OK);
    const bool nic = GetParam() == Lx::kStreamGrabberNi;
    // Total buffer count: tag 4 (4 bytes) on the filter driver, tag 8 (8 bytes) on the NIC driver.
    const uint64_t total = 0x100000002ull;
    driver_->parameters[nic ? 8 : 4] =
        nic ? std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&total),
                                   reinterpret_cast<const uint8_t*>(&total) + 8)
            : std::vector<uint8_t>{2, 0, 0, 0};
    uint64_t v64 = 0;
    uint32_t v32 = 0;
    ASSERT_EQ(h->GetParameter64(Lx::StatisticTotalBufferCount, &v64), LX_OK);
    EXPECT_EQ(v64, nic ? total : 2u);
    // A 4-byte statistic may be read through the 64-bit call, but an 8-byte one is refused by the
    // 32-bit call instead of being truncated.
    EXPECT_EQ(h->GetParameter32(Lx::StatisticTotalBufferCount, &v32),
              nic ? LX_E_GVCP_NOT_IMPLEMENTED : LX_OK);
    EXPECT_EQ(h->GetParameter64(Lx::SocketBufferSize, &v64), LX_E_GVCP_NOT_IMPLEMENTED);
    EXPECT_EQ(h->SetParameter(Lx::ResendTimeout, 5), nic ? LX_OK : LX_E_GVCP_NOT_IMPLEMENTED);
    // Tag 4 is the resend timeout on the NIC driver only. On the filter driver the same tag holds
    // the total buffer count set above, so the check must not run there.
    if (nic) {
        EXPECT_EQ(driver_->parameters[4], (std::vector<uint8_t>{5, 0, 0, 0}));
    }
    ASSERT_EQ(h->SetParameter(Lx::PacketTimeout, 33), LX_OK);
    EXPECT_EQ(driver_->parameters[nic ? 3 : 2], (std::vector<uint8_t>{33, 0, 0, 0}));
    EXPECT_EQ(h->Release(), LX_OK);
    EXPECT_EQ(g->Release(), LX_OK);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverGrabber,
                         ::testing::Values(Lx::kStreamGrabberNdisIm, Lx::kStreamGrabberNi),
                         [](const auto& info) {
                             // The returned text becomes the last part of the test name, as in
                             // Drivers/DriverGrabber.AcquisitionThroughTheDriver/Nic. GoogleTest
                             // needs these suffixes to be unique and made of letters, digits or
                             // underscores.
                             return info.param == Lx::kStreamGrabberNi ? "Nic" : "Filter";
                         });

}  // namespace
