# How a library for the client is linked so that it loads on every Linux the client runs on:
# glibc 2.17 and newer, the client's own Qt and C++ runtime, any x86-64 CPU.
#  - libstdc++ is linked in, and --gc-sections drops the parts nobody calls (std::random_device
#    and its arc4random@GLIBC_2.36 and getentropy@GLIBC_2.25 come in with std::string's old ABI);
#  - the unwinder is the system's libgcc_s.so.1 (GCC_4.2.0 at most): the static one asks for
#    _dl_find_object@GLIBC_2.35 and pthread_once@GLIBC_2.34;
#  - newer glibc symbols that remain are bound to their first versions in the sources.
# The sanitizer runtimes need the shared C++ runtime, so sanitizer builds skip the static one.
function(calmvoice_portable_library target)
  target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,--gc-sections)
  if(NOT CALMVOICE_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++)
  endif()
endfunction()
