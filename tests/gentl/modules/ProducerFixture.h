/*
 * Runs the producer as a GenTL consumer would, with fakes underneath, and wraps the exports that
 * report through size and out parameters in helpers returning plain values. The base fixture
 * installs its system factory and node-map source before initialising the library, then opens from
 * the transport layer downwards. The derived one goes on to the stream and fetches the fake engine
 * behind its handle, so one test can play both consumer and hardware. Device discovery is fed from
 * a script shared with the fakes, so a list must be queued before the update meant to find it.
 */
#pragma once
// A producer with the fake modules installed, driven through the exported functions:
// GCInitLib, TLOpen and the interface "IF0" are open after SetUp. StreamFixture also opens
// device "CAM1" and its stream "Stream0". Every port has a node map, NodeMapFile(its ID),
// published as "<ID>.xml".

#include "gentl/info/CDefaultUrlInfo.h"
#include "tests/gentl/modules/FakeModules.h"
#include "GenTL.h"
#include "gentl/modules/ProducerSeams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

class ProducerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetScript();
        rg::gentl::InstallSystemModuleFactory([](rg::gentl::IEnumerationInfoPtr info) {
            return std::make_shared<fake::FakeSystem>(std::move(info));
        });
        rg::gentl::InstallNodeMapUrlSource([](const char* portId, std::vector<uint8_t>& file,
                                              rg::gentl::IEnumerationInfoPtr& url,
                                              uint64_t address) {
            const std::string text = NodeMapFile(portId);
            file.assign(text.begin(), text.end());
            // The file is filled first because its size goes into the URL: for port ID "CAM1" that
            // is 39 bytes under the name "CAM1.xml".
            url = rg::gentl::MakeUrlInfo(std::make_unique<rg::gentl::CDefaultUrlInfo>(
                (std::string(portId) + ".xml").c_str(), address, file.size(), 1, 1, 0, 1, 0, false,
                nullptr));
            return true;
        });
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&m_tl), GC_ERR_SUCCESS);
        ASSERT_EQ(TLUpdateInterfaceList(m_tl, nullptr, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(m_tl, "IF0", &m_if), GC_ERR_SUCCESS);
    }
    void TearDown() override {
        // Closes the library before the factory and URL source are replaced by empty ones, so an
        // open producer is not left without them. The result is not checked, as this also runs
        // after a SetUp that failed.
        GCCloseLib();
        rg::gentl::InstallSystemModuleFactory({});
        rg::gentl::InstallNodeMapUrlSource({});
        fake::ResetScript();
    }

    static std::string NodeMapFile(const std::string& portId) {
        return "<RegisterDescription ModelName=\"" + portId + "\"/>";
    }

    // The device-ID lists the next discoveries find, one per update.
    static void Script(std::vector<std::vector<std::string>> lists) {
        // Lists are appended under the script's lock, behind those still waiting; a second call
        // does not replace the first.
        auto& s = fake::TheScript();
        std::lock_guard<std::mutex> g(s.lock);
        for (auto& l : lists)
            s.discoveries.push_back(std::move(l));
    }

    std::vector<std::string> DeviceIds() {
        std::vector<std::string> ids;
        uint32_t n = 0;
        EXPECT_EQ(IFGetNumDevices(m_if, &n), GC_ERR_SUCCESS);
        for (uint32_t i = 0; i < n; ++i) {
            char id[128];
            // Set anew for each ID because the call writes the ID's length back into it.
            size_t size = sizeof id;
            EXPECT_EQ(IFGetDeviceID(m_if, i, id, &size), GC_ERR_SUCCESS);
            ids.emplace_back(id);
        }
        return ids;
    }

    // Passing rc hands the result to the caller and turns off the success check, for reads that
    // are meant to be refused.
    uint32_t ReadU32(void* port, uint64_t address, GC_ERROR* rc = nullptr) {
        // Starts nonzero so that a read which writes nothing cannot pass for a register holding 0.
        uint32_t v = 0xDEADBEEF;
        size_t size = 4;
        const GC_ERROR r = GCReadPort(port, address, &v, &size);
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(r, GC_ERR_SUCCESS) << "read of 0x" << std::hex << address;
        return v;
    }
    GC_ERROR WriteU32(void* port, uint64_t address, uint32_t v) {
        size_t size = 4;
        return GCWritePort(port, address, &v, &size);
    }
    std::string ReadText(void* port, uint64_t address, size_t length) {
        // The extra zero byte ends the text even when the register fills all of length; padding
        // after an earlier zero is dropped on return.
        std::vector<char> text(length + 1, 0);
        size_t size = length;
        EXPECT_EQ(GCReadPort(port, address, text.data(), &size), GC_ERR_SUCCESS);
        return text.data();
    }

    TL_HANDLE m_tl = nullptr;
    IF_HANDLE m_if = nullptr;
};

class StreamFixture : public ProducerFixture {
protected:
    void SetUp() override {
        ProducerFixture::SetUp();
        // Must follow the base SetUp, which resets the script, and precede the update that looks
        // for the device.
        Script({{"CAM1"}});
        ASSERT_EQ(IFUpdateDeviceList(m_if, nullptr, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(IFOpenDevice(m_if, "CAM1", DEVICE_ACCESS_CONTROL, &m_dev), GC_ERR_SUCCESS);
        ASSERT_EQ(DevOpenDataStream(m_dev, "Stream0", &m_ds), GC_ERR_SUCCESS);
        m_engine = fake::StreamOf(m_ds);
        ASSERT_TRUE(m_engine);
    }
    void TearDown() override {
        // Gives up the fixture's share first; otherwise it would keep the fake stream alive past
        // GCCloseLib.
        m_engine.reset();
        ProducerFixture::TearDown();
    }

    // Announces n consumer buffers of `size` bytes; user pointers are 0x100 + i.
    std::vector<BUFFER_HANDLE> Announce(size_t n, size_t size = 64) {
        std::vector<BUFFER_HANDLE> hs;
        for (size_t i = 0; i < n; ++i) {
            // Each block has its own allocation, so the address given to the producer stays valid
            // as the list grows. The 0xEE fill shows which bytes a delivery wrote.
            m_memory.push_back(std::make_unique<std::vector<uint8_t>>(size, 0xEE));
            BUFFER_HANDLE h = nullptr;
            // The user pointer counts from 0x100 again in each call, while m_memory keeps growing:
            // after Announce(3), the first buffer of a second call has user pointer 0x100 but lies
            // in m_memory[3].
            EXPECT_EQ(DSAnnounceBuffer(m_ds, m_memory.back()->data(), size,
                                       reinterpret_cast<void*>(0x100 + hs.size()), &h),
                      GC_ERR_SUCCESS);
            hs.push_back(h);
        }
        return hs;
    }
    // Queues in the order of hs, which tests rely on when they compare delivered handles. A
    // refusal ends only this helper; the calling test carries on.
    void QueueAll(const std::vector<BUFFER_HANDLE>& hs) {
        for (auto h : hs)
            ASSERT_EQ(DSQueueBuffer(m_ds, h), GC_ERR_SUCCESS);
    }
    EVENT_HANDLE RegisterNewBuffer() {
        EVENT_HANDLE ev = nullptr;
        EXPECT_EQ(GCRegisterEvent(m_ds, EVENT_NEW_BUFFER, &ev), GC_ERR_SUCCESS);
        return ev;
    }
    // The buffer handle EventGetData hands out, or null with the result in *rc.
    BUFFER_HANDLE Wait(EVENT_HANDLE ev, uint64_t timeoutMs, GC_ERROR* rc = nullptr) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GC_ERROR r = EventGetData(ev, &data, &size, timeoutMs);
        if (rc) *rc = r;
        // A failed wait returns null without failing the test, so callers that care must compare
        // the handle or pass rc.
        return r == GC_ERR_SUCCESS ? data.BufferHandle : nullptr;
    }
    template <class T>
    T StreamInfo(STREAM_INFO_CMD cmd) {
        T v{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        // Neither the reported type nor the size is compared with T, so the caller has to name the
        // type that belongs to the command.
        EXPECT_EQ(DSGetInfo(m_ds, cmd, &type, &v, &size), GC_ERR_SUCCESS) << "command " << cmd;
        return v;
    }
    template <class T>
    T BufferInfo(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd, GC_ERROR expect = GC_ERR_SUCCESS) {
        T v{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        // With an expected error the call serves as a check of the refusal, and the returned value
        // carries no meaning.
        EXPECT_EQ(DSGetBufferInfo(m_ds, h, cmd, &type, &v, &size), expect) << "command " << cmd;
        return v;
    }

    DEV_HANDLE m_dev = nullptr;
    DS_HANDLE m_ds = nullptr;
    std::shared_ptr<fake::FakeStream> m_engine;
    // Owns the consumer memory. Entries stay until the fixture is destroyed, after TearDown has
    // closed the library, so announced buffers do not lose their memory early.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_memory;
};
