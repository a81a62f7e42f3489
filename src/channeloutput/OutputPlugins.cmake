# The channel-output plug-ins, one line each, sources relative to src/:
#   qlx_add_output_plugin(<type> channeloutput/<Type>Output.cpp ...)

# The UDP output and its protocol encoders. They sit in a static library of their own so that the unit tests can
# drive them without loading the plug-in.
set(QLX_UDP_SOURCES channeloutput/UDPOutput.cpp channeloutput/UDPOutputData.cpp channeloutput/UDPOutputMessages.cpp
    channeloutput/E131Output.cpp channeloutput/ArtNetOutput.cpp channeloutput/DDPOutput.cpp)
add_library(qlx-udp STATIC ${QLX_UDP_SOURCES})
set_target_properties(qlx-udp PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(qlx-udp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/channeloutput)
target_link_libraries(qlx-udp PUBLIC qlx)
foreach(s ${QLX_UDP_SOURCES})
    set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${s})
endforeach()
qlx_add_output_plugin(UDPOutput channeloutput/UDPPlugin.cpp)
target_link_libraries(qlx-co-UDPOutput PRIVATE qlx-udp)
