# Where the TeamSpeak 3 client looks for plug-ins, for the user running the install or uninstall.
# Shared by the install rule and the uninstall target; run at that time, never at configure time.

# The client from Flathub keeps its folder in the app's own home, under either id it has had.
set(CALMVOICE_FLATHUB_APPS com.teamspeak.TeamSpeak3 com.teamspeak.TeamSpeak)

# `out`: the folders to install into: the one asked for, or the user's own and every Flathub
# client's that has been started (its .ts3client exists).
function(calmvoice_plugin_folders out configured)
  if(NOT "$ENV{CALMVOICE_TS3_PLUGIN_DIR}" STREQUAL "")
    set(${out} "$ENV{CALMVOICE_TS3_PLUGIN_DIR}" PARENT_SCOPE)
    return()
  endif()
  if(NOT "${configured}" STREQUAL "")
    set(${out} "${configured}" PARENT_SCOPE)
    return()
  endif()
  if("$ENV{HOME}" STREQUAL "")
    message(FATAL_ERROR "HOME is not set; name the client's plug-in folder in CALMVOICE_TS3_PLUGIN_DIR")
  endif()
  set(folders "$ENV{HOME}/.ts3client/plugins")
  foreach(app IN LISTS CALMVOICE_FLATHUB_APPS)
    if(IS_DIRECTORY "$ENV{HOME}/.var/app/${app}/.ts3client")
      list(APPEND folders "$ENV{HOME}/.var/app/${app}/.ts3client/plugins")
    endif()
  endforeach()
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

# cmake --install writes its manifest into the build folder after this code has run; in a folder
# the installing user cannot write (a build made as root) that would fail after the copy.
function(calmvoice_check_build_folder build)
  execute_process(COMMAND test -w "${build}" RESULT_VARIABLE not_writable)
  if(NOT not_writable EQUAL 0)
    message(FATAL_ERROR "Calmvoice: nothing installed: the build folder ${build} belongs to another user, and "
      "cmake --install writes its manifest there; build as yourself (BUILD_DIR=build-mine scripts/demo.sh) and "
      "install from that folder, or copy the library by hand into ~/.ts3client/plugins/")
  endif()
endfunction()

function(calmvoice_install_plugin)
  calmvoice_check_build_folder("${CALMVOICE_BUILD_DIR}")
  calmvoice_plugin_folders(folders "${CALMVOICE_CONFIGURED_DIR}")
  get_filename_component(name "${CALMVOICE_LIBRARY}" NAME)
  foreach(folder IN LISTS folders)
    file(INSTALL "${CALMVOICE_LIBRARY}" DESTINATION "${folder}")
    message(STATUS "Calmvoice: the plug-in is now $ENV{DESTDIR}${folder}/${name}")
  endforeach()
  # file(INSTALL) records what it wrote in this function's scope; the manifest is written from the caller's.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0" AND "$ENV{DESTDIR}" STREQUAL "" AND "$ENV{CALMVOICE_TS3_PLUGIN_DIR}" STREQUAL ""
     AND "${CALMVOICE_CONFIGURED_DIR}" STREQUAL "")
    message(STATUS "Calmvoice: installed as root, so into root's home ($ENV{HOME}), where only a client run by "
      "root looks; for your own client run cmake --install as yourself, without sudo")
  endif()
  message(STATUS "Calmvoice: restart the client and enable \"Calmvoice\" under Tools > Options > Addons")
endfunction()
