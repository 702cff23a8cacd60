# cmake -DCALMVOICE_LIBRARY_NAME=... [-DCALMVOICE_CONFIGURED_DIR=...] -P uninstall-plugin.cmake
# Removes the library from every folder the install may have put it into; the settings file
# (Calmvoice.ini in the client's configuration folder) stays.
include("${CMAKE_CURRENT_LIST_DIR}/install-plugin.cmake")

calmvoice_plugin_folders(folders "${CALMVOICE_CONFIGURED_DIR}")
# An install made before a Flathub client was first started went only to the user's own folder;
# an uninstall looks in every Flathub folder regardless.
if("$ENV{CALMVOICE_TS3_PLUGIN_DIR}" STREQUAL "" AND "${CALMVOICE_CONFIGURED_DIR}" STREQUAL "")
  foreach(app IN LISTS CALMVOICE_FLATHUB_APPS)
    list(APPEND folders "$ENV{HOME}/.var/app/${app}/.ts3client/plugins")
  endforeach()
  list(REMOVE_DUPLICATES folders)
endif()
set(removed 0)
foreach(folder IN LISTS folders)
  if(EXISTS "${folder}/${CALMVOICE_LIBRARY_NAME}")
    file(REMOVE "${folder}/${CALMVOICE_LIBRARY_NAME}")
    message(STATUS "Calmvoice: removed ${folder}/${CALMVOICE_LIBRARY_NAME}")
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()
if(removed EQUAL 0)
  list(JOIN folders ", " places)
  message(STATUS "Calmvoice: the plug-in was not installed in ${places}")
endif()
