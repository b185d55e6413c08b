# JUCE, the package Debian installs, compiled from a copy of its module tree with our mends of the
# framework's own code applied: patches/juce/*.patch, in name order, each saying why and for which
# JUCE version it was written. Use this in place of find_package(JUCE).
#
# The copy lives in the build folder (juce/modules). It is made again whenever a patch is added,
# changed or removed, or the package's sources change, so what compiles is always the package plus
# the patches now in the tree. The modules are then added from the copy by the package's own
# JUCEConfig.cmake, read with only its modules folder changed to the copy.

set(NIMBRA_JUCE_VERSION 7.0.5)

find_path(NIMBRA_JUCE_CONFIG_DIR JUCEConfig.cmake
    PATH_SUFFIXES
        "lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-${NIMBRA_JUCE_VERSION}"
        "lib/cmake/JUCE-${NIMBRA_JUCE_VERSION}"
    DOC "Folder of the JUCE package's CMake files (JUCEConfig.cmake)")
if(NOT NIMBRA_JUCE_CONFIG_DIR)
    message(FATAL_ERROR "JUCE ${NIMBRA_JUCE_VERSION} not found (Debian: juce-modules-source)")
endif()

set(PACKAGE_FIND_VERSION ${NIMBRA_JUCE_VERSION})
include("${NIMBRA_JUCE_CONFIG_DIR}/JUCEConfigVersion.cmake")
if(NOT PACKAGE_VERSION_COMPATIBLE)
    message(FATAL_ERROR "JUCE ${PACKAGE_VERSION} in ${NIMBRA_JUCE_CONFIG_DIR}: "
        "the patches are written for ${NIMBRA_JUCE_VERSION}")
endif()
set(JUCE_VERSION ${PACKAGE_VERSION})

file(READ "${NIMBRA_JUCE_CONFIG_DIR}/JUCEConfig.cmake" nimbra_juce_config)
if(NOT nimbra_juce_config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "${NIMBRA_JUCE_CONFIG_DIR}/JUCEConfig.cmake names no JUCE_MODULES_DIR")
endif()
set(NIMBRA_JUCE_PACKAGE_MODULES "${CMAKE_MATCH_1}")

find_program(NIMBRA_PATCH patch)
if(NOT NIMBRA_PATCH)
    message(FATAL_ERROR "The JUCE patches need the patch tool (Debian: patch)")
endif()

file(GLOB NIMBRA_JUCE_PATCHES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/patches/juce/*.patch")
list(SORT NIMBRA_JUCE_PATCHES)
# Editing a patch reconfigures, and so makes the copy again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NIMBRA_JUCE_PATCHES})

set(nimbra_juce_copy_root "${CMAKE_BINARY_DIR}/juce")
set(nimbra_juce_modules "${nimbra_juce_copy_root}/modules")
set(nimbra_juce_stamp_file "${nimbra_juce_copy_root}/stamp")
set(nimbra_juce_patched_list "${nimbra_juce_copy_root}/patched-files")

# What the copy is made from: the package (its version and the date of its sources) and every
# patch's name and content.
file(TIMESTAMP "${NIMBRA_JUCE_PACKAGE_MODULES}/juce_core/juce_core.h" nimbra_juce_sources_date UTC)
set(nimbra_juce_stamp "${NIMBRA_JUCE_PACKAGE_MODULES} ${PACKAGE_VERSION} ${nimbra_juce_sources_date}\n")
foreach(patch_file IN LISTS NIMBRA_JUCE_PATCHES)
    file(SHA256 "${patch_file}" patch_hash)
    get_filename_component(patch_name "${patch_file}" NAME)
    string(APPEND nimbra_juce_stamp "${patch_name} ${patch_hash}\n")
endforeach()

set(nimbra_juce_old_stamp "")
if(EXISTS "${nimbra_juce_stamp_file}" AND IS_DIRECTORY "${nimbra_juce_modules}")
    file(READ "${nimbra_juce_stamp_file}" nimbra_juce_old_stamp)
endif()

if(NOT nimbra_juce_old_stamp STREQUAL nimbra_juce_stamp)
    message(STATUS "JUCE: copying ${NIMBRA_JUCE_PACKAGE_MODULES} and applying patches/juce")
    set(staging "${nimbra_juce_copy_root}/staging")
    file(REMOVE_RECURSE "${staging}")
    # The copy keeps the package's file dates, so files no patch touches never look changed.
    file(COPY "${NIMBRA_JUCE_PACKAGE_MODULES}/" DESTINATION "${staging}")

    set(patched_files "")
    foreach(patch_file IN LISTS NIMBRA_JUCE_PATCHES)
        execute_process(
            COMMAND "${NIMBRA_PATCH}" -p1 --batch --forward --no-backup-if-mismatch
                    -d "${staging}" -i "${patch_file}"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        if(NOT patch_result EQUAL 0)
            message(FATAL_ERROR "JUCE: ${patch_file} does not apply:\n${patch_output}")
        endif()
        string(REGEX MATCHALL "patching file [^\n]+" patch_lines "${patch_output}")
        foreach(line IN LISTS patch_lines)
            string(REPLACE "patching file " "" patched "${line}")
            list(APPEND patched_files "${patched}")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES patched_files)

    # A file a patch touched before but no longer does is back to the package's content with the
    # package's old date, which a build would take for unchanged: give it, and every file patched
    # now, the date of this copy.
    set(previously_patched "")
    if(EXISTS "${nimbra_juce_patched_list}")
        file(STRINGS "${nimbra_juce_patched_list}" previously_patched)
    endif()
    foreach(relative IN LISTS patched_files previously_patched)
        if(EXISTS "${staging}/${relative}")
            file(TOUCH_NOCREATE "${staging}/${relative}")
        endif()
    endforeach()

    file(REMOVE_RECURSE "${nimbra_juce_modules}")
    file(RENAME "${staging}" "${nimbra_juce_modules}")
    list(JOIN patched_files "\n" patched_text)
    file(WRITE "${nimbra_juce_patched_list}" "${patched_text}\n")
    file(WRITE "${nimbra_juce_stamp_file}" "${nimbra_juce_stamp}")
endif()

# The package's JUCEConfig.cmake, with its modules folder changed to the copy; its other files
# (JUCEModuleSupport, JUCEUtils, the imported helper programs) are read from the package.
string(REPLACE "${NIMBRA_JUCE_PACKAGE_MODULES}" "${nimbra_juce_modules}" nimbra_juce_config
    "${nimbra_juce_config}")
string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${NIMBRA_JUCE_CONFIG_DIR}" nimbra_juce_config
    "${nimbra_juce_config}")
set(nimbra_juce_config_file "${nimbra_juce_copy_root}/JUCEConfig.cmake")
set(nimbra_juce_old_config "")
if(EXISTS "${nimbra_juce_config_file}")
    file(READ "${nimbra_juce_config_file}" nimbra_juce_old_config)
endif()
if(NOT nimbra_juce_old_config STREQUAL nimbra_juce_config)
    file(WRITE "${nimbra_juce_config_file}" "${nimbra_juce_config}")
endif()
include("${nimbra_juce_config_file}")

if(NOT TARGET juce::juce_audio_plugin_client
   OR NOT JUCE_MODULES_DIR STREQUAL nimbra_juce_modules)
    message(FATAL_ERROR "JUCE: the modules were not added from ${nimbra_juce_modules}")
endif()
