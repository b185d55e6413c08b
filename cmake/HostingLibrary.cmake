# JUCE with its plug-in hosting code (VST3 and LV2), compiled once for our own small hosts: the
# tests that load the built plug-in binaries and the host-side benchmark. The plug-in itself hosts
# nothing, so it links the plug-in's shared code instead.

add_library(nimbra_hosting STATIC "${CMAKE_SOURCE_DIR}/tests/host/support/HostingLibrary.cpp")
target_compile_definitions(nimbra_hosting PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_link_libraries(nimbra_hosting
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_utils
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

add_library(nimbra_hosting_core INTERFACE)
target_link_libraries(nimbra_hosting_core INTERFACE nimbra_hosting)
target_include_directories(nimbra_hosting_core INTERFACE
    $<TARGET_PROPERTY:nimbra_hosting,INCLUDE_DIRECTORIES>
    "${CMAKE_SOURCE_DIR}/tests/host/support")
target_compile_definitions(nimbra_hosting_core INTERFACE
    $<TARGET_PROPERTY:nimbra_hosting,COMPILE_DEFINITIONS>
    NIMBRA_VST3_PATH="$<GENEX_EVAL:$<TARGET_PROPERTY:NimbraVeskMini_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    NIMBRA_LV2_DIR="$<GENEX_EVAL:$<TARGET_PROPERTY:NimbraVeskMini_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
    NIMBRA_LV2_URI="${NIMBRA_LV2_URI}")
