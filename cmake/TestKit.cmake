# What the tests and the benchmarks share, each built once.

# Heap calls are counted by replacing malloc, which the sanitizers replace themselves.
if(NOT TAPEWELL_ASAN AND NOT TAPEWELL_TSAN AND NOT TAPEWELL_FUZZ)
    add_library(TapewellAllocationCounter STATIC tests/support/AllocationCounter.cpp)
    tapewell_strict_sources(tests/support/AllocationCounter.cpp)
    target_include_directories(TapewellAllocationCounter PUBLIC ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(TapewellAllocationCounter PUBLIC TAPEWELL_COUNTS_ALLOCATIONS=1)
endif()

if(TAPEWELL_BUILD_TESTS)
    find_package(GTest REQUIRED)
    # A temporary home, immutable files, audio to write and read back: no processor.
    add_library(TapewellTestSupport STATIC tests/support/CoreTestSupport.cpp)
    tapewell_strict_sources(tests/support/CoreTestSupport.cpp)
    target_include_directories(TapewellTestSupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(TapewellTestSupport PUBLIC tapewell_core GTest::gtest)
endif()
