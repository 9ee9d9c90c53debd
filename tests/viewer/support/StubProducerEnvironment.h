#pragma once
// Loads the stub producer once for the whole test program, as the viewer loads its producer.
// The test's target defines RG_STUB_DIR, the stub's folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "consumer/LibrarySearch.h"
#include "datalayer/DataLayer.h"

namespace viewertest {

class StubProducerEnvironment : public ::testing::Environment {
public:
    // frameMicroseconds: the stub camera's frame time (RG_STUB_FRAME_US); null keeps the stub's
    // own.
    explicit StubProducerEnvironment(const char* frameMicroseconds = "5000")
        : m_frameMicroseconds(frameMicroseconds) {}
    void SetUp() override {
        ::setenv(GenTLConsumerHelper::kVireoBinVariable, RG_STUB_DIR, 1);
        if (m_frameMicroseconds) ::setenv("RG_STUB_FRAME_US", m_frameMicroseconds, 1);
        ASSERT_TRUE(DataLayer::init());
    }
    void TearDown() override { DataLayer::cleanUp(); }

private:
    const char* m_frameMicroseconds;
};

}  // namespace viewertest
