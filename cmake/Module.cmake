# qlx_add_module(<name> <source>... LIBRARIES <library>...)
#
# Builds "libqlx-<name>.so": heavy parts of the core (media, images, ...) with the libraries they need, which libqlx
# does not link. The core loads it with dlopen (QLXModule) the first time something asks for it, from beside
# libqlx in <build>/src; tests may link it directly, and get its libraries with it. Its sources are remembered so
# that libqlx leaves them out.
function(qlx_add_module name)
    cmake_parse_arguments(MODULE "" "" "LIBRARIES" ${ARGN})
    set(target qlx-${name})
    add_library(${target} SHARED ${MODULE_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PUBLIC qlx ${MODULE_LIBRARIES})
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QLX_BIN_DIR})
    # qlxd finds no link to it, so building qlxd builds its modules too.
    set_property(GLOBAL APPEND PROPERTY QLX_MODULES ${target})
    foreach(s ${MODULE_UNPARSED_ARGUMENTS})
        get_filename_component(abs ${s} ABSOLUTE)
        set_property(GLOBAL APPEND PROPERTY QLX_MODULE_SOURCES ${abs})
    endforeach()
endfunction()
