/*
 * Holds the wording of banners, details and notices as strings built once, before the program uses
 * them. Being inline, each is a single object in the whole program, so its address is the same in
 * every source file; StatusBoard::publishLive depends on that when it recognises a text by
 * address. The first group names states, the second explains them, and the last is mostly pieces
 * to be joined with a name or a reason.
 */
#pragma once

#include <juce_core/juce_core.h>

// Every banner and detail text, made once. Writers assign these shared strings,
// so the audio thread neither allocates nor frees a string when it swaps texts.
namespace tapewell::status
{
// Together with inputBelowThreshold, what a new StatusBoard shows. The status tests spell such
// texts out, so a change of wording has to be made there too.
inline const juce::String waitingToRecord{ "WAITING TO RECORD" };
inline const juce::String recording{ "RECORDING" };
inline const juce::String muted{ "MUTED" };
inline const juce::String saveError{ "SAVE ERROR" };
inline const juce::String dragAudio{ "DRAG AUDIO" };
inline const juce::String exportError{ "EXPORT ERROR" };

inline const juce::String inputBelowThreshold{ "Input below recording threshold" };
inline const juce::String monitoringInput{ "Monitoring input - buffer filling" };
// Replaces monitoringInput while recording goes on, once the envelope has sunk to the threshold.
inline const juce::String capturingShortTail{ "Capturing short tail" };
inline const juce::String pauseInTake{ "Pause in the take - it ends after the take gap" };
inline const juce::String recordingMutedDetail{ "Recording muted - buffer paused" };
inline const juce::String couldNotWriteWav{ "Could not write WAV file" };
inline const juce::String recordingBufferReset{ "Recording buffer reset" };
inline const juce::String noAudioToDrag{ "No audio in buffer to drag" };
inline const juce::String noAutoCaptureToDrag{ "No completed Auto capture to drag" };
inline const juce::String dropOntoTrack{ "Drop WAV onto a DAW audio track" };
inline const juce::String couldNotPrepareDrag{ "Could not prepare drag audio" };
inline const juce::String couldNotStartDrag{ "Could not start drag operation" };
inline const juce::String dragHint{ "Drag this button to a DAW audio track" };
inline const juce::String takeCutShort{ "Take cut short - out of capture memory" };

inline const juce::String bufferCleared{ "Buffer cleared" };
// The space at the end belongs to the text, so whatever is appended needs none of its own.
inline const juce::String savedToPrefix{ "Saved to " };
inline const juce::String autoSavedToPrefix{ "Auto-saved to " };
inline const juce::String dragReadyPrefix{ "Drag audio ready: " };
inline const juce::String defaultsNotSavedPrefix{ "Could not save the defaults to " };
inline const juce::String savedToDesktopPrefix{ "Saved to the desktop: " };
inline const juce::String autoSavedToDesktopPrefix{ "Auto-saved to the desktop: " };
// Leaves a bracket open, which whoever joins the pieces has to close after the reason.
inline const juce::String couldNotBeWrittenInfix{ " could not be written (" };
inline const juce::String couldNotSavePrefix{ "Could not save " };
inline const juce::String couldNotExportPrefix{ "Could not write drag audio to " };
inline const juce::String orToTheDesktop{ " or to the desktop" };
inline const juce::String unsavedKeptSuffix{ " - the audio is kept for QUICK SAVE" };
inline const juce::String stateUnreadable{ "The project's Tapewell settings could not be read - using the defaults" };
inline const juce::String recoveredInfix{ "-recovered" }; // before the file's ending
inline const juce::String unsavedDroppedSuffix{ " - the oldest unsaved audio was dropped" };
} // namespace tapewell::status
