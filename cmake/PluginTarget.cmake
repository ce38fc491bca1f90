# The plug-in. juce_add_plugin makes `Tapewell` the shared-code static library:
# the processor, the window and the recorder's parts, on the core. The VST3, LV2
# and standalone wrappers, the plug-in's tests and the window tool link it.
set(TAPEWELL_LV2_URI "https://tapewell.audio/plugins/tapewell")
set(TAPEWELL_LV2_MONO_URI "https://tapewell.audio/plugins/tapewell-mono")

juce_add_plugin(Tapewell
    PRODUCT_NAME "Tapewell"
    COMPANY_NAME "Tapewell Audio"
    PLUGIN_MANUFACTURER_CODE QvMk
    PLUGIN_CODE TpWl
    VERSION 1.0.0
    FORMATS VST3 LV2 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx
    COPY_PLUGIN_AFTER_BUILD ${TAPEWELL_INSTALL_TO_HOME}
    VST3_COPY_DIR "$ENV{HOME}/.vst3"
    LV2URI "${TAPEWELL_LV2_URI}"
    LV2_COPY_DIR "$ENV{HOME}/.lv2")

include(cmake/PoppinsFont.cmake)
juce_add_binary_data(TapewellBinaryData
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES "${POPPINS_BOLD}" "${POPPINS_REGULAR}" "${CMAKE_SOURCE_DIR}/resources/tapewell-logo.svg")
set_target_properties(TapewellBinaryData PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The font's licence goes inside each bundle, before the bundle is copied anywhere,
# and beside the standalone program.
add_custom_command(TARGET Tapewell_VST3 PRE_LINK
    COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:Tapewell_VST3>/../Resources"
    COMMAND ${CMAKE_COMMAND} -E copy "${POPPINS_LICENSE}" "$<TARGET_FILE_DIR:Tapewell_VST3>/../Resources/Poppins-OFL.txt")
add_custom_command(TARGET Tapewell_LV2 PRE_LINK
    COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:Tapewell_LV2>"
    COMMAND ${CMAKE_COMMAND} -E copy "${POPPINS_LICENSE}" "$<TARGET_FILE_DIR:Tapewell_LV2>/Poppins-OFL.txt")
add_custom_command(TARGET Tapewell_Standalone POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy "${POPPINS_LICENSE}" "$<TARGET_FILE_DIR:Tapewell_Standalone>/Poppins-OFL.txt")

# The standalone recorder is an application of our own around the processor:
# its input is live and its output muted unless the user asks to hear it.
target_sources(Tapewell_Standalone PRIVATE src/standalone/TapewellRecorderApp.cpp)
tapewell_strict_sources(src/standalone/TapewellRecorderApp.cpp)
target_compile_definitions(Tapewell_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

# Installed for the user alone, as the bundles are: the program in ~/.local/bin,
# with a menu entry, an icon and the font's licence.
if(TAPEWELL_INSTALL_TO_HOME)
    set(TAPEWELL_STANDALONE_PATH "$ENV{HOME}/.local/bin/Tapewell")
    configure_file(resources/tapewell.desktop.in "${CMAKE_CURRENT_BINARY_DIR}/tapewell.desktop" @ONLY)
    add_custom_command(TARGET Tapewell_Standalone POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "$ENV{HOME}/.local/bin" "$ENV{HOME}/.local/share/applications"
                "$ENV{HOME}/.local/share/icons/hicolor/scalable/apps" "$ENV{HOME}/.local/share/Tapewell"
        COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:Tapewell_Standalone>" "${TAPEWELL_STANDALONE_PATH}"
        COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_BINARY_DIR}/tapewell.desktop"
                "$ENV{HOME}/.local/share/applications/tapewell.desktop"
        COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/resources/tapewell-logo.svg"
                "$ENV{HOME}/.local/share/icons/hicolor/scalable/apps/tapewell.svg"
        COMMAND ${CMAKE_COMMAND} -E copy "${POPPINS_LICENSE}" "$ENV{HOME}/.local/share/Tapewell/Poppins-OFL.txt")
endif()

set(TAPEWELL_SOURCES
    src/plugin/PluginProcessor.cpp
    src/editor/PluginEditor.cpp
    src/editor/EditorRefresh.cpp
    src/editor/EditorActions.cpp
    src/editor/look/PoppinsFonts.cpp
    src/editor/look/TapewellLookAndFeel.cpp
    src/editor/widgets/OpenFolderLabel.cpp
    src/editor/widgets/LevelMeterComponent.cpp
    src/editor/widgets/BufferProgressBar.cpp
    src/editor/widgets/BufferLengthButton.cpp
    src/editor/widgets/BufferLengthBox.cpp
    src/editor/widgets/SettingsButton.cpp
    src/editor/widgets/SettingsBackdrop.cpp
    src/editor/widgets/DragAudioButton.cpp
    src/editor/widgets/FocusRing.cpp
    src/editor/takes/TakesView.cpp
    src/editor/takes/TakeWaveform.cpp
    src/editor/x11/X11FileTransfer.cpp
    src/editor/x11/X11KeyboardFocus.cpp
    src/standalone/RecorderCallback.cpp
    src/standalone/TakePlayer.cpp
    src/standalone/WindowTitle.cpp
    src/standalone/RecorderSettings.cpp)

target_sources(Tapewell PRIVATE ${TAPEWELL_SOURCES})
tapewell_strict_sources(${TAPEWELL_SOURCES})

target_compile_definitions(Tapewell
    PUBLIC
        JUCE_VST3_CAN_REPLACE_VST2=0
        # Debian's JUCE sets the LV2 URI to the product name unless it is defined
        # here, and hosts cannot load a plug-in by that.
        JucePlugin_LV2URI="${TAPEWELL_LV2_URI}"
        # The standalone recorder reaches audio interfaces through ALSA or a JACK server.
        JUCE_ALSA=1
        JUCE_JACK=1)

tapewell_link_core(Tapewell PUBLIC)
target_link_libraries(Tapewell
    PRIVATE
        juce::juce_audio_utils
        juce::juce_gui_extra
        X11::X11
    PUBLIC
        TapewellBinaryData
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags)

# Everything that links the shared code compiles against the same JUCE
# configuration as the plug-in.
function(tapewell_link_shared_code target)
    target_link_libraries(${target} PRIVATE Tapewell)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Tapewell,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Tapewell,COMPILE_DEFINITIONS>)
endfunction()

# JUCE's GIF reader, which decodes JUCE's own drag cursor, reads two bytes before
# its buffer array on its first block; UBSan's bounds check stops on it. The rest
# of UBSan and all of ASan stay on for that file.
if(TAPEWELL_ASAN)
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp"
        PROPERTIES COMPILE_OPTIONS "-fno-sanitize=bounds")
endif()

# Hosts find our own LV2 entry point, which hands JUCE's the block-length options
# in the form it reads and refuses state text its decoder would die on; JUCE's is
# compiled under another name.
target_sources(Tapewell_LV2 PRIVATE src/lv2/TapewellLv2Entry.cpp)
tapewell_strict_sources(src/lv2/TapewellLv2Entry.cpp)
target_compile_definitions(Tapewell_LV2 PRIVATE lv2_descriptor=juce_lv2_descriptor
    TAPEWELL_LV2_MONO_URI="${TAPEWELL_LV2_MONO_URI}")

# The mono plug-in lives in the same bundle; JUCE's helper describes only the
# stereo one, so its description is added after the helper (and the copy) ran.
set(tapewell_lv2_bundles "$<TARGET_FILE_DIR:Tapewell_LV2>")
if(TAPEWELL_INSTALL_TO_HOME)
    list(APPEND tapewell_lv2_bundles "$ENV{HOME}/.lv2/Tapewell.lv2")
endif()
add_custom_command(TARGET Tapewell_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DBUNDLES=${tapewell_lv2_bundles}" "-DTEMPLATE=${CMAKE_SOURCE_DIR}/src/lv2/dsp-mono.ttl.in"
            "-DSTEREO_URI=${TAPEWELL_LV2_URI}" "-DMONO_URI=${TAPEWELL_LV2_MONO_URI}"
            -P "${CMAKE_SOURCE_DIR}/cmake/AddMonoLv2.cmake"
    VERBATIM)

# Every symbol is bound when the plug-in loads, not at its first call: the audio
# thread's first call of a C library function would otherwise run the dynamic
# linker on it.
foreach(wrapper Tapewell_VST3 Tapewell_LV2 Tapewell_Standalone)
    target_link_options(${wrapper} PRIVATE -Wl,-z,now)
endforeach()
