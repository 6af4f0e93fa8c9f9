#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/engine/Audio.h"
#include "platform/engine/Ref.h"

namespace lumora {

class MediaPlayer;

// Feeds a media player's sound into an engine AudioSource on the same object. The sound
// arrives at the engine's output rate as the player's clock passes it, and is kept in a ring
// (the source's streaming clip) that readers such as a recorder consume with their own cursor.
class AudioOutput : public Component {
public:
    // Bit i keeps channel i; cleared bits are written as silence.
    int channelMask = -1;
    // Length of the ring; a reader that falls further behind loses the oldest sound.
    float bufferSeconds = 2.0f;

    // Attaches this output to a player (and detaches it from the previous one).
    void ChangeMediaPlayer(MediaPlayer* player);
    MediaPlayer* mediaPlayer() const { return player_.TryGet(); }
    AudioSource* audioSource() const { return source_.TryGet(); }

    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }
    // Sample frames (one value per channel) written since the output was created.
    std::uint64_t samplesWritten() const { return written_; }

    // Copies up to maxFrames interleaved frames from `cursor` on and advances it. A cursor
    // older than the ring jumps to the oldest sound still held. Returns the frames copied.
    std::size_t Read(std::uint64_t& cursor, float* out, std::size_t maxFrames) const;

    // Called by the player: interleaved frames, already at the engine's output rate.
    void Write(const float* interleaved, std::size_t frames, int channels, int sampleRate,
               float gain);
    // Called by the player when its playing state changes; mirrored on the audio source.
    void OnPlaybackChanged(bool playing, bool rewound);

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    void EnsureFormat(int channels, int sampleRate);

    Ref<MediaPlayer> player_;
    Ref<AudioSource> source_;
    std::shared_ptr<AudioClip> clip_;
    int channels_ = 0;
    int sampleRate_ = 0;
    std::size_t capacityFrames_ = 0;
    std::uint64_t written_ = 0;
};

} // namespace lumora
