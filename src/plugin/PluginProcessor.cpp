#include "plugin/PluginProcessor.h"

#include "capture/CaptureConstants.h"
#include "editor/PluginEditor.h"
#include "files/BroadcastWaveInfo.h"
#include "journal/RecoveredCaptureWriter.h"
#include "plugin/InstanceShape.h"
#include "state/SharedDefaults.h"
#include "state/StateChunk.h"
#include "status/StatusTexts.h"
#include "util/Prefetch.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>

namespace tapewell
{
juce::AudioProcessor::BusesProperties TapewellAudioProcessor::defaultBuses()
{
    const auto set = nextInstanceIsMono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    return BusesProperties().withInput ("Input", set, true).withOutput ("Output", set, true);
}

TapewellAudioProcessor::TapewellAudioProcessor() : juce::AudioProcessor (defaultBuses())
{
    captureStore.getPool().startBackgroundMaintenance();

    readSharedDefaults();
    startJournal();
    syncTakeIndex();

    startTimer (100);
}

void TapewellAudioProcessor::startJournal()
{
    // What the journal's record holds is cleaned and cut as file names are, so it
    // always fits; a folder path longer than any the system opens reads as none.
    const auto identity = [this]
    {
        journal::Identity now;
        const juce::ScopedLock lock (textMutex);
        const auto folderPath = saveLocation.getFullPathName();
        now.saveFolder = folderPath.getNumBytesAsUTF8() < maxJournaledPathBytes ? folderPath : juce::String();
        now.prefix = sanitiseFilenamePart (filenamePrefix);
        now.sessionId = isValidSessionId (defaultSessionId) ? defaultSessionId : juce::String();
        now.trackName = cutToUtf8Bytes (trackName, maxJournaledTrackNameBytes);
        now.lengthSeconds = bufferLengthSeconds.load();
        now.format = getFileFormat();
        if (sessionFolders.load())
            now.subfolder = makeSessionSubfolder (filenamePrefix, trackName, juce::Time::getCurrentTime());
        return now;
    };

    // A recovery may have written files of this session: the index looks again.
    const auto notice = [this] (const juce::String& text)
    {
        statusBoard.notices.post (text);
        saves.index.lookAgain();
    };

    // The build describes the LV2 plug-in by loading it into JUCE's helper program.
    // That is no host: it records nothing and must not take over the journals of a
    // host that crashed.
    const auto describingOnly =
        juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName() == "juce_lv2_helper";
    journal =
        std::make_unique<CaptureJournal> (captureStore, describingOnly ? juce::File() : journal::defaultFolder(),
                                          crashRecoveryEnabled && ! describingOnly, identity, writeRecoveredCapture, notice);
}

TapewellAudioProcessor::~TapewellAudioProcessor()
{
    stopTimer();
    saves.waitForAside(); // a drag export under way writes into this instance

    // What the capture holds that no file has yet goes with the rest: a project
    // closed or a track deleted never loses a take. A save under way counts.
    saves.waitForSave();
    keepWhatIsNotSaved();

    // Every take or ring handed over for saving is saved before the instance goes,
    // and audio only memory holds is written where the session finds it again.
    saves.finish ([this]
                  { return autoSaveRequested.exchange (false) || captureStore.hasCompleted() || captureStore.hasTakeWaiting(); });

    // Everything is saved that will be: the journal goes.
    journal.reset();
}

const juce::String TapewellAudioProcessor::getName() const
{
    return "Tapewell";
}

void TapewellAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    inputLevelDb = capture::levelFloorDb;
    recordingActive = false;

    currentSampleRate = sampleRate > 0.0 ? sampleRate : capture::fallbackSampleRate;
    bufferChannels = juce::jmax (1, getTotalNumInputChannels());
    // Hosts prepare while they are not processing: the audio thread's own state
    // is set here directly.
    gate.prepare (currentSampleRate, samplesPerBlock, bufferChannels);
    takeCutShortTold = false;

    // Takes already handed over for saving are still saved.
    autoSaveRequested = false;

    // The same rate and channels keep the capture as it is; others empty it, and
    // what no file holds yet is saved first.
    const int seconds = bufferLengthSeconds.load();
    const auto config = captureStore.getConfig();
    if (capturePrepared && config.sampleRate == currentSampleRate && config.numChannels == bufferChannels.load())
        return;
    capturePrepared = true;
    const bool kept = keepWhatIsNotSaved();
    resizeCircularBuffer (bufferChannels, seconds == 0 ? capture::autoStepSeconds : seconds);
    if (kept)
        saves.saveAsync (false, true);
}

bool TapewellAudioProcessor::keepWhatIsNotSaved()
{
    // A ring holds new audio when its countdown has begun; a running Auto take is
    // all new (what a QUICK SAVE took of it is gone from it already).
    if (captureStore.getSamplesCaptured() <= 0 || (! isAutoMode() && bufferProgress.load() <= 0.0f))
        return false;
    auto audio = captureStore.snapshot();
    if (audio.isEmpty() || saves.isSavedOrKept (audio.getSpan()))
        return false;
    saves.keepAsUnsaved (std::move (audio));
    return true;
}

void TapewellAudioProcessor::releaseResources() {}

void TapewellAudioProcessor::prefetchBlockState() const noexcept
{
    // After a period of other tracks' work this instance's state is out of the
    // cache; asked for at once, its misses overlap rather than come one by one.
    prefetchLines (&takeGapSeconds, &recordingMuted + 1); // the settings every block reads
    prefetchLines (&inputLevelDb, &gate + 1);
    captureStore.prefetchBlockState();
    statusBoard.prefetch();
    prefetchLines (&saves.saveInProgress, &saves.saveInProgress + 1);
}

void TapewellAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    prefetchBlockState();
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    // Where this block lies: on the processor's own sample clock, and on the host's
    // timeline while its transport plays. A few numbers, no allocation.
    const auto clock = samplesProcessed.load (std::memory_order_relaxed);
    samplesProcessed.store (clock + numSamples, std::memory_order_relaxed);
    juce::int64 timeline = -1;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition(); position.hasValue() && position->getIsPlaying())
            if (const auto samples = position->getTimeInSamples(); samples.hasValue() && *samples >= 0)
                timeline = *samples;

    // The output is the input: the gate only reads it.
    const bool silent = buffer.hasBeenCleared() || buffer.getNumChannels() == 0;
    const CaptureGate::Block block{ silent ? nullptr : buffer.getArrayOfReadPointers(), buffer.getNumChannels(), numSamples,
                                    clock, timeline };
    const float threshold = recordingThresholdDb.load();
    const bool muted = recordingMuted.load();
    const auto outcome =
        gate.process (block, { threshold, takeGapSeconds.load (std::memory_order_relaxed), muted, isNonRealtime() });

    // Values the audio thread alone writes go out with plain stores: a locked
    // exchange per value would cost each block more than its audio does.
    inputLevelDb.store (outcome.peakDb, std::memory_order_relaxed);
    if (outcome.numChannels != bufferChannels.load (std::memory_order_relaxed) && ! muted)
        bufferChannels = outcome.numChannels;
    recordingActive.store (outcome.record, std::memory_order_release);

    // Asked only when the texts must change: it reads the saves' state.
    const auto errorStanding = [this] { return errorStands(); };
    if (muted)
    {
        statusBoard.publishLive (status::muted, status::recordingMutedDetail, errorStanding);
        return;
    }

    const bool cutShort = captureStore.getDroppedSamples() > 0;
    if (outcome.record)
        statusBoard.publishLive (status::recording,
                                 cutShort ? status::takeCutShort
                                          : (outcome.tentative ? status::pauseInTake
                                                               : (outcome.envelopeDb > threshold ? status::monitoringInput
                                                                                                 : status::capturingShortTail)),
                                 errorStanding);
    else if (! saves.saveInProgress.load())
        statusBoard.publishLive (status::waitingToRecord, status::inputBelowThreshold, errorStanding);

    // Once per take, a notice that stays on screen for a while; the timer posts it.
    if (cutShort != takeCutShortTold)
    {
        takeCutShortTold = cutShort;
        if (cutShort)
            takeCutShortNoticeDue = true;
    }

    if (captureStore.consumeSaveDue())
        autoSaveRequested.store (true, std::memory_order_release);
}

void TapewellAudioProcessor::resizeCircularBuffer (int numChannels, int seconds)
{
    const int channels = juce::jmax (1, numChannels);
    const int lengthSeconds = bufferLengthSeconds.load();

    bufferChannels = channels;
    captureStore.reset ({ currentSampleRate, channels, lengthSeconds == 0 ? 0 : juce::jmax (1, seconds) });
    captureStore.getPool().maintain(); // ready memory for the new rate and channel count before the next block
    bufferProgress = 0.0f;
    bufferProgressSeconds = lengthSeconds != 0 ? seconds : 0;
}

void TapewellAudioProcessor::clearCaptureBuffer()
{
    autoSaveRequested = false;
    recordingActive = false;

    captureStore.discardCompleted();
    captureStore.reset (captureStore.getConfig());
    gate.requestReset();
    // Audio kept from failed saves goes too: the user let it go.
    saves.clear();
    if (journal != nullptr)
        journal->discardAll();
    bufferProgress = 0.0f;
    bufferProgressSeconds = bufferLengthSeconds.load();

    statusBoard.show (status::waitingToRecord, status::recordingBufferReset);
    statusBoard.notices.post (status::bufferCleared);
}

double TapewellAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool TapewellAudioProcessor::acceptsMidi() const
{
    return false;
}
bool TapewellAudioProcessor::producesMidi() const
{
    return false;
}
bool TapewellAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* TapewellAudioProcessor::createEditor()
{
    return new TapewellAudioProcessorEditor (*this);
}

bool TapewellAudioProcessor::hasEditor() const
{
    return true;
}

int TapewellAudioProcessor::getNumPrograms()
{
    return 1;
}
int TapewellAudioProcessor::getCurrentProgram()
{
    return 0;
}
void TapewellAudioProcessor::setCurrentProgram (int) {}

// An unnamed program makes VST3 validators reject the plug-in.
const juce::String TapewellAudioProcessor::getProgramName (int)
{
    return "Default";
}

void TapewellAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TapewellAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto in = layout.getMainInputChannelSet();
    const auto out = layout.getMainOutputChannelSet();

    if (in.isDisabled() || out.isDisabled() || in != out)
        return false;

    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

void TapewellAudioProcessor::applyBufferLength (int seconds, bool sessionOverride)
{
    bufferLengthSeconds = seconds;
    bufferLengthSessionOverride = sessionOverride;
    autoSaveRequested = false;

    // Nothing to change keeps the capture; a new length empties it, after what no
    // file holds yet is saved.
    const auto config = captureStore.getConfig();
    const int lengthNow = config.lengthSeconds;
    const int wanted = seconds == 0 ? 0 : seconds;
    if (config.sampleRate == currentSampleRate && config.numChannels == bufferChannels.load() && lengthNow == wanted)
        return;
    const bool kept = keepWhatIsNotSaved();

    bufferProgress = 0.0f;
    bufferProgressSeconds = seconds;

    if (currentSampleRate > 0.0)
        resizeCircularBuffer (bufferChannels, seconds == 0 ? capture::autoStepSeconds : seconds);
    if (kept)
        saves.saveAsync (false, true);
}

void TapewellAudioProcessor::setRecordingMuted (bool muted)
{
    recordingMuted = muted;
    recordingActive = false;

    if (muted)
        statusBoard.showLive (status::muted, status::recordingMutedDetail, errorStands());
    else
        statusBoard.showLive (status::waitingToRecord, status::inputBelowThreshold, errorStands());
}

void TapewellAudioProcessor::syncTakeIndex()
{
    const auto naming = getNaming();
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    // Every dated folder of every project name under the save folder and the
    // desktop: a prefix changed since, or folders per project turned off, hides
    // no earlier take. The index follows the session, not a folder's name.
    saves.index.setSession (naming.sessionId, { TakeIndex::keptFolder() }, { naming.folder, desktop });
}

SaveOwner::Naming TapewellAudioProcessor::getNaming() const
{
    const juce::ScopedLock lock (textMutex);
    Naming naming{ saveLocation, filenamePrefix, defaultSessionId, trackName, getFileFormat(), {} };
    if (sessionFolders.load())
        naming.subfolder = makeSessionSubfolder (filenamePrefix, trackName, juce::Time::getCurrentTime());
    return naming;
}

juce::int64 TapewellAudioProcessor::bytesForLength (int seconds) const noexcept
{
    if (seconds < 1)
        return 0;
    // A ring holds its length, and a take gap's quiet audio beyond it while it waits.
    return (juce::int64) samplesFor (seconds + takeGapSeconds.load()) * (juce::int64) captureStore.getNumChannels() *
           (juce::int64) sizeof (float);
}

juce::int64 TapewellAudioProcessor::bytesHeldNow() const
{
    auto bytes = captureStore.getSamplesCaptured() * (juce::int64) captureStore.getNumChannels();
    for (const auto& kept : copyUnsavedAudio())
        if (! kept.isEmpty())
            bytes += (juce::int64) kept.getNumSamples() * kept.getNumChannels();
    return bytes * (juce::int64) sizeof (float);
}

void TapewellAudioProcessor::showStatus (const juce::String& banner, const juce::String& detail)
{
    statusBoard.show (banner, detail);
}

void TapewellAudioProcessor::showLiveStatus()
{
    if (recordingMuted.load())
        statusBoard.showLive (status::muted, status::recordingMutedDetail, errorStands());
    else if (recordingActive.load())
        statusBoard.showLive (status::recording, status::monitoringInput, errorStands());
    else
        statusBoard.showLive (status::waitingToRecord, status::inputBelowThreshold, errorStands());
}

void TapewellAudioProcessor::savedFile (const juce::File& file)
{
    statusBoard.savedFile (file);
}

std::vector<TakeInfo> TapewellAudioProcessor::listTakes()
{
    std::vector<TakeInfo> takes;
    const auto now = juce::Time::getCurrentTime();

    if (const auto captured = captureStore.getSamplesCaptured(); captured > 0)
    {
        TakeInfo live;
        live.kind = TakeInfo::Kind::live;
        live.name = "Now";
        live.lengthFrames = captured;
        live.sampleRate = currentSampleRate;
        live.channels = captureStore.getNumChannels();
        live.startTime = now - juce::RelativeTime (live.getSeconds());
        takes.push_back (live);
    }

    const auto unsaved = copyUnsavedAudio();
    for (int i = (int) unsaved.size(); --i >= 0;)
    {
        TakeInfo kept;
        kept.kind = TakeInfo::Kind::unsaved;
        kept.name = "Not saved";
        kept.lengthFrames = unsaved[(size_t) i].getNumSamples();
        kept.sampleRate = unsaved[(size_t) i].getSampleRate();
        kept.channels = unsaved[(size_t) i].getNumChannels();
        kept.startTime = now - juce::RelativeTime (kept.getSeconds());
        kept.unsavedIndex = i;
        takes.push_back (kept);
    }

    for (auto& file : saves.index.getFiles())
        takes.push_back (std::move (file));
    return takes;
}

juce::File TapewellAudioProcessor::exportTakeStretch (const TakeStretch& stretch, bool intoSaveFolder, juce::String& whyNot)
{
    const auto& take = stretch.take;
    if (take.file != juce::File() && ! tapewell::TakeIndex::isStillAsListed (take))
    {
        whyNot = take.file.getFileName() + " changed or is gone since it was listed";
        return {};
    }
    if (! intoSaveFolder && take.file != juce::File() && stretch.from <= 0 && stretch.to >= take.lengthFrames)
        return take.file;

    const auto naming = getNaming();
    auto folder = naming.folder;
    if (! intoSaveFolder)
        folder = DragExport::folder();
    else
        folder = (folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userDesktopDirectory))
                     .getChildFile (naming.subfolder);

    const auto startTime = take.startTime + juce::RelativeTime ((double) stretch.from / juce::jmax (1.0, take.sampleRate));
    const auto target = folder.getChildFile (naming.fileName (startTime));
    const auto written = writeTakeStretch (stretch, target, naming.format, naming.sessionId, naming.track, whyNot);
    if (written != juce::File() && intoSaveFolder)
        saves.index.addWrittenFile (written);
    return written;
}

void TapewellAudioProcessor::logTakesWhenChanged()
{
    // For diagnosis (and the host tests): the session's takes written to standard
    // error whenever they change, when TAPEWELL_LOG_TAKES is set.
    static const bool logging = juce::SystemStats::getEnvironmentVariable ("TAPEWELL_LOG_TAKES", {}).isNotEmpty();
    if (! logging)
        return;
    const auto version = saves.index.getVersion() + (std::uint32_t) copyUnsavedAudio().size() * 65536u;
    if (version == loggedTakesVersion)
        return;
    loggedTakesVersion = version;

    // A stream, not a string: a session of thousands of takes is thousands of lines.
    juce::MemoryOutputStream text;
    text << "Tapewell takes:\n";
    for (const auto& take : listTakes())
    {
        if (take.kind == TakeInfo::Kind::live)
            continue;
        const char* kinds[] = { "saved", "recovered", "unsaved", "live" };
        text << "Tapewell take: " << kinds[(int) take.kind] << "|"
             << (take.file != juce::File() ? take.file.getFullPathName() : take.name) << "|" << juce::String (take.lengthFrames)
             << "|" << juce::String (take.sampleRate) << "|" << take.startTime.toISO8601 (true) << "|"
             << juce::String (take.timeReference) << "\n";
    }
    std::fwrite (text.getData(), 1, text.getDataSize(), stderr);
    std::fflush (stderr);
}

void TapewellAudioProcessor::timerCallback()
{
    syncTakeIndex();
    logTakesWhenChanged();

    if (takeCutShortNoticeDue.exchange (false))
        statusBoard.notices.post (status::takeCutShort);

    // What was handed over waits until no save is running; one save per tick.
    if (autoSaveRequested.exchange (false) || captureStore.hasCompleted())
        saveBufferAsync (true);
}

int TapewellAudioProcessor::samplesFor (double seconds) const noexcept
{
    return capture::samplesFor (seconds, currentSampleRate);
}

void TapewellAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    encodeProjectState (toProjectState(), destData);
}

void TapewellAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // An empty block is a host's way of saying there is nothing to restore.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto state = decodeProjectState (data, sizeInBytes);
    if (! state.has_value())
    {
        statusBoard.notices.post (status::stateUnreadable);
        return;
    }

    const auto settings = resolveProjectSettings (*state, followedDefaults());
    applyBufferLength (settings.bufferLengthSeconds, settings.bufferLengthSessionOverride);
    applyRestored (settings);
    setRecordingMuted (settings.recordingMuted);

    // A project opened again: the index looks for the session's earlier files.
    syncTakeIndex();
}

void TapewellAudioProcessor::readSharedDefaults()
{
    if (const auto length = applySharedDefaults (readSharedDefaultsFile (sharedSettingsFile())))
        applyBufferLength (*length, false);
}

void TapewellAudioProcessor::saveSharedDefaults()
{
    const auto defaults = defaultsToWrite();
    if (! defaults.saveLocation.isDirectory())
        return;

    // The defaults have changed in memory either way; the user hears when they
    // will not outlive the session.
    const auto file = sharedSettingsFile();
    if (! writeSharedDefaults (file, defaults))
        statusBoard.notices.post (status::defaultsNotSavedPrefix + file.getFullPathName());
}

void TapewellAudioProcessor::setDefaultBufferLengthSeconds (int seconds)
{
    const int length = juce::jmax (10, capture::snapBufferLengthSeconds (seconds));
    defaultBufferLengthSeconds = length;

    if (! bufferLengthSessionOverride.load())
        applyBufferLength (length, false);

    saveSharedDefaults();
}

void TapewellAudioProcessor::setDefaultBufferLengthAuto()
{
    defaultBufferLengthSeconds = 0;
    if (! bufferLengthSessionOverride.load())
        applyBufferLength (0, false);
    saveSharedDefaults();
}

void TapewellAudioProcessor::setDefaultSaveLocation (const juce::File& folder)
{
    if (followDefaultSaveLocation (folder))
        saveSharedDefaults();
}

void TapewellAudioProcessor::setDefaultTakeGapSeconds (double seconds, bool writeDefaults)
{
    followDefaultTakeGap (seconds);
    if (writeDefaults)
        saveSharedDefaults();
}

void TapewellAudioProcessor::setDefaultFileFormat (FileFormat format)
{
    followDefaultFileFormat (format);
    saveSharedDefaults();
}

void TapewellAudioProcessor::setSessionFolders (bool on)
{
    chooseSessionFolders (on);
    saveSharedDefaults();
}

CapturedAudio TapewellAudioProcessor::copyCapturedAudio()
{
    return captureStore.snapshot();
}

void TapewellAudioProcessor::restartBufferProgressAfterSave()
{
    captureStore.restartProgress();
}

juce::StringPairArray TapewellAudioProcessor::captureMetadata (const CapturedAudio& audio) const
{
    juce::String track, session;
    {
        const juce::ScopedLock lock (textMutex);
        track = trackName;
        session = defaultSessionId;
    }
    return broadcastWaveInfo (audio, captureStore, track, session, samplesProcessed.load());
}

void TapewellAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const juce::ScopedLock lock (textMutex);
    trackName = properties.name;
}

juce::File TapewellAudioProcessor::writeDragExport (const juce::String& prefixFieldText)
{
    auto file = beginDragExport (prefixFieldText);
    if (file == juce::File())
    {
        saves.waitForAside();
        file = takePreparedDragExport();
    }
    return file;
}

juce::File TapewellAudioProcessor::beginDragExport (const juce::String& prefixFieldText)
{
    setFilenamePrefix (prefixFieldText);
    saves.waitForAside(); // one export at a time; the window never asks during one

    const bool autoMode = bufferLengthSeconds.load() == 0;
    auto audio = autoMode ? copyLastCompletedAutoCapture() : captureStore.snapshot();

    if (audio.isEmpty())
    {
        statusBoard.showLive (status::waitingToRecord, autoMode ? status::noAutoCaptureToDrag : status::noAudioToDrag,
                              errorStands());
        return {};
    }

    // Saved whole already: the drag carries that file, with nothing written again.
    if (autoMode)
        if (const auto saved = saves.getFileOfLastCompletedTake (audio); saved != juce::File())
        {
            dragExport.ready (saved);
            return saved;
        }

    const auto metadata = captureMetadata (audio);
    dragExport.begin (std::move (audio), getNaming(), metadata);
    return {};
}

bool TapewellAudioProcessor::isPreparingDragExport() const
{
    return saves.isAsideRunning();
}

juce::File TapewellAudioProcessor::takePreparedDragExport()
{
    return dragExport.take();
}

bool TapewellAudioProcessor::hasAudioToDrag() const
{
    if (bufferLengthSeconds.load() != 0)
        return captureStore.getSamplesCaptured() > 0;

    return ! recordingActive.load() && ! copyLastCompletedAutoCapture().isEmpty();
}
} // namespace tapewell

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tapewell::TapewellAudioProcessor();
}
