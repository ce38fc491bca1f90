# The VST3 host harness's engine: JUCE's VST3 hosting plus the streaming and
# reporting code, built once and linked by the harness tool and the host tests.
# It never links the plug-in's shared code: the plug-in it loads brings its own
# JUCE. It reads what the plug-in wrote with the core.
# Bare Xvfb's X errors, ignored: by the harness, the window tool and the window tests.
add_library(TapewellXErrors STATIC tools/host/XErrorHandler.cpp)
tapewell_strict_sources(tools/host/XErrorHandler.cpp)
target_include_directories(TapewellXErrors PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tools/host)
target_link_libraries(TapewellXErrors PRIVATE ${CMAKE_DL_LIBS})

add_library(TapewellHostKit STATIC
    tools/host/HostKit.cpp
    tools/host/PluginLog.cpp)
tapewell_strict_sources(tools/host/HostKit.cpp tools/host/PluginLog.cpp)
target_link_libraries(TapewellHostKit PUBLIC TapewellXErrors)

# Where this build puts the plug-in, so the harness finds it without an install.
target_compile_definitions(TapewellHostKit PRIVATE TAPEWELL_BUILT_SO_DIR="$<TARGET_FILE_DIR:Tapewell_VST3>")

target_include_directories(TapewellHostKit PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tools/host)

target_compile_definitions(TapewellHostKit
    PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1)

tapewell_link_core(TapewellHostKit PUBLIC)

target_link_libraries(TapewellHostKit
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_extra
    PUBLIC
        # Debian's JUCE uses the system image libraries; a plain static library
        # has to name them itself.
        png16
        jpeg)

target_include_directories(TapewellHostKit INTERFACE $<TARGET_PROPERTY:TapewellHostKit,INCLUDE_DIRECTORIES>)
target_compile_definitions(TapewellHostKit INTERFACE $<TARGET_PROPERTY:TapewellHostKit,COMPILE_DEFINITIONS>)

# A small LV2 host on the system's lilv, for the LV2 build's tests. Plain C++:
# no JUCE, so the plug-in meets a host that shares nothing with it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
add_library(TapewellLv2Host STATIC tools/lv2/Lv2Host.cpp)
tapewell_strict_sources(tools/lv2/Lv2Host.cpp)
target_include_directories(TapewellLv2Host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tools/lv2)
target_link_libraries(TapewellLv2Host PUBLIC PkgConfig::LILV ${CMAKE_DL_LIBS})
