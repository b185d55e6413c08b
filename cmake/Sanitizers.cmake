# Instrumented builds: NIMBRA_SANITIZE (AddressSanitizer and UndefinedBehaviorSanitizer, for the
# unit tests) and NIMBRA_FUZZ (libFuzzer's coverage, for tests/fuzz). Both may be on in one build
# directory; scripts/test-sanitizers.sh builds and runs them that way.

if(NIMBRA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address)
endif()

if(NIMBRA_SANITIZE)
    # Any report stops the program, so that a test run under the sanitizers fails on it; line
    # tables make the reports point at source lines.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=address,undefined)
endif()

if(NIMBRA_SANITIZE OR NIMBRA_FUZZ)
    # Instrumented, JUCE's windowing, drawing, device and file-format modules take most of the
    # compile time, yet the instrumented tests barely run them: build those unoptimised. The
    # modules on the audio and state paths keep the build type's optimisation.
    foreach(module juce_gui_basics juce_graphics juce_gui_extra juce_audio_devices juce_audio_formats
                   juce_audio_utils)
        set_property(SOURCE "${JUCE_MODULES_DIR}/${module}/${module}.cpp"
            APPEND PROPERTY COMPILE_OPTIONS -O0)
    endforeach()
endif()
