#pragma once

#include "standalone/TakePlayer.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <vector>

namespace tapewell
{
// The standalone recorder's audio callback. It feeds the interface's input
// through the player, in pieces no longer than the device announced (some
// devices hand over more), and silences the output unless the user listens, so
// a microphone near the speakers cannot feed back; a take the user plays from
// the window is heard either way. Real-time code: nothing here
// allocates once the device has started.
class RecorderCallback final : public juce::AudioIODeviceCallback
{
public:
    explicit RecorderCallback (juce::AudioProcessorPlayer& playerToUse, TakePlayer* takePlayerToUse = nullptr)
        : player (playerToUse)
        , takePlayer (takePlayerToUse)
    {
    }

    std::atomic<bool> hearInput{ false };

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    juce::AudioProcessorPlayer& player;
    TakePlayer* takePlayer;
    int preparedBlockSize = 0;
    std::vector<const float*> inputPieces;
    std::vector<float*> outputPieces;
};
} // namespace tapewell
