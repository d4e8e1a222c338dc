// Base of the XSIP worker tests: the log buffer set up before each test, and the worker under test
// (when the test made one) ended and released after it. Test thread only.
#pragma once

#include "base/HandleCalls.h"
#include "base/XLog.h"

#include <gtest/gtest.h>

template <typename Worker>
class XSIPWorkerFixture : public testing::Test {
protected:
    void SetUp() override { XBASIC::InitLogBuffer(); }
    void TearDown() override
    {
        if (worker != nullptr) {
            XBASIC::DestroyObject(worker->GetHandle());
            worker->Release();
            worker = nullptr;
        }
    }

    Worker* worker = nullptr;
};
