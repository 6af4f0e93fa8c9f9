// QR decoding of 640x480 camera frames through the viewer's facility beside zxing-cpp called
// directly on the same frames, and the frame loop's longest wait on the QR reader while it reads
// (the decode runs on the reader's own thread).
// Prints one JSON object per line: {"bench": ..., "metric": ..., "value": ..., "unit": ...}.
//   qr_bench [--frames 48] [--rounds 5] [--loop-seconds 10]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <ZXing/ReadBarcode.h>
#include <opencv2/core.hpp>

#include "BenchMachine.h"
#include "platform/ar/CameraDevice.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/engine/Clock.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Trace.h"
#include "platform/qr/QrDecoder.h"
#include "qr/AndroidCustomQRReader.h"
#include "states/QRState.h"

using namespace lumora;
using Wall = std::chrono::steady_clock;

namespace {

void Print(const std::string& metric, double value, const std::string& unit) {
    std::printf("{\"bench\": \"qr\", \"metric\": \"%s\", \"value\": %.6g, \"unit\": \"%s\"}\n",
                metric.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Frames of a hand holding a printed code at different places and turns; every fourth shows
// only the desk.
std::vector<CameraFrame> FilmFrames(int count, const std::string& text) {
    SyntheticCameraOptions options;
    options.seed = 7;
    SyntheticCamera camera(options);
    const QrPicture code = EncodeQrCode(text);
    const int border = code.size / 10;
    cv::Mat card(code.size + 2 * border, code.size + 2 * border, CV_8UC1, cv::Scalar(255));
    cv::Mat(code.size, code.size, CV_8UC1, const_cast<std::uint8_t*>(code.pixels.data()))
        .copyTo(card(cv::Rect(border, border, code.size, code.size)));
    const int index = camera.AddPicture("card", card, 0.08);
    std::vector<CameraFrame> frames;
    cv::RNG rng(11);
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 3) {
            camera.Hide();
        } else {
            ViewPlacement held;
            held.centre = {rng.uniform(0.35, 0.65), rng.uniform(0.35, 0.65)};
            held.scale = rng.uniform(0.35, 0.6);
            held.tiltX = rng.uniform(-20.0, 20.0);
            held.tiltY = rng.uniform(-20.0, 20.0);
            held.roll = rng.uniform(-30.0, 30.0);
            camera.ShowAt(index, held);
        }
        CameraFrame frame;
        camera.Read(frame, PixelFormat::RGB24);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Serves the bench's frames as the AR camera's, one after another.
class FrameSource : public ITrackerDriver, public IARCameraFrames {
public:
    explicit FrameSource(const std::vector<CameraFrame>& frames) : frames_(frames) {}
    void Update(TrackerManager&) override { next_ = (next_ + 1) % frames_.size(); }
    bool SetFrameFormat(PixelFormat format, bool) override { return format == PixelFormat::RGB24; }
    bool GetCameraImage(PixelFormat, CameraFrame& frame) override {
        frame = frames_[next_];
        return true;
    }

private:
    const std::vector<CameraFrame>& frames_;
    std::size_t next_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"QR decoding through the facility beside zxing-cpp, and the frame loop's wait"};
    int frameCount = 48;
    int rounds = 5;
    double loopSeconds = 10;
    cli.add_option("--frames", frameCount)->check(CLI::Range(4, 1000));
    cli.add_option("--rounds", rounds)->check(CLI::Range(1, 100));
    cli.add_option("--loop-seconds", loopSeconds)->check(CLI::Range(1.0, 600.0));
    CLI11_PARSE(cli, argc, argv);
    lumora::bench::PrintMachine("qr");

    const std::string text = "https://lumora.example/deeplink_qrapp?id=ROBOT01";
    const std::vector<CameraFrame> frames = FilmFrames(frameCount, text);

    // Decoding: each round decodes every frame through each road, the two roads interleaved.
    const QrDecoder facility;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    std::vector<double> facilityTimes;
    std::vector<double> directTimes;
    int facilityFound = 0;
    int directFound = 0;
    for (int round = 0; round < rounds; ++round) {
        double facilitySeconds = 0;
        double directSeconds = 0;
        for (const CameraFrame& frame : frames) {
            const auto t0 = Wall::now();
            const QrDecodeResult result =
                facility.Decode({frame.pixels.data, frame.width(), frame.height(),
                                 QrBitmapFormat::RGB24, static_cast<int>(frame.pixels.step[0])});
            const auto t1 = Wall::now();
            const ZXing::Result direct = ZXing::ReadBarcode(
                {frame.pixels.data, frame.width(), frame.height(), ZXing::ImageFormat::RGB,
                 static_cast<int>(frame.pixels.step[0])},
                hints);
            const auto t2 = Wall::now();
            facilitySeconds += std::chrono::duration<double>(t1 - t0).count();
            directSeconds += std::chrono::duration<double>(t2 - t1).count();
            if (round == 0) {
                facilityFound += result.found && result.text == text;
                directFound += direct.isValid();
            }
        }
        facilityTimes.push_back(facilitySeconds / frames.size());
        directTimes.push_back(directSeconds / frames.size());
    }
    const double facilityMs = Median(facilityTimes) * 1000;
    const double directMs = Median(directTimes) * 1000;
    Print("facility_decode_per_frame", facilityMs, "ms");
    Print("zxing_direct_decode_per_frame", directMs, "ms");
    Print("facility_speed_vs_zxing", directMs / facilityMs, "ratio");
    Print("facility_codes_found", facilityFound, "frames");
    Print("zxing_codes_found", directFound, "frames");
    Print("frames_with_a_code", frames.size() - frames.size() / 4, "frames");

    // The frame loop: the reader reads while the QR screen is open, on a virtual clock stepped
    // 1/60 s a frame and paced at 60 frames a second of real time (so decodes finish between
    // frames as they would in the viewer); each frame's tick is timed.
    VirtualClock clock;
    const auto folder = std::filesystem::temp_directory_path() / "lumora-qr-bench";
    std::filesystem::create_directories(folder);
    double worstTick = 0;
    double worstTickIdle = 0;
    std::vector<double> ticks;
    int attempts = 0;
    {
        Runtime runtime(clock,
                        RuntimeOptions{(folder / "data").string(), (folder / "cache").string()});
        Trace::SetSink(
            [&attempts](const TraceEvent& event) { attempts += event.name == "qr_code_read"; });
        auto source = std::make_shared<FrameSource>(frames);
        TrackerManager::Instance().SetDriver(source);
        const double dt = 1.0 / 60.0;
        auto run = [&](int n, double& worst, std::vector<double>* all) {
            auto next = Wall::now();
            for (int i = 0; i < n; ++i) {
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
                clock.Advance(dt);
                const auto t0 = Wall::now();
                runtime.Tick(dt);
                const double seconds = std::chrono::duration<double>(Wall::now() - t0).count();
                worst = std::max(worst, seconds);
                if (all) {
                    all->push_back(seconds);
                }
            }
        };
        const int n = static_cast<int>(loopSeconds * 60);
        // The same loop without the reader, for the engine's own share.
        run(n, worstTickIdle, nullptr);
        GameObject& object = GameObject::Create("AndroidQRReader");
        auto& reader = object.AddComponent<AndroidCustomQRReader>();
        // An attempt at every frame the decoder is free, far more often than the shipped
        // interval, so the hand-over is measured many times.
        reader.interval_time = 0;
        QRState::SetReadingQRCode(true);
        run(n, worstTick, &ticks);
        QRState::SetReadingQRCode(false);
        TrackerManager::Instance().SetDriver(nullptr);
        Trace::SetSink({});
    }
    std::filesystem::remove_all(folder);
    std::sort(ticks.begin(), ticks.end());
    Print("frame_loop_longest_tick_reading", worstTick * 1000, "ms");
    Print("frame_loop_p99_tick_reading", ticks[ticks.size() * 99 / 100] * 1000, "ms");
    Print("frame_loop_longest_tick_without_reader", worstTickIdle * 1000, "ms");
    Print("frame_loop_longest_wait_on_reader", std::max(0.0, worstTick - worstTickIdle) * 1000,
          "ms");
    Print("frame_loop_frames_reading", static_cast<double>(ticks.size()), "frames");
    Print("frame_loop_codes_read", attempts, "codes");
    return 0;
}
