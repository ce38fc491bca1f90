# One switch per sanitizer; applied to everything, JUCE included, so that a
# sanitized host can load a sanitized plug-in.
if(TAPEWELL_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(TAPEWELL_SANITIZED=1)
endif()

if(TAPEWELL_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(TAPEWELL_SANITIZED=1)
endif()

# Fuzzing: coverage for libFuzzer everywhere, with ASan and UBSan.
if(TAPEWELL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TAPEWELL_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(TAPEWELL_SANITIZED=1)
endif()
