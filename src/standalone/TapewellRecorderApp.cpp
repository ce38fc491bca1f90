// Tapewell as an application of its own: the processor and its window on an audio
// interface's input, through ALSA or a JACK server. The interface's output stays
// silent unless the user asks to hear the input, so a microphone near speakers
// cannot feed back. The device set-up, that choice and the processor's state are
// remembered in ~/.config/Tapewell/Standalone.settings.
#include "plugin/PluginProcessor.h"
#include "standalone/RecorderCallback.h"
#include "standalone/RecorderSettings.h"
#include "standalone/WindowTitle.h"

#include <juce_audio_utils/juce_audio_utils.h>

// Every wrapper makes the processor this way, so it knows which wrapper it is in.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <atomic>
#include <csignal>

using namespace tapewell;

namespace
{
namespace keys
{
constexpr auto audioSetup = "audioSetup";
constexpr auto hearInput = "hearInput";
} // namespace keys

// The processor, the audio device and what is remembered of them between runs.
class Recorder final : private juce::ChangeListener
{
public:
    explicit Recorder (tapewell::RecorderSettings& settingsToUse) : settings (settingsToUse)
    {
        processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Standalone);
        processor->disableNonMainBuses();

        // State text that is not ours reaches the processor as a damaged block,
        // which it refuses and says so.
        juce::MemoryBlock state;
        if (settings.readProcessorState (state))
            processor->setStateInformation (state.getData(), (int) state.getSize());
        else if (settings.values().containsKey ("processorState"))
            processor->setStateInformation (damagedStateBlock, (int) sizeof (damagedStateBlock));

        callback.hearInput = settings.values().getBoolValue (keys::hearInput, false);
        // The window's TAKES view plays through the output here, and only here.
        if (auto* tapewellProcessor = dynamic_cast<TapewellAudioProcessor*> (processor.get()))
            tapewellProcessor->takePlayback = &takePlayer;
        player.setProcessor (processor.get());
        openDevice();
        deviceManager.addChangeListener (this);
        deviceManager.addAudioCallback (&callback);
    }

    ~Recorder() override
    {
        deviceManager.removeAudioCallback (&callback);
        deviceManager.removeChangeListener (this);
        if (auto* tapewellProcessor = dynamic_cast<TapewellAudioProcessor*> (processor.get()))
            tapewellProcessor->takePlayback = nullptr;
        takePlayer.stop();
        remember();
        player.setProcessor (nullptr);
        deviceManager.closeAudioDevice();
    }

    juce::AudioProcessor& getProcessor() { return *processor; }
    juce::AudioDeviceManager& getDeviceManager() { return deviceManager; }

    bool isHearingInput() const { return callback.hearInput; }
    void setHearingInput (bool shouldHear)
    {
        callback.hearInput = shouldHear;
        settings.values().setValue (keys::hearInput, shouldHear);
        settings.save();
    }

    void remember()
    {
        if (auto setup = deviceManager.createStateXml())
            settings.values().setValue (keys::audioSetup, setup.get());
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        settings.writeProcessorState (state);
        settings.save();
    }

private:
    // The set-up of the last run; on the first run a JACK server that is running
    // is preferred over ALSA, since a user who runs one routes audio through it.
    void openDevice()
    {
        auto saved = settings.values().getXmlValue (keys::audioSetup);
        if (saved == nullptr)
            saved = runningJackServer();
        deviceManager.initialise (processor->getMainBusNumInputChannels(), processor->getMainBusNumOutputChannels(), saved.get(),
                                  true);
    }

    // The JACK server's default ports, as a set-up to open, when one is running.
    std::unique_ptr<juce::XmlElement> runningJackServer()
    {
        for (auto* type : deviceManager.getAvailableDeviceTypes())
        {
            if (type->getTypeName() != "JACK")
                continue;
            type->scanForDevices();
            const auto inputs = type->getDeviceNames (true);
            const auto outputs = type->getDeviceNames (false);
            if (inputs.isEmpty() && outputs.isEmpty())
                return nullptr;
            auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
            setup->setAttribute ("deviceType", type->getTypeName());
            setup->setAttribute ("audioInputDeviceName", inputs[juce::jmax (0, type->getDefaultDeviceIndex (true))]);
            setup->setAttribute ("audioOutputDeviceName", outputs[juce::jmax (0, type->getDefaultDeviceIndex (false))]);
            return setup;
        }
        return nullptr;
    }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        if (auto setup = deviceManager.createStateXml())
        {
            settings.values().setValue (keys::audioSetup, setup.get());
            settings.save();
        }
    }

    static constexpr char damagedStateBlock[] = "damaged state";

    tapewell::RecorderSettings& settings;
    TakePlayer takePlayer; // outlives the processor, which points to it
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::AudioDeviceManager deviceManager;
    juce::AudioProcessorPlayer player;
    RecorderCallback callback{ player, &takePlayer };
};

// The window's title says where the audio comes from, and says so plainly when
// nothing is open, since a recorder without an input records nothing.
class RecorderWindow final : public juce::DocumentWindow, private juce::ChangeListener
{
public:
    RecorderWindow (const juce::String& title, Recorder& recorderToShow)
        : juce::DocumentWindow (title, juce::Colours::black,
                                juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
        , recorder (recorderToShow)
    {
        setUsingNativeTitleBar (false);
        Component::addAndMakeVisible (optionsButton);
        optionsButton.setTriggeredOnMouseDown (true);
        optionsButton.onClick = [this] { showOptions(); };

        setContentOwned (recorder.getProcessor().createEditorIfNeeded(), true);
        setResizable (false, false);
        centreWithSize (getWidth(), getHeight());

        recorder.getDeviceManager().addChangeListener (this);
        showInputInTitle();
    }

    ~RecorderWindow() override
    {
        recorder.getDeviceManager().removeChangeListener (this);
        if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent()))
            recorder.getProcessor().editorBeingDeleted (editor);
        clearContentComponent();
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

    void resized() override
    {
        juce::DocumentWindow::resized();
        optionsButton.setBounds (8, 6, 70, getTitleBarHeight() - 8);
    }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { showInputInTitle(); }

    void showInputInTitle()
    {
        auto* device = recorder.getDeviceManager().getCurrentAudioDevice();
        setName (device != nullptr ? "Tapewell - " + device->getTypeName() + ": " + device->getName()
                                   : juce::String ("Tapewell - no audio device (Options)"));
        setDesktopWindowName (*this, getName());
    }

    void showOptions()
    {
        juce::PopupMenu menu;
        menu.addItem ("Audio settings...", [this] { showAudioSettings(); });
        menu.addItem ("Hear the input", true, recorder.isHearingInput(),
                      [this] { recorder.setHearingInput (! recorder.isHearingInput()); });
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (optionsButton));
    }

    void showAudioSettings()
    {
        const auto ins = recorder.getProcessor().getMainBusNumInputChannels();
        const auto outs = recorder.getProcessor().getMainBusNumOutputChannels();
        auto selector = std::make_unique<juce::AudioDeviceSelectorComponent> (recorder.getDeviceManager(), 0, ins, 0, outs, false,
                                                                              false, true, false);
        selector->setSize (500, 420);

        juce::DialogWindow::LaunchOptions options;
        options.content.setOwned (selector.release());
        options.dialogTitle = "Audio settings";
        options.dialogBackgroundColour = juce::Colours::black;
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = true;
        options.resizable = false;
        options.launchAsync();
    }

    Recorder& recorder;
    juce::TextButton optionsButton{ "Options" };
};

std::atomic<bool> quitRequested{ false };

class TapewellRecorderApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        settings = std::make_unique<tapewell::RecorderSettings> (tapewell::RecorderSettings::defaultFile());

        recorder = std::make_unique<Recorder> (*settings);
        window = std::make_unique<RecorderWindow> (getApplicationName(), *recorder);
        window->setVisible (true);
        setDesktopWindowName (*window, window->getName());

        // Ctrl-C or a kill from a terminal or a session manager ends the run as the
        // close button does: the settings are kept and a file being saved is finished.
        struct sigaction action
        {
        };
        action.sa_handler = [] (int) { quitRequested = true; };
        sigemptyset (&action.sa_mask);
        sigaction (SIGINT, &action, nullptr);
        sigaction (SIGTERM, &action, nullptr);
        startTimer (100);
    }

    void shutdown() override
    {
        stopTimer();
        window = nullptr;
        recorder = nullptr;
        settings = nullptr;
    }

    // The recorder remembers its settings as it closes, in shutdown().
    void systemRequestedQuit() override { quit(); }

private:
    void timerCallback() override
    {
        if (quitRequested.exchange (false))
            systemRequestedQuit();
    }

    std::unique_ptr<tapewell::RecorderSettings> settings;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<RecorderWindow> window;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TapewellRecorderApp();
}
