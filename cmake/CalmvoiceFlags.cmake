# Warnings and numerics shared by every target of the project.
# The leveller is exact single precision: no contraction into fused multiply-add, never fast-math.
add_compile_options(-Wall -Wextra -Werror -ffp-contract=off -fno-fast-math)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety)
endif()

# Reproducible libraries: no path of the checkout in the code (file names of asserts and the like
# are relative to it), and on Windows no link time in the PE header, so that a build from any
# folder on any day gives the same bytes (scripts/release.sh). Sanitizer builds keep full paths for
# their reports.
if(NOT CALMVOICE_SANITIZE)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

if(CALMVOICE_SANITIZE)
  add_compile_options(-fsanitize=${CALMVOICE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${CALMVOICE_SANITIZE})
endif()

# Compiles a target against Qt's headers without recording any dependency on Qt's
# libraries: inside the client, the host's own Qt provides the symbols.
function(calmvoice_use_qt_headers target)
  foreach(module Qt5::Core Qt5::Widgets)
    target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()
