# Corrects the Turtle that JUCE's LV2 helper writes into the bundle (see tools/lv2): runs after the
# helper, as the last step of building the LV2 target.

add_library(nimbra_lv2_turtle STATIC "${CMAKE_SOURCE_DIR}/tools/lv2/PublishedTurtle.cpp")
target_include_directories(nimbra_lv2_turtle PUBLIC "${CMAKE_SOURCE_DIR}/tools")
target_compile_features(nimbra_lv2_turtle PUBLIC cxx_std_17)
target_link_libraries(nimbra_lv2_turtle PRIVATE nimbra_warnings)

add_executable(nimbra_lv2_turtle_fix "${CMAKE_SOURCE_DIR}/tools/lv2/FixLv2Bundle.cpp")
target_link_libraries(nimbra_lv2_turtle_fix PRIVATE nimbra_lv2_turtle nimbra_warnings)

add_dependencies(NimbraVeskMini_LV2 nimbra_lv2_turtle_fix)
# POST_BUILD commands run in the order they were added; JUCE added its helper's in juce_add_plugin.
add_custom_command(TARGET NimbraVeskMini_LV2 POST_BUILD
    COMMAND nimbra_lv2_turtle_fix "$<TARGET_FILE_DIR:NimbraVeskMini_LV2>"
    VERBATIM)
# A changed correction relinks the bundle, so its Turtle is written and corrected again.
set_property(TARGET NimbraVeskMini_LV2 APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:nimbra_lv2_turtle_fix>")
