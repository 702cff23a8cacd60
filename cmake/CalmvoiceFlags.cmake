# Warnings and numerics shared by every target of the project.
# The leveller is exact single precision: no contraction into fused multiply-add, never fast-math.
add_compile_options(-Wall -Wextra -Werror -ffp-contract=off -fno-fast-math)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety)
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
