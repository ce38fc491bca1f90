# The engine: capture memory and the gate, the files, the journal, the saves,
# the settings' rules and the platform layer. No GUI and no AudioProcessor: the
# plug-in, the recorder, the tools, the tests and the benchmarks link it.
#
# It compiles JUCE's non-GUI modules once for everything that links it. A target
# that links the core and also JUCE's GUI modules (which name these as their
# dependencies) sets TAPEWELL_USES_CORE, and JUCE's sources of these modules are
# then left out of it.
set(TAPEWELL_CORE_JUCE_MODULES juce_core juce_audio_basics juce_audio_formats)
foreach(module ${TAPEWELL_CORE_JUCE_MODULES})
    get_target_property(module_sources ${module} INTERFACE_SOURCES)
    list(TRANSFORM module_sources REPLACE "^(.+)$" "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:TAPEWELL_USES_CORE>>>:\\1>")
    set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${module_sources}")
endforeach()

set(TAPEWELL_CORE_SOURCES
    src/capture/CaptureBlockPool.cpp
    src/capture/CaptureStore.cpp
    src/capture/CapturedAudio.cpp
    src/capture/CaptureGate.cpp
    src/files/BroadcastWaveInfo.cpp
    src/files/CaptureFileWriter.cpp
    src/files/CaptureFileProbe.cpp
    src/files/FileFormat.cpp
    src/files/FolderWalk.cpp
    src/files/ForeignFile.cpp
    src/files/SampleConversion.cpp
    src/files/Trash.cpp
    src/journal/CaptureJournal.cpp
    src/journal/JournalFormat.cpp
    src/journal/JournalRecovery.cpp
    src/journal/RecoveredCaptureWriter.cpp
    src/saving/DragExport.cpp
    src/saving/SavePipeline.cpp
    src/saving/TakeExport.cpp
    src/saving/TakeIndex.cpp
    src/state/SafeText.cpp
    src/state/SessionSettings.cpp
    src/state/SharedDefaults.cpp
    src/state/StateChunk.cpp
    src/status/NoticeQueue.cpp
    src/status/StatusBoard.cpp
    src/platform/posix/PosixFiles.cpp
    src/platform/posix/PosixMemory.cpp
    src/platform/posix/PosixThreads.cpp)

add_library(tapewell_core STATIC ${TAPEWELL_CORE_SOURCES})
tapewell_strict_sources(${TAPEWELL_CORE_SOURCES})
# Linked into the plug-in's modules: nothing of it is exported from them.
set_target_properties(tapewell_core PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

target_include_directories(tapewell_core PUBLIC ${CMAKE_SOURCE_DIR}/src)

# JUCE's configuration: every JUCE module in a binary that links the core is
# compiled with the same.
target_compile_definitions(tapewell_core
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=1
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1)

target_link_libraries(tapewell_core
    PRIVATE
        juce::juce_audio_formats
    PUBLIC
        # Debian's JUCE ships without its copy of libFLAC: its FLAC format uses the system's.
        PkgConfig::FLAC
        juce::juce_recommended_config_flags)

# The modules' headers and definitions, without their sources.
target_include_directories(tapewell_core INTERFACE $<TARGET_PROPERTY:tapewell_core,INCLUDE_DIRECTORIES>)
target_compile_definitions(tapewell_core INTERFACE $<TARGET_PROPERTY:tapewell_core,COMPILE_DEFINITIONS>)

# A target that links the core and JUCE's GUI modules besides.
function(tapewell_link_core target visibility)
    set_target_properties(${target} PROPERTIES TAPEWELL_USES_CORE ON)
    target_link_libraries(${target} ${visibility} tapewell_core)
endfunction()
