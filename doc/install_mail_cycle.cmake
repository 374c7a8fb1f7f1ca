# Run by `cmake --install`, so that the paths follow its --prefix and
# DESTDIR: installs the mail-cycle script as lib/truvel/mail-cycle with the
# absolute paths of truvel and of its settings file filled in (cron and
# systemd give no PATH that holds /usr/local/bin), and the settings file
# itself unless one is there already: a sysop's own is never replaced.
#
# Set by the caller: truvel_examples (the source's examples/), truvel_stage
# (a build directory), truvel_bindir and truvel_sysconfdir (GNUInstallDirs'
# CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_SYSCONFDIR).

# An install directory made absolute as GNUInstallDirs does: under the
# prefix, except that prefix /usr keeps its settings in /etc.
function(truvel_absolute dir result)
  if(IS_ABSOLUTE "${dir}")
    set(${result} "${dir}" PARENT_SCOPE)
  elseif(dir STREQUAL "etc" AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(${result} "/etc" PARENT_SCOPE)
  else()
    set(${result} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

truvel_absolute("${truvel_bindir}" bindir)
truvel_absolute("${truvel_sysconfdir}" sysconfdir)
set(TRUVEL_PROGRAM "${bindir}/truvel")
set(TRUVEL_SETTINGS_FILE "${sysconfdir}/truvel/mail-cycle.conf")

file(READ "${truvel_examples}/mail-cycle.sh" script)
string(CONFIGURE "${script}" script @ONLY)
file(WRITE "${truvel_stage}/mail-cycle" "${script}")
file(INSTALL "${truvel_stage}/mail-cycle" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/truvel"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(EXISTS "$ENV{DESTDIR}${TRUVEL_SETTINGS_FILE}")
  message(STATUS "Kept: $ENV{DESTDIR}${TRUVEL_SETTINGS_FILE}")
else()
  file(INSTALL "${truvel_examples}/mail-cycle.conf" DESTINATION "${sysconfdir}/truvel")
endif()
