#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ScenarioStep.h"
#include "TraceRecorder.h"

namespace lumora {
class PointerInput;
class VisionTrackerDriver;
} // namespace lumora

namespace lumora::app {

// The synthetic camera films a printed card with a QR code of `text`, held in the hand a
// little turned. False with the reason when it cannot.
bool ShowQrCard(VisionTrackerDriver& vision, const std::string& text, std::string& error);

// A scripted session: a JSON array of steps run in order on the engine's clock. Steps:
//   {"wait": seconds}                 game time passes
//   {"frames": n}                     n frames pass
//   {"press": "name or caption"}      presses the active button (or toggle) of that object, or
//                                     the one control showing that caption
//   {"slide": "object name", "value": 0.4}  drags the active slider of that object to that
//                                     share of its track (0 its start, 1 its end)
//   {"until": "event", ...}           waits for a trace event since the previous `until` matched;
//                                     other keys must match its fields; "timeout" (seconds,
//                                     default 10) bounds the wait; "since": "start" looks at
//                                     every event of the run
//   {"dialog": "button label"}        answers the open dialog; "dismiss" dismisses it; waits
//                                     up to 10 s for a dialog to open
//   {"focus": bool} {"pause": bool}   application focus and pause notifications
//   {"quit": true}                    quits the app through its quit notifications
//   {"back": true}                    taps the back key (Escape on the desktop)
//   {"target": "name", "status": "tracked"}   the scripted tracker reports a target's status
//                                     (no_pose or lost, limited, detected, tracked,
//                                     extended_tracked) at the next tracking update
//   {"virtual_button": "name", "pressed": true}  the same for a virtual button
//   {"screenshot": "FILE.png"}        writes the current rendered frame as a PNG
//   {"show": "name", "motion": "approach"}  the synthetic camera films that target's picture
//                                     (still, approach, sweep, tilt, shake; default still)
//   {"cover": "button name"}          a finger over that button's region of the picture in view
//   {"uncover": true} {"hide": true}  the finger goes; the picture (or QR card) leaves the view
//   {"qr": "TEXT"}                    the synthetic camera films a printed card with a QR code
//                                     of TEXT, held in the hand
//   {"link": "URL"}                   the deep-link service delivers URL to the viewer
//   {"sound": "FILE"}                 plays a sound file once through an engine audio source
//   {"cloud": "name", "status": "tracked"}  the scripted cloud service sees that cloud target:
//                                     recognised while scanning, then followed (as target)
//   {"cloud_service": false}          stops (true: starts again) the recognition service of the
//                                     embedded backend
// Touch steps put fingers on the screen (screen pixels of the current size, origin at the
// bottom left); a step lasts "seconds" (drag, pinch and twist 0.5 by default, hold 1):
//   {"tap": [x, y]}                   one finger down and up
//   {"drag": [[x0, y0], [x1, y1]]}    one finger moved from the first point to the second
//   {"pinch": 1.5}                    two fingers 200 px apart spreading to 1.5 times that
//   {"twist": 30}                     two fingers 200 px apart turning 30 degrees
//                                     (counter-clockwise); both around "at": [x, y], the
//                                     screen's centre by default
//   {"hold": "object name"}           a finger held on that active UI object's centre
//   {"tap_object": "object name"}     a tap at the projected centre of that active object's
//                                     collider (its own, else the first below it)
class Scenario {
public:
    enum class Status { Running, Done, Failed };

    // Throws ScenarioError for text that is not a scenario, naming the bad step.
    static Scenario Parse(const std::string& text);
    static Scenario Load(const std::string& path);

    // Runs the current step as far as it can go in this frame; call once per frame.
    Status Advance(const TraceRecorder& trace);
    const std::string& error() const { return error_; }
    // Writes the current rendered frame as a PNG. `outcome` receives the path written, or the
    // reason it could not be (then false).
    using Screenshotter = std::function<bool(const std::string& path, std::string& outcome)>;
    void SetScreenshotter(Screenshotter screenshotter) {
        screenshotter_ = std::move(screenshotter);
    }
    // Plays a sound file. `outcome` receives the path played, or the reason it could not be
    // (then false).
    using SoundPlayer = std::function<bool(const std::string& path, std::string& outcome)>;
    void SetSoundPlayer(SoundPlayer player) { soundPlayer_ = std::move(player); }
    // Switches the run's recognition service on or off; false with the reason when it cannot.
    using ServiceSwitch = std::function<bool(bool on, std::string& error)>;
    void SetCloudServiceSwitch(ServiceSwitch serviceSwitch) {
        cloudServiceSwitch_ = std::move(serviceSwitch);
    }
    // The fingers of the touch steps; without it those steps fail.
    void SetTouchInput(PointerInput* input) { touch_ = input; }
    std::size_t stepCount() const { return steps_.size(); }
    // Some step sets statuses the scripted tracker reports (target, virtual_button, cloud).
    bool DrivesScriptedTracker() const;
    std::size_t currentStep() const { return current_; }

private:
    using Step = ScenarioStep;
    // Each returns true once its step is done; false while it goes on, or after Fail.
    bool RunStep(Step& step, const TraceRecorder& trace);
    bool RunPress(const Step& step);
    bool RunSlide(const Step& step);
    bool RunUntil(const Step& step, const TraceRecorder& trace, double elapsed);
    bool RunDialog(const Step& step, double elapsed);
    bool RunTrackerStep(const Step& step);
    bool RunCloud(const Step& step);
    bool RunCloudService(const Step& step);
    bool RunCameraStep(const Step& step);
    bool RunScreenshot(const Step& step);
    bool RunSound(const Step& step);
    bool RunTouchStep(Step& step, double elapsed);
    bool RunTap(Step& step);
    std::string Describe(std::size_t index) const;
    void Fail(const std::string& message);

    std::vector<Step> steps_;
    std::size_t current_ = 0;
    bool stepStarted_ = false;
    double stepStartTime_ = 0.0;
    std::int64_t stepStartFrame_ = 0;
    std::size_t untilCursor_ = 0;
    std::string error_;
    Status status_ = Status::Running;
    Screenshotter screenshotter_;
    SoundPlayer soundPlayer_;
    ServiceSwitch cloudServiceSwitch_;
    PointerInput* touch_ = nullptr;
};

} // namespace lumora::app
