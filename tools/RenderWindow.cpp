// Renders the plug-in window of a processor in a typical state to PNG files: the
// main page while a take is being recorded, the settings panel, and the TAKES
// view of a session with a few takes, one of them with a stretch selected.
#include "XErrorHandler.h"
#include "editor/PluginEditor.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

using namespace tapewell;

// The Linux message loop's own step: the plug-in is built without modal loops.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
}

bool writePng (juce::Component& component, const juce::File& file)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
    }
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

// A vocal-like input: a tone whose level swells, so the meter and the strip move.
void feed (TapewellAudioProcessor& processor, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double phase = 0.0;

    for (int done = 0; done < (int) (seconds * rate); done += block)
    {
        for (int i = 0; i < block; ++i)
        {
            const double t = (done + i) / rate;
            const auto level = (float) (0.25 + 0.2 * std::sin (t * 2.1));
            const auto sample = level * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * 220.0 / rate;
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample * 0.9f);
        }
        processor.processBlock (buffer, midi);
        // Faster than real time: the capture memory is topped up as its thread would.
        processor.captureStore.getPool().maintain();
    }
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "Usage: TapewellRenderWindow OUTPUT_FOLDER\n";
        return 64;
    }
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // A home of its own, so nothing of the user's is read or written.
    juce::TemporaryFile home;
    home.getFile().getChildFile ("Desktop").createDirectory();
    ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    hostkit::installXErrorHandler();

    bool ok = false;
    {
        TapewellAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        processor.prepareToPlay (48000.0, 480);
        processor.setFilenamePrefix ("Lead vocal");
        {
            const juce::ScopedLock lock (processor.textMutex);
            processor.saveLocation = juce::File ("/home/musician/Music/Tapewell/Sessions/Night takes");
            processor.defaultSaveLocation = juce::File ("/home/musician/Music/Tapewell");
            processor.statusBoard.setLastSave ({ "21:47:12", processor.saveLocation.getChildFile ("Lead_vocal_tw.wav") });
        }

        TapewellAudioProcessorEditor editor (processor);
        for (int tick = 0; tick < 64; ++tick)
        {
            feed (processor, 0.066);
            editor.timerCallback();
        }

        ok = writePng (editor, output.getChildFile ("window.png"));
        editor.setSettingsVisible (true);
        ok = writePng (editor, output.getChildFile ("window-settings.png")) && ok;
        editor.setSettingsVisible (false);

        // Auto takes of a few seconds each, saved into a folder of the session's.
        const auto takes = home.getFile().getChildFile ("Night takes");
        takes.createDirectory();
        {
            const juce::ScopedLock lock (processor.textMutex);
            processor.saveLocation = takes;
        }
        processor.clearCaptureBuffer(); // the main page's picture audio is not a take of this one
        processor.applyBufferLength (0, true);
        juce::AudioBuffer<float> quiet (2, 480);
        quiet.clear();
        juce::MidiBuffer midi;
        for (int take = 0; take < 4; ++take)
        {
            feed (processor, 1.5 + take * 0.7);
            for (int i = 0; i < 250; ++i) // 2.5 s: longer than the take gap, so the take ends
                processor.processBlock (quiet, midi);
            processor.timerCallback();
            for (int i = 0; i < 500 && processor.saves.saveInProgress.load(); ++i)
                juce::Thread::sleep (10);
            juce::Thread::sleep (1000); // the audio comes faster than real time: keep the takes' times apart
        }
        feed (processor, 0.8); // a take running now

        editor.setTakesVisible (true);
        const auto ticket = processor.saves.index.lookAgain();
        for (int i = 0; i < 500 && ! processor.saves.index.hasLookedFor (ticket); ++i)
            juce::Thread::sleep (10);
        editor.timerCallback();
        editor.takesView->selectTake (2);
        writePng (editor, output.getChildFile ("window-takes.png")); // asks for every row's overview
        pumpMessages (1500); // which are opened in the background and handed over on the message thread
        if (const auto* selected = editor.takesView->getSelectedTake())
            editor.takesView->waveform.setSelection ({ selected->lengthFrames / 4, selected->lengthFrames * 3 / 5 });
        else
            ok = false;
        ok = writePng (editor, output.getChildFile ("window-takes.png")) && ok;
        editor.setTakesVisible (false);

        processor.clearCaptureBuffer(); // nothing to save on the way out
    }

    std::cout << (ok ? "Wrote " : "Could not write ") << output.getChildFile ("window.png").getFullPathName() << " and "
              << output.getChildFile ("window-settings.png").getFileName() << std::endl;
    home.getFile().deleteRecursively();
    return ok ? 0 : 1;
}
