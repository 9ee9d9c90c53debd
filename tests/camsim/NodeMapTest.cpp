// The camera as a GenApi host sees it: its own description loaded into a caching node map whose
// port sends READMEM and WRITEMEM to the camera. Whatever a host writes must show where the host
// looks next, also through the node map's caches.
#include "Be32s.h"
#include "Device.h"
#include "Registers.h"

#include "GenApi/CFeatureBag.h"
#include "GenApi/GenApi.h"
#include "GenICam/GCException.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace camsim;
using namespace GenApi;

namespace {

// The control privilege is taken under this peer, and the port sends from it too, so the camera
// sees the node map's accesses as coming from the host in control.
const Peer kNodeMapHost{0x0A000001, 50000};

// READMEM/WRITEMEM in pieces the protocol allows; a refused access throws as a transport would.
class DevicePort : public IPort {
public:
    explicit DevicePort(Device& d) : m_dev(d) {}
    void Read(void* buf, int64_t address, int64_t length) override {
        auto* out = static_cast<uint8_t*>(buf);
        for (int64_t done = 0; done < length;) {
            // A length above kMaxMemAccess is split: kMaxMemAccess + 4 bytes take two commands,
            // the second asking for 4. A length of zero sends nothing.
            uint16_t n = uint16_t(std::min<int64_t>(length - done, int64_t(kMaxMemAccess)));
            // The count goes out as a 32-bit big-endian word, which leaves the upper 16 bits zero
            // and puts n in the lower 16.
            Bytes body = Be32s({uint32_t(address + done), n});
            Bytes ack = Send(kReadMemCmd, body);
            // The data starts at byte 12 of the acknowledge, behind the 8-byte header and the
            // 4-byte address.
            std::copy(ack.begin() + 12, ack.end(), out + done);
            done += n;
        }
    }
    void Write(const void* buf, int64_t address, int64_t length) override {
        Bytes body = Be32s({uint32_t(address)});
        auto* in = static_cast<const uint8_t*>(buf);
        body.insert(body.end(), in, in + length);
        Send(kWriteMemCmd, body);
    }
    // The port always reports itself accessible; a refusal by the camera surfaces as the exception
    // from Send.
    EAccessMode GetAccessMode() const override { return RW; }

private:
    // Hands the command straight to the device and returns the whole acknowledge, header included,
    // so callers skip the header themselves. The effects the device reports are dropped here.
    Bytes Send(uint16_t command, const Bytes& body) {
        Effects fx;
        Bytes ack = m_dev.Handle(*ParseGvcpCommand(BuildCommand(0x01, command, ++m_id, body)),
                                 kNodeMapHost, std::chrono::steady_clock::now(), fx);
        // The status is the first 16-bit word of the acknowledge. The exception derives from
        // GenICam::GenericException and passes through the node map to the test.
        if (Get16(&ack[0]) != kStatusSuccess)
            throw ACCESS_EXCEPTION("camera status 0x%04X", unsigned(Get16(&ack[0])));
        return ack;
    }
    Device& m_dev;
    uint16_t m_id = 0;
};

class NodeMapTest : public ::testing::Test {
protected:
    Config config;
    Device dev{config, NetworkIdentity{0x0A00000A, 0xFFFFFF00, 0, {}}};
    DevicePort port{dev};
    // Declared last so that it is destroyed first: the map points at port, and port refers to dev.
    CNodeMapRef map;

    void SetUp() override {
        Effects fx;
        // Writing 2 to the CCP register takes control access, before the node map makes its first
        // write.
        dev.Handle(*ParseGvcpCommand(BuildCommand(0x01, kWriteRegCmd, 1, Be32s({reg::kCcp, 2}))),
                   kNodeMapHost, std::chrono::steady_clock::now(), fx);
        const auto& xml = dev.Description().bytes;
        map._LoadXMLFromString(std::string(xml.begin(), xml.end()));
        // Connecting comes after loading, because the port node it binds to exists only once the
        // description is loaded.
        map._Connect(&port);
    }
    // The helpers look the node up on every call; the pointer is empty if the name is unknown or
    // the node has another interface type.
    CEnumerationPtr Enum(const char* name) { return map._GetNode(name); }
    CIntegerPtr Int(const char* name) { return map._GetNode(name); }
    CBooleanPtr Bool(const char* name) { return map._GetNode(name); }
    void Execute(const char* name) { CCommandPtr(map._GetNode(name))->Execute(); }
    std::string Text(const char* name) { return std::string(Enum(name)->ToString().c_str()); }
};

TEST_F(NodeMapTest, WritesShowInTheFeaturesTheyChange) {
    // Reading before the mode changes gives the map a chance to cache 10000, which must not
    // reappear below.
    EXPECT_EQ(Int("DepthMax")->GetValue(), 10000);
    Enum("OperatingMode")->FromString("ShortRange");
    EXPECT_EQ(Int("DepthMin")->GetValue(), 50);
    EXPECT_EQ(Int("DepthMax")->GetValue(), 1500);
    CFloatPtr cx = map._GetNode("LensCenterX"), cy = map._GetNode("LensCenterY");
    // The centre is half the image size, here 640 x 480. Reading it now means a stale copy would
    // show after the resize to 320 x 200.
    EXPECT_EQ(cx->GetValue(), 320.0);
    EXPECT_EQ(cy->GetValue(), 240.0);
    Int("Width")->SetValue(320);
    Int("Height")->SetValue(200);
    // 320 * 200 * 14 = 896000 bytes.
    EXPECT_EQ(Int("PayloadSize")->GetValue(), 320 * 200 * 14);
    EXPECT_EQ(cx->GetValue(), 160.0);
    EXPECT_EQ(cy->GetValue(), 100.0);

    // The selector addresses one component at a time.
    const std::pair<const char*, bool> enable[] = {
        {"Range", true}, {"Intensity", false}, {"Confidence", true}};
    for (auto [component, on] : enable) {
        Enum("ComponentSelector")->FromString(component);
        Bool("ComponentEnable")->SetValue(on);
    }
    // Reading back only after all the writes exposes a shared flag: the last write, true for
    // Confidence, would then show for Intensity as well.
    for (auto [component, on] : enable) {
        Enum("ComponentSelector")->FromString(component);
        EXPECT_EQ(Bool("ComponentEnable")->GetValue(), on) << component;
    }
    Enum("ComponentSelector")->FromString("Range");
    Enum("PixelFormat")->FromString("Coord3D_ABC32f");
    EXPECT_EQ(Text("PixelFormat"), "Coord3D_ABC32f");
    Enum("ComponentSelector")->FromString("Intensity");
    // The format belongs to the selected component, so Range's new format leaves Intensity at
    // Mono16, and the next line expects that same format to be refused for Intensity.
    EXPECT_EQ(Text("PixelFormat"), "Mono16");
    EXPECT_THROW(Enum("PixelFormat")->FromString("Coord3D_ABC32f"), GenICam::GenericException);
}

TEST_F(NodeMapTest, LoadingASetShowsItsValues) {
    // Both sequencer generations: a loaded set must not hide behind cached values.
    struct Gen {
        const char* selector;
        const char* save;
        const char* load;
    };
    for (Gen g : {Gen{"SequencerSetSelector", "SequencerSetSave", "SequencerSetLoad"},
                  Gen{"SequenceSetIndex", "SequenceSetStore", "SequenceSetLoad"}}) {
        SCOPED_TRACE(g.selector);
        Int(g.selector)->SetValue(1);
        Enum("OperatingMode")->FromString("MidRange");
        Bool("FilterSpatial")->SetValue(false);
        Enum("Rectification")->FromString("Off");
        Execute(g.save);
        Int(g.selector)->SetValue(0);
        Enum("OperatingMode")->FromString("LongRange");
        Bool("FilterSpatial")->SetValue(true);
        Enum("Rectification")->FromString("On");
        // The live settings now equal set 0 and differ from set 1 in all three features, so the
        // load of set 1 has to change each one.
        Execute(g.save);

        Int(g.selector)->SetValue(1);
        Execute(g.load);
        EXPECT_EQ(Text("OperatingMode"), "MidRange");
        EXPECT_FALSE(Bool("FilterSpatial")->GetValue());
        EXPECT_EQ(Text("Rectification"), "Off");
        // DepthMax is never written here; 4000 follows from the loaded MidRange.
        EXPECT_EQ(Int("DepthMax")->GetValue(), 4000);
        // Loading set 0 checks the opposite direction, with both switches going from off to on.
        Int(g.selector)->SetValue(0);
        Execute(g.load);
        EXPECT_EQ(Text("OperatingMode"), "LongRange");
        EXPECT_TRUE(Bool("FilterSpatial")->GetValue());
        EXPECT_EQ(Text("Rectification"), "On");
    }
}

TEST_F(NodeMapTest, AFeatureBagRestoresTheSettings) {
    Enum("OperatingMode")->FromString("ShortRange");
    Bool("OutlierRemoval")->SetValue(false);
    Int("Width")->SetValue(320);
    CFeatureBag bag;
    EXPECT_GT(bag.StoreToBag(map), 0);
    // Each stored setting is moved away from its stored value, otherwise a load that did nothing
    // would pass.
    Enum("OperatingMode")->FromString("LongRangeHQ");
    Bool("OutlierRemoval")->SetValue(true);
    Int("Width")->SetValue(640);

    gcstring_vector errors;
    // The true argument asks for verification of the loaded values; problems are collected in
    // errors and reported one by one below.
    EXPECT_TRUE(bag.LoadFromBag(map, true, &errors));
    for (const auto& e : errors)
        ADD_FAILURE() << e.c_str();
    EXPECT_EQ(Text("OperatingMode"), "ShortRange");
    EXPECT_FALSE(Bool("OutlierRemoval")->GetValue());
    EXPECT_EQ(Int("Width")->GetValue(), 320);
}

// A description whose AcquisitionStop writes 2 to the AcquisitionStart register: the commands,
// executed through the node map, start and stop the camera.
TEST(NodeMapCommands, AcquisitionStopAsAValueOfTheStartRegister) {
    for (bool stopAsStartValue : {false, true}) {
        SCOPED_TRACE(stopAsStartValue ? "--stop-as-start-value" : "no knob");
        Config config;
        // The knob is set before the device is constructed from config, so this test builds its
        // own device instead of using the fixture.
        config.stopAsStartValue = stopAsStartValue;
        Device dev(config, NetworkIdentity{0x0A00000A, 0xFFFFFF00, 0, {}});
        DevicePort port(dev);
        Effects fx;
        // Takes address and value pairs for a single WRITEREG. A failed ASSERT_EQ leaves only this
        // lambda, not the test.
        const auto write = [&](std::initializer_list<uint32_t> pairs) {
            Bytes ack =
                dev.Handle(*ParseGvcpCommand(BuildCommand(0x01, kWriteRegCmd, 1, Be32s(pairs))),
                           kNodeMapHost, std::chrono::steady_clock::now(), fx);
            ASSERT_EQ(Get16(&ack[0]), kStatusSuccess);
        };
        write({reg::kCcp, 2});
        // One command carries both the stream destination address and its port, after control has
        // been taken and before acquisition starts.
        write({reg::kScda, 0x0A000001, reg::kScp, 40000});
        const auto& xml = dev.Description().bytes;
        CNodeMapRef map;
        map._LoadXMLFromString(std::string(xml.begin(), xml.end()));
        map._Connect(&port);
        CCommandPtr(map._GetNode("AcquisitionStart"))->Execute();
        EXPECT_TRUE(dev.Stream().streaming);
        CCommandPtr(map._GetNode("AcquisitionStop"))->Execute();
        EXPECT_FALSE(dev.Stream().streaming);
        // The stop must not count as a start, even when it is written to the start register: the
        // counter stays at 1 and reaches 2 only with the second start.
        EXPECT_EQ(dev.Stream().acquisition, 1u);
        CCommandPtr(map._GetNode("AcquisitionStart"))->Execute();
        EXPECT_TRUE(dev.Stream().streaming);
        EXPECT_EQ(dev.Stream().acquisition, 2u);
    }
}

}  // namespace
