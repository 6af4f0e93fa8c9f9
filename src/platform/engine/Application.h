#pragma once

#include <functional>
#include <string>

namespace lumora {

enum class DevicePlatform { Android, IOS, DevelopmentHost };

// Hooks through which the app reaches the operating system; the device layer installs the real
// ones, tests install recorders.
struct PlatformHooks {
    std::function<void(const std::string&)> openURL;
    std::function<void()> quit;
};

// The running application: its folders, platform, version and the OS hooks.
class Application {
public:
    static const std::string& persistentDataPath();
    static const std::string& temporaryCachePath();
    static DevicePlatform platform();
    static void SetPlatform(DevicePlatform platform);
    // The desktop build counts as the development host and takes the Android branches.
    static bool UsesAndroidBranch();
    static const std::string& version();
    static void SetVersion(std::string version);
    static bool isFocused();

    static void OpenURL(const std::string& url);
    static void Quit();
    static void SetPlatformHooks(PlatformHooks hooks);

    // Called by Runtime when a run starts; empty paths take the user's XDG folders.
    static void Configure(const std::string& dataPath, const std::string& cachePath);
    static void SetFocused(bool focused);
};

// The device as the app sees it.
class SystemInfo {
public:
    static const std::string& deviceModel();
    static void SetDeviceModel(std::string model);
};

enum class ScreenOrientation {
    Portrait,
    PortraitUpsideDown,
    LandscapeLeft,
    LandscapeRight,
    AutoRotation
};

// Screen size in pixels and orientation. The display driver (window, headless surface or test)
// sets the size; application code sets the orientation it wants.
class Screen {
public:
    static int width();
    static int height();
    static float dpi();
    static void SetSize(int width, int height);
    static ScreenOrientation orientation();
    static void setOrientation(ScreenOrientation orientation);
    static bool autorotateToPortrait;
    static bool autorotateToPortraitUpsideDown;
    static bool autorotateToLandscapeLeft;
    static bool autorotateToLandscapeRight;
};

} // namespace lumora
