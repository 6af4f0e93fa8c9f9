/*
 * Connects picture and sound sources to an Mp4Recorder. CaptureSources holds two plain pointers
 * set from outside; CameraInput copies the renderer pointer when it is built, so a later Set does
 * not move an input that is already attached. The renderer asks WantsFrame, which stamps and
 * rations the frames, and later passes the pixels with that same stamp to OnFrame. AudioInput
 * receives blocks through Write, matches their channel count to the recording's and commits them,
 * until Dispose makes Write answer false.
 */
#include "platform/capture/RecorderInputs.h"

#include "platform/audio/AudioSystem.h"
#include "platform/audio/Microphone.h"
#include "platform/capture/Mp4Recorder.h"
#include "platform/render/Renderer.h"

namespace lumora {
namespace {
// Borrowed, not owned: nothing here deletes either object, so they must outlive their use through
// these pointers.
Renderer* gRenderer = nullptr;
AudioSystem* gAudio = nullptr;
} // namespace

void CaptureSources::Set(Renderer* renderer, AudioSystem* audio) {
    gRenderer = renderer;
    gAudio = audio;
}
Renderer* CaptureSources::renderer() {
    return gRenderer;
}
AudioSystem* CaptureSources::audio() {
    return gAudio;
}

CameraInput::CameraInput(std::shared_ptr<Mp4Recorder> recorder,
                         std::shared_ptr<RealtimeClock> clock)
    : recorder_(std::move(recorder)), clock_(std::move(clock)), renderer_(gRenderer) {
    if (renderer_) {
        renderer_->SetFrameTap(this);
    }
}

CameraInput::~CameraInput() {
    Dispose();
}

// May be called more than once: the destructor calls it again after an explicit call, and the null
// pointer makes the second pass do nothing.
void CameraInput::Dispose() {
    if (renderer_) {
        Renderer* renderer = renderer_;
        renderer->SetFrameTap(nullptr);
        renderer_ = nullptr;
    }
}

bool CameraInput::WantsFrame(double* stamp) {
    *stamp = clock_->Now();
    const std::int64_t slot = recorder_->FrameSlot(*stamp);
    // Once slot 7 has been asked for, a second stamp in slot 7 is refused by the first test, even
    // while its picture is still on the way and the recorder has not seen it.
    if (slot <= requested_ || !recorder_->WantsFrame(*stamp)) {
        return false;
    }
    requested_ = slot;
    return true;
}

void CameraInput::OnFrame(const std::uint8_t* rows, int width, int height, int stride,
                          double stamp) {
    // The read-back keeps rows bottom to top: hand over the top row with a negative stride.
    recorder_->CommitFrame(rows + static_cast<std::ptrdiff_t>(stride) * (height - 1), width, height,
                           -stride, stamp);
}

AudioInput::AudioInput(std::shared_ptr<Mp4Recorder> recorder, int sourceChannels)
    : recorder_(std::move(recorder)), sourceChannels_(sourceChannels) {}

std::shared_ptr<AudioInput> AudioInput::FromMix(std::shared_ptr<Mp4Recorder> recorder,
                                                AudioSystem& audio) {
    auto input = std::make_shared<AudioInput>(std::move(recorder), audio.channels());
    audio.AddSink(input);
    return input;
}

std::shared_ptr<AudioInput> AudioInput::FromMicrophone(std::shared_ptr<Mp4Recorder> recorder,
                                                       Microphone& microphone) {
    auto input = std::make_shared<AudioInput>(std::move(recorder), 1);
    microphone.SetListener(input);
    return input;
}

bool AudioInput::Write(const float* interleaved, std::size_t frames) {
    if (disposed_) {
        return false;
    }
    const int channels = recorder_->settings().channels;
    // Equal counts pass the source's block straight on, without a copy through converted_.
    if (channels == sourceChannels_) {
        recorder_->CommitSamples(interleaved, frames);
        return true;
    }
    // Mono spreads to every channel; more channels fold down by averaging.
    converted_.resize(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < sourceChannels_; ++c) {
            sum += interleaved[i * sourceChannels_ + c];
        }
        // For a stereo source, samples 0.2 and 0.6 average to 0.4, which fills the recording's
        // channels beyond the second. For a mono source the average is the sample itself.
        const float mono = sum / static_cast<float>(sourceChannels_);
        for (int c = 0; c < channels; ++c) {
            converted_[i * channels + c] = sourceChannels_ == 1 || c >= sourceChannels_
                                               ? mono
                                               : interleaved[i * sourceChannels_ + c];
        }
    }
    recorder_->CommitSamples(converted_.data(), frames);
    return true;
}

} // namespace lumora
