// The host modules' own rules: the interface lists only cameras whose model name begins with
// "vireo"; the device sets all four GVCP command time-outs to one second, each attempted, and a
// failing transport status is stored as the thread's last error and answered -10001 while an
// informational one is no failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/CDeviceVireoHost.h"
#include "host/VireoEnumCallee.h"
#include "gentl/core/ErrorText.h"
#include "FakeControlChannel.h"
#include "GenTL.h"
#include "gentl/core/CLastError.h"

using hosttest::FakeControlChannel;
using rg::host::CDeviceVireoHost;

namespace {

TEST(HostDevice, CommandTimeoutsAreSetAndFailuresReachTheLastError) {
    using Ch = Lx::ControlChannel;
    struct Case {
        const char* name;
        std::map<uint32_t, LxStatus> answers;
        GC_ERROR result;
    };
    const Case cases[] = {
        {"all accepted", {}, GC_ERR_SUCCESS},
        {"informational answer", {{Ch::WriteMemTimeout, LX_I_NO_DATA}}, GC_ERR_SUCCESS},
        {"refused read time-out",
         {{Ch::ReadRegTimeout, LX_E_TIMEOUT}},
         rg::gentl::kErrorStoredByModule},
        {"two refused: the first is kept",
         {{Ch::WriteRegTimeout, LX_E_NOT_AVAILABLE}, {Ch::ReadMemTimeout, LX_E_TIMEOUT}},
         rg::gentl::kErrorStoredByModule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeControlChannel channel;
        channel.propertyStatus = c.answers;
        rg::gentl::ClearLastError();
        EXPECT_EQ(CDeviceVireoHost::ApplyCommandTimeouts(channel), c.result);
        const std::vector<std::pair<uint32_t, uint32_t>> all = {{Ch::WriteRegTimeout, 1000},
                                                                {Ch::WriteMemTimeout, 1000},
                                                                {Ch::ReadRegTimeout, 1000},
                                                                {Ch::ReadMemTimeout, 1000}};
        EXPECT_EQ(channel.propertiesSet, all);
        const rg::gentl::CLastError stored = rg::gentl::PeekLastError();
        const GC_ERROR code = stored.code;
        const std::string& text = stored.message;
        if (c.result == GC_ERR_SUCCESS) {
            EXPECT_EQ(code, GC_ERR_SUCCESS);
        } else {
            EXPECT_EQ(code, GC_ERR_ERROR);
            const LxStatus first = c.answers.count(Ch::WriteRegTimeout)
                                       ? c.answers.at(Ch::WriteRegTimeout)
                                       : c.answers.begin()->second;
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", LxValue(first));
            EXPECT_NE(text.find(hex), std::string::npos) << text;
        }
    }
}

// The model name field of a discovery answer: 32 bytes at 0x68, up to its NUL.
TEST(HostInterface, OnlyModelNamesBeginningWithVireoAreKept) {
    struct Case {
        std::string model;
        bool kept;
    };
    const Case cases[] = {
        {"vireo", true},
        {"vireo-3d-640", true},
        {std::string(32, 'v').replace(0, 5, "vireo"), true},  // no NUL in the field
        {"Vireo-3d", false},
        {"VIREO", false},
        {"cam-vireo", false},
        {" vireo", false},
        {"vire", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        std::vector<uint8_t> payload(0xF8, 0);
        std::memcpy(payload.data() + rg::host::VireoEnumCallee::kModelOffset, c.model.data(),
                    c.model.size());
        EXPECT_EQ(rg::host::VireoEnumCallee::IsVireo(payload.data()), c.kept);
    }
    EXPECT_FALSE(rg::host::VireoEnumCallee::IsVireo(nullptr));
}

}  // namespace
