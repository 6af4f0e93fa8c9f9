/*
 * Holds the process-wide state the app sees as its application, device and screen, behind static
 * accessors. Configure prepares a run: it settles the data and cache folders, creates them, clears
 * the operating system hooks and allows every autorotation again. Hooks therefore have to be
 * installed after Configure, or they are lost. OpenURL and Quit go through those hooks and have
 * their own behaviour when none is set.
 */
#include "platform/engine/Application.h"

#include <cstdlib>
#include <filesystem>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"

namespace lumora {
namespace {

ClassValue<std::string> gDataPath{std::string{}};
ClassValue<std::string> gCachePath{std::string{}};
ClassValue<DevicePlatform> gPlatform{DevicePlatform::DevelopmentHost};
ClassValue<std::string> gVersion{std::string{"0.0.0"}};
ClassValue<bool> gFocused{true};
ClassValue<std::string> gDeviceModel{std::string{"Lumora Desktop"}};
ClassValue<int> gWidth{1080};
ClassValue<int> gHeight{1920};
ClassValue<ScreenOrientation> gOrientation{ScreenOrientation::Portrait};

// Created on first use and returned by reference, so SetPlatformHooks and Configure replace the
// one shared set by assigning to it.
PlatformHooks& Hooks() {
    static PlatformHooks hooks;
    return hooks;
}

// A variable that is set but empty counts as unset. With XDG_DATA_HOME at /data the result is
// /data/lumora; without it and with HOME at /home/me it is /home/me/.local/share/lumora; without
// either, /tmp/.local/share/lumora.
std::string XdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && *value) {
        return std::string(value) + "/lumora";
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/" + fallback + "/lumora";
}

} // namespace

bool Screen::autorotateToPortrait = true;
bool Screen::autorotateToPortraitUpsideDown = true;
bool Screen::autorotateToLandscapeLeft = true;
bool Screen::autorotateToLandscapeRight = true;

const std::string& Application::persistentDataPath() {
    return gDataPath.get();
}
const std::string& Application::temporaryCachePath() {
    return gCachePath.get();
}
DevicePlatform Application::platform() {
    return gPlatform;
}
void Application::SetPlatform(DevicePlatform platform) {
    gPlatform = platform;
}
// False for IOS alone.
bool Application::UsesAndroidBranch() {
    return gPlatform.get() == DevicePlatform::Android ||
           gPlatform.get() == DevicePlatform::DevelopmentHost;
}
const std::string& Application::version() {
    return gVersion.get();
}
void Application::SetVersion(std::string version) {
    gVersion = std::move(version);
}
bool Application::isFocused() {
    return gFocused;
}
void Application::SetFocused(bool focused) {
    gFocused = focused;
}

void Application::OpenURL(const std::string& url) {
    Debug::Log("OpenURL: " + url);
    // Without a hook the log line above is the only effect.
    if (Hooks().openURL) {
        Hooks().openURL(url);
    }
}

void Application::Quit() {
    // An installed hook replaces the runtime's own Quit, so it has to end the run itself. With
    // neither a hook nor a current runtime the call does nothing.
    if (Hooks().quit) {
        Hooks().quit();
    } else if (Runtime::HasCurrent()) {
        Runtime::Current().Quit();
    }
}

void Application::SetPlatformHooks(PlatformHooks hooks) {
    Hooks() = std::move(hooks);
}

void Application::Configure(const std::string& dataPath, const std::string& cachePath) {
    gDataPath = dataPath.empty() ? XdgFolder("XDG_DATA_HOME", ".local/share") : dataPath;
    gCachePath = cachePath.empty() ? XdgFolder("XDG_CACHE_HOME", ".cache") : cachePath;
    // The error_code overload turns a failure into a log line instead of an exception, and the run
    // goes on with the path still set. A folder that already exists is no error, and the second
    // call resets the code, so one variable serves both.
    std::error_code error;
    std::filesystem::create_directories(gDataPath.get(), error);
    if (error) {
        Debug::LogError("Cannot create the data folder " + gDataPath.get() + ": " +
                        error.message());
    }
    std::filesystem::create_directories(gCachePath.get(), error);
    if (error) {
        Debug::LogError("Cannot create the cache folder " + gCachePath.get() + ": " +
                        error.message());
    }
    Hooks() = {};
    Screen::autorotateToPortrait = true;
    Screen::autorotateToPortraitUpsideDown = true;
    Screen::autorotateToLandscapeLeft = true;
    Screen::autorotateToLandscapeRight = true;
}

const std::string& SystemInfo::deviceModel() {
    return gDeviceModel.get();
}
void SystemInfo::SetDeviceModel(std::string model) {
    gDeviceModel = std::move(model);
}

int Screen::width() {
    return gWidth;
}
int Screen::height() {
    return gHeight;
}
float Screen::dpi() {
    return 160.0f;
}
// Leaves the orientation as it is, even when the new size has the other shape.
void Screen::SetSize(int width, int height) {
    gWidth = width;
    gHeight = height;
}
ScreenOrientation Screen::orientation() {
    return gOrientation;
}
void Screen::setOrientation(ScreenOrientation orientation) {
    gOrientation = orientation;
    // A fixed orientation turns the screen to it: width and height follow.
    const bool landscape = orientation == ScreenOrientation::LandscapeLeft ||
                           orientation == ScreenOrientation::LandscapeRight;
    const bool portrait = orientation == ScreenOrientation::Portrait ||
                          orientation == ScreenOrientation::PortraitUpsideDown;
    // Swaps only when the shape disagrees: 1080 x 1920 set to LandscapeLeft becomes 1920 x 1080,
    // and setting it again changes nothing. AutoRotation matches neither group and keeps the size,
    // as does a square screen.
    if ((landscape && gWidth < gHeight) || (portrait && gWidth > gHeight)) {
        const int w = gWidth;
        gWidth = gHeight.get();
        gHeight = w;
    }
}

} // namespace lumora
