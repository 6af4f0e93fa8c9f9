#pragma once

#include <string>

namespace lumora::test {

// Input events through the X server's test extension, as if from a real mouse. Kept apart
// because the X headers' macros clash with the test framework's names.
class XTestInput {
public:
    ~XTestInput();
    static bool CanConnect(const std::string& display);
    bool Open(const std::string& display);
    void MoveTo(int x, int y);
    void Button(bool pressed);

private:
    void* display_ = nullptr;
};

} // namespace lumora::test
