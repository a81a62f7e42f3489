# `cmake --install` lays out the runnable installation under the prefix (default /opt/qlx) as the build tree has it:
# every program, library and plug-in that lands in <build>/src goes to <prefix>/src, and www/, scripts/ and etc/ come
# from runtime/. Their RPATHs are relative ($ORIGIN), so the installed programs run from there. Beside them go the
# system files, made at install time for the prefix given then:
#   <prefix>/lib/systemd/system/qlxd.service   the service unit
#   <prefix>/etc/logrotate.d/qlxd                rotation of the media directory's logs/
#   <prefix>/etc/sysctl.d/60-qlxd.conf           the kernel settings the E1.31 bridge input wants
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /opt/qlx CACHE PATH "Installation directory" FORCE)
endif()
set(QLX_MEDIA_DIR /home/qlx/media CACHE PATH "Media directory of an installed qlxd")

# Every target of a folder and of the folders below it.
function(qlx_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(d ${subdirs})
        qlx_collect_targets(${d} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Installs what the build puts in QLX_BIN_DIR (programs, shared libraries, plug-ins), so a new library or plug-in is
# installed as soon as it lands beside qlxd. Call once every folder has been added.
function(qlx_install_runnable_tree)
    qlx_collect_targets(${CMAKE_SOURCE_DIR} targets)
    foreach(t ${targets})
        get_target_property(type ${t} TYPE)
        get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
        if(type STREQUAL "EXECUTABLE")
            get_target_property(dir ${t} RUNTIME_OUTPUT_DIRECTORY)
        elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
            get_target_property(dir ${t} LIBRARY_OUTPUT_DIRECTORY)
        else()
            continue()
        endif()
        if(dir STREQUAL QLX_BIN_DIR AND NOT excluded)
            install(TARGETS ${t} RUNTIME DESTINATION src LIBRARY DESTINATION src)
        endif()
    endforeach()
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/runtime/www ${CMAKE_SOURCE_DIR}/runtime/scripts ${CMAKE_SOURCE_DIR}/runtime/etc
            DESTINATION . USE_SOURCE_PERMISSIONS)
    if(NOT QLX_MEDIA_DIR STREQUAL "/home/qlx/media")
        file(WRITE ${CMAKE_BINARY_DIR}/system/media_root.txt ${QLX_MEDIA_DIR})
        install(FILES ${CMAKE_BINARY_DIR}/system/media_root.txt DESTINATION www)
    endif()
    install(CODE "set(QLX_SYSTEM_TEMPLATES \"${CMAKE_SOURCE_DIR}/runtime/system\")
                  set(QLX_SYSTEM_FILES \"${CMAKE_BINARY_DIR}/system\")
                  set(QLX_MEDIA_DIR \"${QLX_MEDIA_DIR}\")")
    install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallSystemFiles.cmake)
endfunction()
