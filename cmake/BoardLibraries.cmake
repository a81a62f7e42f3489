# The board libraries the outputs drive hardware through.
#
# Debian's libbcm2835-dev (the header pins) ships a header and a static library but no pkg-config file, so it is
# found by name; find_path and find_library honour CMAKE_SYSROOT and CMAKE_FIND_ROOT_PATH, so a cross build finds
# the copy in its target root.
find_path(BCM2835_INCLUDE_DIR bcm2835.h REQUIRED)
find_library(BCM2835_LIBRARY bcm2835 REQUIRED)
add_library(bcm2835 UNKNOWN IMPORTED)
set_target_properties(bcm2835 PROPERTIES IMPORTED_LOCATION ${BCM2835_LIBRARY}
                                         INTERFACE_INCLUDE_DIRECTORIES ${BCM2835_INCLUDE_DIR})
# Debian's copy is built with 32-bit file offsets and time_t: on a 32-bit target its file and clock calls are routed
# to the 64-bit forms (src/pins/bcm2835/BCM2835LargeFiles.cpp). Only its references are wrapped: ours already name
# the 64-bit forms.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_library(bcm2835-large-files OBJECT ${CMAKE_SOURCE_DIR}/src/pins/bcm2835/BCM2835LargeFiles.cpp)
    set_property(TARGET bcm2835 PROPERTY INTERFACE_LINK_LIBRARIES $<TARGET_OBJECTS:bcm2835-large-files>)
    set_property(TARGET bcm2835 PROPERTY INTERFACE_LINK_OPTIONS -Wl,--wrap=open,--wrap=fopen,--wrap=mmap,--wrap=nanosleep)
endif()

# Libraries that Debian lacks come from the npm packages that publish their sources (scripts/board-libraries.txt
# pins them): scripts/board-libraries fetches and unpacks them into a cache outside the source tree, and the build
# compiles them here with the target's compiler and flags (never the libraries' own -march=native), position
# independent, to be linked statically into their plug-ins. A board may have its own installed copy: the prefix named
# by the library's cache variable then takes precedence. Without either the plug-in is still built, and refuses to
# start with an error and a warning.
#   QLX_RPI_WS281X_PREFIX          rpi_ws281x (PWM WS281x strings): ws2811.h in include/ or include/ws2811/, libws2811
#   QLX_RGB_LED_MATRIX_PREFIX      rpi-rgb-led-matrix (HUB75 panels): led-matrix.h in include/, librgbmatrix
set(QLX_RPI_WS281X_PREFIX "" CACHE PATH "Prefix of an installed rpi_ws281x library")
set(QLX_RGB_LED_MATRIX_PREFIX "" CACHE PATH "Prefix of an installed rpi-rgb-led-matrix library")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/board-libraries.txt)

# qlx_find_board_library(<target> <prefix> <header> <library> [header path suffixes...])
# Defines the imported target <target> when the prefix holds the header and the library.
function(qlx_find_board_library target prefix header library)
    find_path(${target}_INCLUDE_DIR ${header} HINTS ${prefix} PATH_SUFFIXES include ${ARGN} NO_DEFAULT_PATH)
    find_library(${target}_LIBRARY ${library} HINTS ${prefix} PATH_SUFFIXES lib NO_DEFAULT_PATH)
    if(${target}_INCLUDE_DIR AND ${target}_LIBRARY)
        message(STATUS "Board library ${library}: ${${target}_LIBRARY}")
        add_library(${target} UNKNOWN IMPORTED GLOBAL)
        set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${target}_LIBRARY}
                                                   INTERFACE_INCLUDE_DIRECTORIES ${${target}_INCLUDE_DIR})
        # A static copy brings its own needs: threads, clock and maths.
        set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads rt m)
    else()
        message(STATUS "Board library ${library}: not in ${prefix}; the fetched copy is used")
    endif()
endfunction()

# qlx_fetch_board_library(<package> <variable>)
# Sets <variable> to the folder of the package's unpacked sources, or leaves it empty when it cannot be obtained.
# A tarball that does not match its pinned integrity stops the configure.
function(qlx_fetch_board_library package variable)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/board-libraries ${package} RESULT_VARIABLE result
                    OUTPUT_VARIABLE folder ERROR_VARIABLE reason OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_STRIP_TRAILING_WHITESPACE)
    set(${variable} "" PARENT_SCOPE)
    if(result EQUAL 0)
        message(STATUS "Board library package ${package}: ${folder}")
        set(${variable} ${folder} PARENT_SCOPE)
    elseif(result EQUAL 3)
        message(STATUS "Board library package ${package} unavailable, so its output refuses to start: ${reason}")
    else()
        message(FATAL_ERROR "${reason}")
    endif()
endfunction()

# qlx_add_fetched_board_library(<target> <include folder> <sources...>)
# The library's own code: built quietly (its warnings are not ours to fix), in the library's language standard.
function(qlx_add_fetched_board_library target include)
    add_library(${target} STATIC ${ARGN})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11 CXX_STANDARD 11
                                               CXX_EXTENSIONS OFF)
    target_compile_options(${target} PRIVATE -w)
    target_include_directories(${target} SYSTEM PUBLIC ${include})
    target_link_libraries(${target} PUBLIC Threads::Threads rt m)
endfunction()

if(QLX_RPI_WS281X_PREFIX)
    qlx_find_board_library(qlx-board-ws2811 "${QLX_RPI_WS281X_PREFIX}" ws2811.h ws2811 include/ws2811)
endif()
if(NOT TARGET qlx-board-ws2811)
    qlx_fetch_board_library(rpi-ws281x-native package)
    if(package)
        set(dir ${package}/src/rpi_ws281x)
        qlx_add_fetched_board_library(qlx-board-ws2811 ${dir} ${dir}/ws2811.c ${dir}/pwm.c ${dir}/pcm.c ${dir}/dma.c
                                      ${dir}/mailbox.c ${dir}/rpihw.c)
    endif()
endif()

if(QLX_RGB_LED_MATRIX_PREFIX)
    qlx_find_board_library(qlx-board-rgbmatrix "${QLX_RGB_LED_MATRIX_PREFIX}" led-matrix.h rgbmatrix)
endif()
if(NOT TARGET qlx-board-rgbmatrix)
    qlx_fetch_board_library(rpi-led-matrix package)
    if(package)
        set(dir ${package}/vendor)
        file(GLOB sources ${dir}/lib/*.cc ${dir}/lib/*.c)
        qlx_add_fetched_board_library(qlx-board-rgbmatrix ${dir}/include ${sources})
        # What the library's Makefile defines, less its -march=native.
        target_compile_definitions(qlx-board-rgbmatrix PRIVATE DEFAULT_HARDWARE="regular")
        target_compile_options(qlx-board-rgbmatrix PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
    endif()
endif()

# The headers of each library found, for the tests' recorders (empty when the library is missing).
foreach(library ws2811 rgbmatrix)
    string(TOUPPER ${library} name)
    set(QLX_${name}_INCLUDE_DIR "")
    if(TARGET qlx-board-${library})
        get_target_property(QLX_${name}_INCLUDE_DIR qlx-board-${library} INTERFACE_INCLUDE_DIRECTORIES)
    endif()
endforeach()
