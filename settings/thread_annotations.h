// Clang's thread-safety attributes; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define CV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CV_THREAD_ANNOTATION(x)
#endif

#define CV_CAPABILITY(name) CV_THREAD_ANNOTATION(capability(name))
#define CV_SCOPED_CAPABILITY CV_THREAD_ANNOTATION(scoped_lockable)
#define CV_GUARDED_BY(m) CV_THREAD_ANNOTATION(guarded_by(m))
#define CV_REQUIRES(...) CV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define CV_EXCLUDES(...) CV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// With no argument, as on ConfigFileMutex::lock(), the capability is the object itself; a scoped
// lock's constructor names the mutex it takes.
#define CV_ACQUIRE(...) CV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define CV_RELEASE(...) CV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define CV_ACQUIRED_AFTER(...) CV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// Turns off checking inside the function's own body only; its callers are still checked against
// its other attributes.
#define CV_NO_THREAD_SAFETY_ANALYSIS CV_THREAD_ANNOTATION(no_thread_safety_analysis)
