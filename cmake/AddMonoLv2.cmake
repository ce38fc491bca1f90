# Run after JUCE's helper has written a bundle's manifest: adds the mono plug-in
# (its description, and its entry in the manifest) to each bundle in BUNDLES.
# Usage: cmake -DBUNDLES="a.lv2;b.lv2" -DTEMPLATE=dsp-mono.ttl.in -DSTEREO_URI=... -DMONO_URI=... -P AddMonoLv2.cmake
set(TAPEWELL_LV2_URI "${STEREO_URI}")
set(TAPEWELL_LV2_MONO_URI "${MONO_URI}")
foreach(bundle IN LISTS BUNDLES)
    if(NOT EXISTS "${bundle}/manifest.ttl")
        continue()
    endif()
    configure_file("${TEMPLATE}" "${bundle}/dsp-mono.ttl" @ONLY)
    file(READ "${bundle}/manifest.ttl" manifest)
    string(FIND "${manifest}" "<${MONO_URI}>" found)
    if(found EQUAL -1)
        file(APPEND "${bundle}/manifest.ttl"
             "\n<${MONO_URI}>\n\ta lv2:Plugin ;\n\tlv2:binary <libTapewell.so> ;\n\trdfs:seeAlso <dsp-mono.ttl> .\n")
    endif()
endforeach()
