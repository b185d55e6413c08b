# Settings of the build that the sources read as compile definitions.

set(NIMBRA_MAKER_HOME_PAGE "https://mireltarn.example/" CACHE STRING
    "Maker's home page: the About link and the first accepted link prefix")
set(NIMBRA_MAKER_HOME_PAGE_WWW "https://www.mireltarn.example/" CACHE STRING
    "Second accepted link prefix")
set(NIMBRA_PRODUCT_IDENTIFIER "com.mireltarn.nimbraveskmini" CACHE STRING
    "Reverse-DNS product identifier (web-view data folder)")
set(NIMBRA_LV2_URI "${NIMBRA_MAKER_HOME_PAGE}plugins/nimbra-vesk-mini" CACHE STRING "LV2 URI")
set(NIMBRA_DEV_SERVER_ORIGIN "http://localhost:5173" CACHE STRING
    "Development-server origin the resource provider allows")

option(NIMBRA_SANITIZE "Build with address and undefined-behaviour sanitizers" OFF)
option(NIMBRA_FUZZ "libFuzzer targets (clang only; see tests/fuzz)" OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
endif()

# Many build directories compile the same JUCE sources; ccache makes the repeats free. JUCE is
# compiled from a copy inside each build folder (cmake/PatchedJuce.cmake), so ccache is told to
# read paths inside the checkout relative to the build folder: the same sources then hit the cache
# from any build folder and any checkout.
find_program(NIMBRA_CCACHE ccache)
if(NIMBRA_CCACHE)
    set(nimbra_ccache_launcher "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "${NIMBRA_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${nimbra_ccache_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${nimbra_ccache_launcher})
endif()

# Stricter warnings for our own targets (JUCE's sources keep JUCE's own flags).
add_library(nimbra_warnings INTERFACE)
target_compile_options(nimbra_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
    -Woverloaded-virtual -Wreorder -Wsign-compare -Wunused)
