/*
 * Runs each device block through the processor player and then settles what is heard. The callback
 * relies on the block size and pointer arrays set up when the device starts. Muting comes after
 * the player has run, so the processor still receives the input, and the take is mixed in last so
 * that muting cannot remove it.
 */
#include "standalone/RecorderCallback.h"

namespace tapewell
{
void RecorderCallback::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                         int numOutputs, int numSamples,
                                                         const juce::AudioIODeviceCallbackContext& context)
{
    // The pointer arrays get their size when the device starts, so channels beyond it are left out
    // rather than written past the end.
    const auto inputCount = juce::jmin (numInputs, (int) inputPieces.size());
    const auto outputCount = juce::jmin (numOutputs, (int) outputPieces.size());
    // A length of 0 would keep the loop below from ever advancing.
    const auto pieceLength = juce::jmax (1, preparedBlockSize);

    // With 512 prepared and 1200 samples handed over, the player gets pieces of 512, 512 and 176.
    for (int done = 0; done < numSamples; done += pieceLength)
    {
        const auto length = juce::jmin (pieceLength, numSamples - done);
        for (int c = 0; c < inputCount; ++c)
            inputPieces[(size_t) c] = inputs[c] + done;
        for (int c = 0; c < outputCount; ++c)
            outputPieces[(size_t) c] = outputs[c] + done;
        player.audioDeviceIOCallbackWithContext (inputPieces.data(), inputCount, outputPieces.data(), outputCount, length,
                                                 context);
    }

    for (int c = outputCount; c < numOutputs; ++c)
        juce::FloatVectorOperations::clear (outputs[c], numSamples);
    if (! hearInput.load (std::memory_order_relaxed))
        for (int c = 0; c < outputCount; ++c)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);
    if (takePlayer != nullptr)
        takePlayer->addTo (outputs, outputCount, numSamples);
}

void RecorderCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    preparedBlockSize = device->getCurrentBufferSizeSamples();
    inputPieces.assign ((size_t) device->getActiveInputChannels().countNumberOfSetBits(), nullptr);
    outputPieces.assign ((size_t) device->getActiveOutputChannels().countNumberOfSetBits(), nullptr);
    if (takePlayer != nullptr)
        takePlayer->prepare (device->getCurrentSampleRate());
    player.audioDeviceAboutToStart (device);
}

void RecorderCallback::audioDeviceStopped()
{
    player.audioDeviceStopped();
}
} // namespace tapewell
