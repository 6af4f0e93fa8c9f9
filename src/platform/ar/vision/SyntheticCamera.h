#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ar/vision/CameraSource.h"

namespace lumora {

// How the hand-held phone moves while it films the shown picture.
enum class CameraMotion {
    Still,    // held steady
    Approach, // from far away to close up
    Sweep,    // across the view, entering on the left and leaving on the right
    Tilt,     // turning the print up to 60 degrees each way
    Shake,    // a nervous hand: quick random jitter
};

const char* CameraMotionName(CameraMotion motion);
bool ParseCameraMotion(const std::string& text, CameraMotion& motion);

// Where the picture sits in the view: centre in frame fractions, width as a fraction of the
// frame width when seen head-on, and its turn (degrees) about the picture's own axes.
struct ViewPlacement {
    cv::Point2d centre{0.5, 0.5};
    double scale = 0.5;
    double tiltX = 0; // top edge away from the camera for positive values
    double tiltY = 0; // right edge away from the camera for positive values
    double roll = 0;  // in-plane turn, clockwise on screen
};

struct SyntheticCameraOptions {
    uint64_t seed = 1;
    int width = 640;
    int height = 480;
    double fps = 30;
    double horizontalFov = 56;
    double blurSigma = 0.7;      // lens softness
    bool motionBlur = true;      // smear along the picture's motion between frames
    double noiseSigma = 3.0;     // sensor noise in grey levels
    bool lightingChanges = true; // slow gain drift and an uneven light across the view
    int shotFrames = 90;         // length of an approach or a sweep
    // A held shot keeps the whole picture in view, clear of a screen's bars: a picture taller
    // than 0.6 of the frame (a print in a wide frame) is held further away.
    bool fitHeldShots = false;
};

// The frame size of a camera that films in a screen's shape: about as many pixels as
// width x height, the screen's aspect, even sides. A portrait screen gets portrait frames.
cv::Size FrameSizeForScreen(int screenWidth, int screenHeight, int width = 640, int height = 480);

// A camera that films printed pictures the way a phone in a hand would: a perspective view that
// follows a motion, over a cluttered desk, with blur, noise, light changes and an optional finger
// over part of the print. Every frame carries its ground truth. Seeded: a run repeats exactly.
class SyntheticCamera : public CameraSource {
public:
    explicit SyntheticCamera(SyntheticCameraOptions options = {});

    // Adds a picture the camera can film (BGR or grey) with its printed width; returns its index.
    int AddPicture(const std::string& name, const cv::Mat& image, double widthMetres);
    // Replaces the image of picture `index`, keeping its name.
    void ReplacePicture(int index, const cv::Mat& image, double widthMetres);
    int pictureCount() const { return static_cast<int>(pictures_.size()); }
    int FindPicture(const std::string& name) const;
    const std::string& pictureName(int index) const { return pictures_.at(index).name; }
    // The picture as added (BGR), and its printed width.
    const cv::Mat& pictureImage(int index) const { return pictures_.at(index).levels.front(); }
    double pictureWidth(int index) const { return pictures_.at(index).widthMetres; }
    // The picture being filmed, or -1 while only the desk is.
    int shownPicture() const { return shown_; }

    // Films picture `index` from the next frame on, following `motion` from its start.
    void Show(int index, CameraMotion motion);
    // Films picture `index` held at a fixed placement.
    void ShowAt(int index, const ViewPlacement& placement);
    // Only the desk from the next frame on.
    void Hide();
    // A finger over a region of the shown picture (normalised picture coordinates x, y, w, h).
    void Cover(const cv::Rect2f& region);
    void Uncover();
    // Replaces the desk behind the picture.
    void SetBackground(uint64_t seed);
    // Films frames of another size from the next one on (a phone turned): the same field of
    // view across the new width, the desk redrawn, the shot held as it was.
    void Resize(int width, int height);

    // The placement the current shot gives at a frame of it (exposed for tests and benches).
    ViewPlacement PlacementAt(int shotFrame) const;
    TargetPose PoseFor(int index, const ViewPlacement& placement) const;

    bool Read(CameraFrame& frame, PixelFormat format) override;
    PinholeIntrinsics intrinsics() const override { return intrinsics_; }
    std::string description() const override { return "synthetic camera"; }
    const SyntheticCameraOptions& options() const { return options_; }

private:
    struct Picture {
        std::string name;
        std::vector<cv::Mat> levels; // BGR, halved at each level
        double widthMetres = 0.2;
    };

    static Picture MakePicture(const std::string& name, const cv::Mat& image, double widthMetres);
    cv::Matx33d HomographyFor(int index, const TargetPose& pose) const;
    void Render(cv::Mat& bgr, FrameGroundTruth& truth);
    void DrawFinger(cv::Mat& bgr, const cv::Matx33d& homography) const;

    SyntheticCameraOptions options_;
    PinholeIntrinsics intrinsics_;
    std::vector<Picture> pictures_;
    cv::Mat background_;
    cv::RNG rng_;
    int shown_ = -1;
    bool fixed_ = false;
    ViewPlacement fixedPlacement_;
    CameraMotion motion_ = CameraMotion::Still;
    int shotFrame_ = 0;
    bool covered_ = false;
    cv::Rect2f coverRegion_;
    int64_t nextIndex_ = 0;
    bool havePrevious_ = false;
    cv::Point2f previousCentre_;
};

} // namespace lumora
