# Run by `cmake --install`: the system files, their paths following the prefix given at install time.
set(QLX_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(pair "qlxd.service.in;lib/systemd/system;qlxd.service" "logrotate.in;etc/logrotate.d;qlxd"
             "sysctl.conf.in;etc/sysctl.d;60-qlxd.conf")
    list(GET pair 0 template)
    list(GET pair 1 folder)
    list(GET pair 2 name)
    configure_file("${QLX_SYSTEM_TEMPLATES}/${template}" "${QLX_SYSTEM_FILES}/${name}" @ONLY)
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${folder}" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE
         GROUP_READ WORLD_READ FILES "${QLX_SYSTEM_FILES}/${name}")
endforeach()
