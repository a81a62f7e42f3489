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

# Libraries that Debian lacks are linked from an installed copy when one is found: in the prefix named by the
# library's cache variable, else in the usual prefixes. Without one the output's plug-in is still built, and refuses
# to start with an error and a warning.
#   QLX_RPI_WS281X_PREFIX          rpi_ws281x (PWM WS281x strings): ws2811.h in include/ or include/ws2811/, libws2811
#   QLX_RGB_LED_MATRIX_PREFIX      rpi-rgb-led-matrix (HUB75 panels): led-matrix.h in include/, librgbmatrix
set(QLX_RPI_WS281X_PREFIX "" CACHE PATH "Prefix of an installed rpi_ws281x library")
set(QLX_RGB_LED_MATRIX_PREFIX "" CACHE PATH "Prefix of an installed rpi-rgb-led-matrix library")

# qlx_find_board_library(<target> <prefix> <header> <library> [header path suffixes...])
# Defines the imported target <target> when the header and the library are both found.
function(qlx_find_board_library target prefix header library)
    set(hints)
    if(prefix)
        set(hints HINTS ${prefix})
    endif()
    find_path(${target}_INCLUDE_DIR ${header} ${hints} PATH_SUFFIXES include ${ARGN})
    find_library(${target}_LIBRARY ${library} ${hints} PATH_SUFFIXES lib)
    if(${target}_INCLUDE_DIR AND ${target}_LIBRARY)
        message(STATUS "Board library ${library}: ${${target}_LIBRARY}")
        add_library(${target} UNKNOWN IMPORTED GLOBAL)
        set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${target}_LIBRARY}
                                                   INTERFACE_INCLUDE_DIRECTORIES ${${target}_INCLUDE_DIR})
        # A static copy brings its own needs: threads, clock and maths.
        set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads rt m)
    else()
        message(STATUS "Board library ${library}: not found; its output refuses to start")
    endif()
endfunction()

qlx_find_board_library(qlx-board-ws2811 "${QLX_RPI_WS281X_PREFIX}" ws2811.h ws2811 include/ws2811)
qlx_find_board_library(qlx-board-rgbmatrix "${QLX_RGB_LED_MATRIX_PREFIX}" led-matrix.h rgbmatrix)
