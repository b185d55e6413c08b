# JUCE's LV2 build step runs a program named juce_lv2_helper on the built plug-in to write its
# Turtle, and defines that program only when no target of the name exists. Ours runs JUCE's own
# helper (compiled from the same source) with a home of its own, so building never writes into
# the user's home (tools/lv2/IsolatedTurtleDump.cpp). Include before juce_add_plugin.

get_target_property(nimbra_plugin_client_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
add_executable(nimbra_lv2_turtle_dump
    "${nimbra_plugin_client_path}/juce_audio_plugin_client/LV2/juce_LV2TurtleDumpProgram.cpp")
target_compile_features(nimbra_lv2_turtle_dump PRIVATE cxx_std_17)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
target_link_libraries(nimbra_lv2_turtle_dump PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)

add_executable(juce_lv2_helper "${CMAKE_SOURCE_DIR}/tools/lv2/IsolatedTurtleDump.cpp")
target_compile_features(juce_lv2_helper PRIVATE cxx_std_17)
target_compile_definitions(juce_lv2_helper PRIVATE
    NIMBRA_TURTLE_DUMP_PROGRAM="$<TARGET_FILE:nimbra_lv2_turtle_dump>")
target_link_libraries(juce_lv2_helper PRIVATE nimbra_warnings)
add_dependencies(juce_lv2_helper nimbra_lv2_turtle_dump)
