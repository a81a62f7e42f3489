# The channel-output plug-ins, one line each, sources relative to src/:
#   qlx_add_output_plugin(<type> channeloutput/<Type>Output.cpp ...)

# The UDP output and its protocol encoders. They sit in a shared library of their own, beside qlxd: the unit tests
# drive them without loading a plug-in, and the UDP and GenericUDP plug-ins both link it, so that the generic
# output reaches the one UDPOutput::INSTANCE of the process.
set(QLX_UDP_SOURCES channeloutput/UDPOutput.cpp channeloutput/UDPOutputData.cpp channeloutput/UDPOutputMessages.cpp
    channeloutput/E131Output.cpp channeloutput/ArtNetOutput.cpp channeloutput/DDPOutput.cpp
    channeloutput/KiNetOutput.cpp channeloutput/GenericUDPOutput.cpp channeloutput/GenericUDPLayout.cpp
    channeloutput/TwinklyOutput.cpp channeloutput/E131SourceId.cpp)
add_library(qlx-udp SHARED ${QLX_UDP_SOURCES})
set_target_properties(qlx-udp PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QLX_BIN_DIR})
target_include_directories(qlx-udp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/channeloutput)
target_link_libraries(qlx-udp PUBLIC qlx)
foreach(s ${QLX_UDP_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()
qlx_add_output_plugin(UDPOutput channeloutput/UDPPlugin.cpp)
target_link_libraries(qlx-co-UDPOutput PRIVATE qlx-udp)
qlx_add_output_plugin(GenericUDP channeloutput/GenericUDPPlugin.cpp)
target_link_libraries(qlx-co-GenericUDP PRIVATE qlx-udp)

# The serial and USB outputs. Their classes sit in static libraries so that the tests, the benchmarks and the fuzz
# target reach the framings and the line-control seams without loading a plug-in; each plug-in library adds only
# its entry point. Only the uDMX output links libusb.
set(QLX_SERIAL_OUTPUT_SOURCES channeloutput/USBDMXOutput.cpp channeloutput/LORHeartbeat.cpp
    channeloutput/LOROutput.cpp channeloutput/LOREnhancedOutput.cpp channeloutput/USBRenardOutput.cpp
    channeloutput/USBPixelnetOutput.cpp channeloutput/USBRelayOutput.cpp channeloutput/GenericSerialOutput.cpp)
add_library(qlx-serial-outputs STATIC ${QLX_SERIAL_OUTPUT_SOURCES})
target_link_libraries(qlx-serial-outputs PUBLIC qlx)
set(QLX_UDMX_SOURCES channeloutput/UDMXOutput.cpp channeloutput/USBBackend.cpp)
add_library(qlx-udmx STATIC ${QLX_UDMX_SOURCES})
target_link_libraries(qlx-udmx PUBLIC qlx PkgConfig::LIBUSB)
foreach(s ${QLX_SERIAL_OUTPUT_SOURCES} ${QLX_UDMX_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()
foreach(p USBDMX LOR LOREnhanced USBRenard USBPixelnet USBRelay GenericSerial)
    qlx_add_output_plugin(${p} channeloutput/${p}Plugin.cpp)
    target_link_libraries(qlx-co-${p} PRIVATE qlx-serial-outputs)
endforeach()
qlx_add_output_plugin(UDMX channeloutput/UDMXPlugin.cpp)
target_link_libraries(qlx-co-UDMX PRIVATE qlx-udmx)

# Outputs that drive no hardware of their own: MQTT messages through the daemon's client, command presets on a
# control channel, and a dump into the log. Their classes sit in a static library for the tests.
set(QLX_CONTROL_OUTPUT_SOURCES channeloutput/MQTTOutput.cpp channeloutput/ControlChannelOutput.cpp
    channeloutput/DebugOutput.cpp)
add_library(qlx-control-outputs STATIC ${QLX_CONTROL_OUTPUT_SOURCES})
target_link_libraries(qlx-control-outputs PUBLIC qlx)
foreach(s ${QLX_CONTROL_OUTPUT_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()
foreach(p MQTT ControlChannelOutput Debug)
    qlx_add_output_plugin(${p} channeloutput/${p}Plugin.cpp)
    target_link_libraries(qlx-co-${p} PRIVATE qlx-control-outputs)
endforeach()

# The bus outputs: GPIO pins, I2C chips, spidev and the GPIO registers. Their classes sit in a static library so
# that the tests, the benchmark and the fuzz target drive them with recording backends; each plug-in library adds
# only its entry point.
set(QLX_BUS_OUTPUT_SOURCES channeloutput/GPIOOutput.cpp channeloutput/GPIO595Output.cpp
    channeloutput/I2CChannelOutput.cpp channeloutput/MCP23017Output.cpp channeloutput/PCF8574Output.cpp
    channeloutput/PCA9685Output.cpp channeloutput/SPIChannelOutput.cpp channeloutput/GenericSPIOutput.cpp
    channeloutput/SPIws2801Output.cpp channeloutput/MAX7219MatrixOutput.cpp channeloutput/GPIORegisterBlock.cpp
    channeloutput/ILI9488Output.cpp)
add_library(qlx-bus-outputs STATIC ${QLX_BUS_OUTPUT_SOURCES})
target_link_libraries(qlx-bus-outputs PUBLIC qlx)
foreach(s ${QLX_BUS_OUTPUT_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()
foreach(p GPIO GPIO595 MCP23017 PCF8574 PCA9685 GenericSPI SPIws2801 MAX7219Matrix ILI9488)
    qlx_add_output_plugin(${p} channeloutput/${p}Plugin.cpp)
    target_link_libraries(qlx-co-${p} PRIVATE qlx-bus-outputs)
endforeach()

# The DPI pixel output. Its class sits in a static library so that the tests and the fuzz target drive it on an
# in-memory frame buffer; the plug-in library adds only its entry point.
set(QLX_DPI_OUTPUT_SOURCES non-gpl/DPIPixels/DPIPixelsOutput.cpp)
add_library(qlx-dpipixels STATIC ${QLX_DPI_OUTPUT_SOURCES})
target_link_libraries(qlx-dpipixels PUBLIC qlx)
foreach(s ${QLX_DPI_OUTPUT_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()
qlx_add_output_plugin(DPIPixels non-gpl/DPIPixels/DPIPixelsPlugin.cpp)
target_link_libraries(qlx-co-DPIPixels PRIVATE qlx-dpipixels)

# Outputs over board libraries that Debian lacks (cmake/BoardLibraries.cmake). With the library found, the output's
# class sits in a static library of its own that links it; without it the plug-in is built all the same and its
# outputs refuse to start. The tests build the same classes against recorders of the libraries.
set(QLX_WS281X_OUTPUT_SOURCES channeloutput/RPIWS281xOutput.cpp)
set(QLX_RGBMATRIX_OUTPUT_SOURCES channeloutput/RGBMatrixOutput.cpp)
foreach(s ${QLX_WS281X_OUTPUT_SOURCES} ${QLX_RGBMATRIX_OUTPUT_SOURCES} channeloutput/RPIWS281xPlugin.cpp
          channeloutput/RGBMatrixPlugin.cpp channeloutput/MissingLibraryPlugin.cpp)
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()

# qlx_add_board_library_plugin(<type> <library target> <library name> <sources variable> <plugin source>)
function(qlx_add_board_library_plugin type library libraryName sources pluginSource)
    if(TARGET ${library})
        add_library(qlx-output-${type} STATIC ${${sources}})
        target_link_libraries(qlx-output-${type} PUBLIC qlx ${library})
        qlx_add_output_plugin(${type} ${pluginSource})
        target_link_libraries(qlx-co-${type} PRIVATE qlx-output-${type})
    else()
        qlx_add_output_plugin(${type} channeloutput/MissingLibraryPlugin.cpp)
        target_compile_definitions(qlx-co-${type} PRIVATE QLX_OUTPUT_TYPE="${type}" QLX_LIBRARY_NAME="${libraryName}")
    endif()
endfunction()

qlx_add_board_library_plugin(RPIWS281x qlx-board-ws2811 rpi_ws281x QLX_WS281X_OUTPUT_SOURCES
                             channeloutput/RPIWS281xPlugin.cpp)

# The clocked strips on the header pins, driven by our own bit-banging on the GPIO registers (no library needed).
set(QLX_SPIXELS_OUTPUT_SOURCES channeloutput/SpixelsOutput.cpp channeloutput/MultiSPI.cpp)
add_library(qlx-spixels-output STATIC ${QLX_SPIXELS_OUTPUT_SOURCES})
target_link_libraries(qlx-spixels-output PUBLIC qlx qlx-bus-outputs)
foreach(s ${QLX_SPIXELS_OUTPUT_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()
qlx_add_output_plugin(Spixels channeloutput/SpixelsPlugin.cpp)
target_link_libraries(qlx-co-Spixels PRIVATE qlx-spixels-output)
qlx_add_board_library_plugin(matrix-RGBMatrix qlx-board-rgbmatrix rpi-rgb-led-matrix QLX_RGBMATRIX_OUTPUT_SOURCES
                             channeloutput/RGBMatrixPlugin.cpp)

# The desktop window the X11 outputs paint into, on Xlib.
set(QLX_X11_WINDOW_SOURCES channeloutput/X11Window.cpp)
add_library(qlx-x11-window STATIC ${QLX_X11_WINDOW_SOURCES})
target_link_libraries(qlx-x11-window PUBLIC qlx PkgConfig::X11)

# The LED panel outputs: receiver-card Ethernet frames and the layout preview window (HUB75 panels are above). Their
# classes sit in a static library for the tests, the benchmark and the fuzz target; each plug-in library adds only
# its entry point, named "matrix-" and the output's "subType".
set(QLX_PANEL_OUTPUT_SOURCES channeloutput/ColorLight5a75Output.cpp channeloutput/ColorLightFrameSet.cpp
    channeloutput/X11PanelMatrixOutput.cpp)
add_library(qlx-panel-outputs STATIC ${QLX_PANEL_OUTPUT_SOURCES})
target_link_libraries(qlx-panel-outputs PUBLIC qlx qlx-x11-window)
foreach(s ${QLX_X11_WINDOW_SOURCES} ${QLX_PANEL_OUTPUT_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()
foreach(p ColorLight5a75 X11PanelMatrix)
    qlx_add_output_plugin(matrix-${p} channeloutput/${p}Plugin.cpp)
    target_link_libraries(qlx-co-matrix-${p} PRIVATE qlx-panel-outputs)
endforeach()

# The virtual displays: pictures of the whole layout for a screen or a browser, and blocks of channels as a matrix
# on a screen or in a desktop window. Their classes sit in a static library so that the tests, the benchmark and the
# fuzz target drive them without loading a plug-in; the shared base lives in libqlx.
set(QLX_DISPLAY_OUTPUT_SOURCES channeloutput/HTTPVirtualDisplayOutput.cpp channeloutput/VirtualDisplayOutput.cpp
    channeloutput/FBMatrixOutput.cpp channeloutput/X11MatrixOutput.cpp)
add_library(qlx-display-outputs STATIC ${QLX_DISPLAY_OUTPUT_SOURCES})
target_link_libraries(qlx-display-outputs PUBLIC qlx qlx-x11-window)
foreach(s ${QLX_DISPLAY_OUTPUT_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()
foreach(p HTTPVirtualDisplay VirtualDisplay FBMatrix X11Matrix)
    qlx_add_output_plugin(${p} channeloutput/${p}Plugin.cpp)
    target_link_libraries(qlx-co-${p} PRIVATE qlx-display-outputs)
endforeach()

# Pixel strings drawn into the rows of an overlay model. The class sits in a static library for the tests and the
# benchmark; the plug-in library adds only its entry point.
set(QLX_MODEL_PIXEL_STRINGS_SOURCES channeloutput/ModelPixelStringsOutput.cpp)
add_library(qlx-model-pixel-strings STATIC ${QLX_MODEL_PIXEL_STRINGS_SOURCES})
target_link_libraries(qlx-model-pixel-strings PUBLIC qlx)
foreach(s ${QLX_MODEL_PIXEL_STRINGS_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()
qlx_add_output_plugin(ModelPixelStrings channeloutput/ModelPixelStringsPlugin.cpp)
target_link_libraries(qlx-co-ModelPixelStrings PRIVATE qlx-model-pixel-strings)
