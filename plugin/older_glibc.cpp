// What the statically linked C++ runtime asks of glibc beyond the floor the plug-in keeps (2.17),
// answered inside the library so that no newer symbol version is needed.
// glibc 2.32 tells its threads' state here; libstdc++ reads it to skip atomic reference counts and
// guard locks. The client always runs several threads, so "not single-threaded" is always true.
extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}
