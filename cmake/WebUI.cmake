# The page archive: scripts/build-webui.sh builds the page and zips it; the zip is compiled
# into the plug-in as WebUIBinaryData::webui_zip. Without the script (or with
# NIMBRA_EMBED_WEBUI off) no archive is embedded and the editor serves its not-built page.

option(NIMBRA_EMBED_WEBUI "Build the page and embed its archive" ON)

set(NIMBRA_WEBUI_SCRIPT "${CMAKE_SOURCE_DIR}/scripts/build-webui.sh")
if(NIMBRA_EMBED_WEBUI AND EXISTS "${NIMBRA_WEBUI_SCRIPT}")
    set(NIMBRA_WEBUI_DIR "${CMAKE_BINARY_DIR}/webui")
    set(NIMBRA_WEBUI_ZIP "${NIMBRA_WEBUI_DIR}/webui.zip")
    file(GLOB_RECURSE NIMBRA_WEBUI_INPUTS CONFIGURE_DEPENDS
        "${CMAKE_SOURCE_DIR}/plugins/nimbra-vesk-mini/webui/src/*"
        "${CMAKE_SOURCE_DIR}/plugins/nimbra-vesk-mini/webui/public/*"
        "${CMAKE_SOURCE_DIR}/plugins/nimbra-vesk-mini/webui/index.html"
        "${CMAKE_SOURCE_DIR}/plugins/nimbra-vesk-mini/webui/package-lock.json"
        "${CMAKE_SOURCE_DIR}/plugins/nimbra-vesk-mini/webui/tools/*"
        "${CMAKE_SOURCE_DIR}/plugins/nimbra-vesk-mini/webui/vite.config.*")
    # JUCE's binary-data step wants the archive to exist when the project is configured; later
    # changes to the page rebuild it at build time.
    if(NOT EXISTS "${NIMBRA_WEBUI_ZIP}")
        message(STATUS "Building the page archive")
        execute_process(COMMAND bash "${NIMBRA_WEBUI_SCRIPT}" "${NIMBRA_WEBUI_DIR}"
            RESULT_VARIABLE webui_result)
        if(NOT webui_result EQUAL 0)
            message(FATAL_ERROR "scripts/build-webui.sh failed (${webui_result})")
        endif()
    endif()
    # JUCE's binary-data step re-runs only when its input list changes, so a rebuilt archive
    # touches that list as well.
    set(NIMBRA_WEBUI_INPUT_LIST
        "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_WebUIBinaryData/JuceLibraryCode/input_file_list")
    add_custom_command(OUTPUT "${NIMBRA_WEBUI_ZIP}"
        BYPRODUCTS "${NIMBRA_WEBUI_INPUT_LIST}"
        COMMAND bash "${NIMBRA_WEBUI_SCRIPT}" "${NIMBRA_WEBUI_DIR}"
        COMMAND "${CMAKE_COMMAND}" -E touch "${NIMBRA_WEBUI_INPUT_LIST}"
        DEPENDS "${NIMBRA_WEBUI_SCRIPT}" ${NIMBRA_WEBUI_INPUTS}
        COMMENT "Building the page archive"
        VERBATIM)
    add_custom_target(webui_archive DEPENDS "${NIMBRA_WEBUI_ZIP}")
    juce_add_binary_data(WebUIBinaryData
        NAMESPACE WebUIBinaryData
        HEADER_NAME WebUIBinaryData.h
        SOURCES "${NIMBRA_WEBUI_ZIP}")
    add_dependencies(WebUIBinaryData webui_archive)
    set_target_properties(WebUIBinaryData PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(NimbraVeskMini PRIVATE WebUIBinaryData)
    target_compile_definitions(NimbraVeskMini PUBLIC NIMBRA_HAS_WEBUI_ARCHIVE=1)
else()
    target_compile_definitions(NimbraVeskMini PUBLIC NIMBRA_HAS_WEBUI_ARCHIVE=0)
endif()
