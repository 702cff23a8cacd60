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

function(calmvoice_install_plugin)
  calmvoice_plugin_folders(folders "${CALMVOICE_CONFIGURED_DIR}")
  get_filename_component(name "${CALMVOICE_LIBRARY}" NAME)
  foreach(folder IN LISTS folders)
    file(INSTALL "${CALMVOICE_LIBRARY}" DESTINATION "${folder}")
    message(STATUS "Calmvoice: the plug-in is now $ENV{DESTDIR}${folder}/${name}")
  endforeach()
  message(STATUS "Calmvoice: restart the client and enable \"Calmvoice\" under Tools > Options > Addons")
endfunction()
