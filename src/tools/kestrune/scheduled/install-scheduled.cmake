# Run at install time (cmake --install, cpack): the unit and the cron example name the
# tool and the settings file where they are installed, which only the install knows.
# Set by the caller: kestrune_scheduled_source, kestrune_scheduled_work, kestrune_bindir.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
    set(KESTRUNE_SYSCONFDIR /etc)
else()
    set(KESTRUNE_SYSCONFDIR "${prefix}/etc")
endif()
set(KESTRUNE_BIN "${prefix}/${kestrune_bindir}/kestrune")
set(KESTRUNE_CONFIG "${KESTRUNE_SYSCONFDIR}/kestrune/backup.conf")

# Installs into several prefixes may run at once: each writes its own copies.
string(MD5 install_key "$ENV{DESTDIR}|${prefix}")
set(work "${kestrune_scheduled_work}/${install_key}")
foreach(name kestrune-backup.service backup.conf kestrune-backup.cron)
    configure_file("${kestrune_scheduled_source}/${name}.in" "${work}/${name}" @ONLY)
endforeach()
configure_file("${kestrune_scheduled_source}/kestrune-backup.timer" "${work}/kestrune-backup.timer" COPYONLY)

file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE
     FILES "${work}/kestrune-backup.service" "${work}/kestrune-backup.timer")
file(INSTALL DESTINATION "${KESTRUNE_SYSCONFDIR}/kestrune" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${work}/backup.conf")
file(INSTALL DESTINATION "${prefix}/share/doc/kestrune/examples" TYPE FILE FILES "${work}/kestrune-backup.cron")
