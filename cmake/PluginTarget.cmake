# The plug-in: one shared-code static library (JUCE and all our sources, compiled once) that the
# VST3, LV2 and Standalone wrappers, the unit tests and the benchmarks link.

juce_add_plugin(NimbraVeskMini
    PRODUCT_NAME "THE NIMBRA v1.5"
    VERSION 1.5.0
    COMPANY_NAME "Mirel Tarn"
    COMPANY_WEBSITE "${NIMBRA_MAKER_HOME_PAGE}"
    BUNDLE_ID "${NIMBRA_PRODUCT_IDENTIFIER}"
    PLUGIN_MANUFACTURER_CODE Mrtn
    PLUGIN_CODE Ndm5
    FORMATS VST3 LV2 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Distortion
    LV2URI "${NIMBRA_LV2_URI}"
    )

file(GLOB_RECURSE NIMBRA_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/*.cpp"
    "${CMAKE_SOURCE_DIR}/qv/*.cpp")
# Programs with a main() of their own (the web view's child process) live under source/**/app/.
list(FILTER NIMBRA_SOURCES EXCLUDE REGEX "/app/")

target_sources(NimbraVeskMini PRIVATE ${NIMBRA_SOURCES})
set_source_files_properties(${NIMBRA_SOURCES} PROPERTIES COMPILE_OPTIONS
    "-Wall;-Wextra;-Wshadow;-Wnon-virtual-dtor;-Woverloaded-virtual;-Wsign-compare")

target_include_directories(NimbraVeskMini PUBLIC
    "${CMAKE_SOURCE_DIR}"
    "${CMAKE_SOURCE_DIR}/source")

target_compile_definitions(NimbraVeskMini
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JucePlugin_LV2URI="${NIMBRA_LV2_URI}"
        NIMBRA_MAKER_HOME_PAGE="${NIMBRA_MAKER_HOME_PAGE}"
        NIMBRA_MAKER_HOME_PAGE_WWW="${NIMBRA_MAKER_HOME_PAGE_WWW}"
        NIMBRA_PRODUCT_IDENTIFIER="${NIMBRA_PRODUCT_IDENTIFIER}"
        NIMBRA_DEV_SERVER_ORIGIN="${NIMBRA_DEV_SERVER_ORIGIN}")

# expat reads saved states: only well-formed XML is taken (source/processor/StateXmlReader.h).
find_package(EXPAT 2.5 REQUIRED)

target_link_libraries(NimbraVeskMini
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_dsp
        juce::juce_gui_extra
        EXPAT::EXPAT
    PUBLIC
        juce::juce_recommended_config_flags)

# What the unit tests and benchmarks link: the shared code plus the include paths and
# definitions its sources were compiled with, so they see the same JUCE configuration.
add_library(nimbra_core INTERFACE)
target_link_libraries(nimbra_core INTERFACE NimbraVeskMini)
target_include_directories(nimbra_core INTERFACE
    $<TARGET_PROPERTY:NimbraVeskMini,INCLUDE_DIRECTORIES>)
target_compile_definitions(nimbra_core INTERFACE
    $<TARGET_PROPERTY:NimbraVeskMini,COMPILE_DEFINITIONS>)
