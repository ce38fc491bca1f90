# Warnings are errors for the project's own sources only: JUCE's sources are
# compiled into the same targets and are not ours to fix.
set(TAPEWELL_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)

function(tapewell_strict_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${TAPEWELL_WARNING_FLAGS}")
endfunction()
