// Which powf the leveller binds to, the one platform word of the leveller: on glibc its first
// version. powf@GLIBC_2.27 exists only from glibc 2.27 on; its first version is the same function
// there (compared on every float target) and also loads on the older systems the client runs on.
// Elsewhere (Windows) the C runtime's powf, as it is. Included by the one file that calls powf.
#pragma once

#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver powf, powf@GLIBC_2.2.5");
#endif
