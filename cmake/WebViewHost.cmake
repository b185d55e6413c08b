# The editor's web-view process, nimbra-webview-host: GTK 3 and WebKitGTK 4.1 run there and
# never in the plug-in. The plug-in looks for it next to its own binary, so every format gets a
# copy: inside the VST3 bundle beside the .so, inside the LV2 bundle, next to the Standalone.

find_package(PkgConfig REQUIRED)
pkg_check_modules(NIMBRA_WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)

file(GLOB NIMBRA_WEBVIEW_HOST_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/webview/app/*.cpp")

add_executable(nimbra_webview_host
    ${NIMBRA_WEBVIEW_HOST_SOURCES}
    "${CMAKE_SOURCE_DIR}/source/webview/linux/ChannelFrames.cpp"
    "${CMAKE_SOURCE_DIR}/source/webview/linux/SoftwareRenderer.cpp")
set_target_properties(nimbra_webview_host PROPERTIES
    OUTPUT_NAME nimbra-webview-host
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/webview-host")
target_include_directories(nimbra_webview_host PRIVATE "${CMAKE_SOURCE_DIR}/source")
target_link_libraries(nimbra_webview_host PRIVATE PkgConfig::NIMBRA_WEBKITGTK nimbra_warnings)

# Copied when either side is rebuilt: after the helper changes, and after a format's binary is
# made (its folder may be new).
# Copied whenever either side is rebuilt: after the helper changes, and after a format's binary
# is made (its folder may be new). The folders come from the output-directory properties, which
# name no target's file, so the helper does not depend on the formats it is copied into.
foreach(format_target NimbraVeskMini_VST3 NimbraVeskMini_LV2 NimbraVeskMini_Standalone)
    if(NOT TARGET ${format_target})
        continue()
    endif()
    get_target_property(format_type ${format_target} TYPE)
    if(format_type STREQUAL "EXECUTABLE")
        get_target_property(format_dir ${format_target} RUNTIME_OUTPUT_DIRECTORY)
    else()
        get_target_property(format_dir ${format_target} LIBRARY_OUTPUT_DIRECTORY)
    endif()
    set(format_dir "$<GENEX_EVAL:${format_dir}>")

    add_dependencies(${format_target} nimbra_webview_host)
    add_custom_command(TARGET ${format_target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different
            "$<TARGET_FILE:nimbra_webview_host>" "${format_dir}/"
        VERBATIM)
    add_custom_command(TARGET nimbra_webview_host POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${format_dir}"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different
            "$<TARGET_FILE:nimbra_webview_host>" "${format_dir}/"
        VERBATIM)
endforeach()

# The unit tests start the helper from where it is built.
add_dependencies(nimbra_core nimbra_webview_host)
target_compile_definitions(nimbra_core INTERFACE
    NIMBRA_WEBVIEW_HOST_PATH="$<TARGET_FILE:nimbra_webview_host>")
