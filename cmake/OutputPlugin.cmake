# qlx_add_output_plugin(<type> <source>... [OUTPUT_DIRECTORY <dir>])
#
# Builds the channel-output plug-in "libqlx-co-<type>.so": a MODULE library that links libqlx (which alone holds
# the plug-in interfaces' type information, so dynamic_cast works across libraries) and exports
# extern "C" createPlugin. It lands beside qlxd in <build>/src, and is installed with it (cmake/Install.cmake), unless
# OUTPUT_DIRECTORY names another folder.
# Its sources are remembered so that libqlx leaves them out.
function(qlx_add_output_plugin type)
    cmake_parse_arguments(PLUGIN "" "OUTPUT_DIRECTORY" "" ${ARGN})
    if(NOT PLUGIN_OUTPUT_DIRECTORY)
        set(PLUGIN_OUTPUT_DIRECTORY ${QLX_BIN_DIR})
    endif()
    set(target qlx-co-${type})
    add_library(${target} MODULE ${PLUGIN_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PRIVATE qlx)
    set_target_properties(${target} PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${PLUGIN_OUTPUT_DIRECTORY})
    foreach(s ${PLUGIN_UNPARSED_ARGUMENTS})
        get_filename_component(abs ${s} ABSOLUTE)
        set_property(GLOBAL APPEND PROPERTY QLX_OUTPUT_PLUGIN_SOURCES ${abs})
    endforeach()
endfunction()
