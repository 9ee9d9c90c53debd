// The data-stream node map (DataStreamGEV.xml) over a GigE Vision stream module's own
// registers: every feature reads through the exports, and the extended stream controls act
// on the stream (grabber kind, transmission type and destination, grabber settings).
#include "GevStreamFixture.h"

#include "host/EmbeddedFiles.h"
#include "GenApi/GenApi.h"
#include "ReadEveryFeature.h"

using namespace gevstreamtest;
namespace reg = rg::gev::streamreg;

namespace {

// GenApi's port on the stream's GenTL port handle.
class StreamPort : public GenApi::IPort {
public:
    explicit StreamPort(void* handle) : m_handle(handle) {}
    // GenApi's signed address and length are converted to GenTL's types, and a failed access
    // leaves as a GenICam exception, since IPort's calls have no result to return. The node map
    // passes it on to whoever reads the feature.
    void Read(void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        const GC_ERROR r = GCReadPort(m_handle, static_cast<uint64_t>(address), buffer, &size);
        if (r != GC_ERR_SUCCESS)
            throw ACCESS_EXCEPTION("GCReadPort at 0x%llx: %d",
                                   static_cast<unsigned long long>(address), static_cast<int>(r));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        const GC_ERROR r = GCWritePort(m_handle, static_cast<uint64_t>(address), buffer, &size);
        if (r != GC_ERR_SUCCESS)
            throw ACCESS_EXCEPTION("GCWritePort at 0x%llx: %d",
                                   static_cast<unsigned long long>(address), static_cast<int>(r));
    }
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

private:
    // Not owned: the stream has to stay open as long as the node map may use this port.
    void* m_handle;
};

class GevStreamNodeMap : public GevStreamFixture {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
};

TEST_F(GevStreamNodeMap, FeaturesActOnTheStream) {
    StartCamera("10.15.10.0/24", {});
    // No buffers yet; four are announced further down, once the features have set the destination
    // and the grabber.
    OpenStream(DEVICE_ACCESS_CONTROL, 0);
    uint64_t size = 0;
    const uint8_t* xml = rg::host::GetEmbeddedFile("DataStreamGEV.xml", &size);
    ASSERT_NE(xml, nullptr);
    // Declared before the map, so it is destroyed after it and the map's pointer to the port stays
    // good.
    StreamPort port(m_ds);
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(std::string(reinterpret_cast<const char*>(xml), size).c_str());
    ASSERT_TRUE(map._Connect(&port, "StreamPort"));

    EXPECT_GT(rgtest::ReadEveryFeature(map), 20u);

    // A failing feature access throws, StreamPort's errors included; the handler turns that into a
    // test failure with its description, and FAIL leaves the test before the stream is started.
    try {
        GenApi::CEnumerationPtr type = map._GetNode("Type");
        EXPECT_EQ(std::string(type->ToString().c_str()), "SocketDriver");
        GenApi::CEnumerationPtr transmission = map._GetNode("TransmissionType");
        GenApi::CStringPtr address = map._GetNode("DestinationAddr");
        GenApi::CIntegerPtr destinationPort = map._GetNode("DestinationPort");
        EXPECT_EQ(std::string(transmission->ToString().c_str()), "Unicast");
        EXPECT_EQ(std::string(address->GetValue().c_str()), m_rig->HostAddress());
        transmission->FromString("Multicast");
        // One write changes other registers here: the new transmission type brings its own group
        // address and port. Cached node values are dropped so that the next reads come from the
        // stream.
        map._Ptr->InvalidateNodes();
        EXPECT_EQ(std::string(address->GetValue().c_str()), "239.0.0.1");
        EXPECT_EQ(destinationPort->GetValue(), 49152);
        address->SetValue("239.5.6.7");
        destinationPort->SetValue(kChosenPort);
        map._Ptr->InvalidateNodes();
        EXPECT_EQ(DestinationText(), "239.5.6.7");
        EXPECT_EQ(StreamReg32(reg::kDestinationPort), kChosenPort);
        GenApi::CBooleanPtr(map._GetNode("EnableResend"))->SetValue(false);
        GenApi::CIntegerPtr(map._GetNode("SocketBufferSize"))->SetValue(4096);
        // Read past the node map, straight from the stream's registers, so a value merely cached
        // in a node would not pass.
        EXPECT_EQ(StreamReg32(reg::kEnableResend), 0u);
        EXPECT_EQ(StreamReg32(reg::kSocketBufferSize), 4096u);
    } catch (const GenICam::GenericException& e) {
        FAIL() << e.GetDescription();
    }
    // The stream goes where the features said.
    for (int i = 0; i < 4; ++i)
        AnnounceAndQueue();
    Start();
    EXPECT_EQ(CameraDestination(), "239.5.6.7");
    // The low 16 bits of the channel port register are the host port; the upper half is masked
    // off.
    EXPECT_EQ(CameraRegister(m_port, kScp0) & 0xFFFF, kChosenPort);
    Frame f;
    ASSERT_TRUE(Next(f));
    Stop();
}

}  // namespace
