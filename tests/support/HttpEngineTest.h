#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "EngineFixture.h"
#include "TestHttpServer.h"

namespace lumora::test {

// A fresh app with a test server on 127.0.0.1. Answers take real time, so RunUntil moves the
// virtual clock frame by frame and lets the server thread work between frames.
class HttpEngineTest : public EngineTest {
protected:
    // The run ends before the server stops, as an app ends before its backend goes away.
    ~HttpEngineTest() override { StopRuntime(); }

    // Runs frames until `done` holds; false when `limit` of real time passed first.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    TestHttpServer server;
};

} // namespace lumora::test
