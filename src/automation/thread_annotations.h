// Clang's thread-safety attributes, under short names: which mutex guards a
// member, which a function needs held, which it takes or lets go. The Clang
// build (-Wthread-safety) checks them; other compilers see nothing.
#ifndef CORVALO_AUTOMATION_THREAD_ANNOTATIONS_H_
#define CORVALO_AUTOMATION_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define CORVALO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVALO_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(x) CORVALO_THREAD_ANNOTATION(capability(x))
// A class whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY CORVALO_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the mutex held.
#define GUARDED_BY(x) CORVALO_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read or written only with the mutex held.
#define PT_GUARDED_BY(x) CORVALO_THREAD_ANNOTATION(pt_guarded_by(x))
// A function called with the mutexes held, which it leaves held.
#define REQUIRES(...) CORVALO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that must not be called with the mutexes held (it takes them).
#define EXCLUDES(...) CORVALO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) CORVALO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CORVALO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CORVALO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) CORVALO_THREAD_ANNOTATION(lock_returned(x))
// Where the analysis cannot follow; say why beside each use.
#define NO_THREAD_SAFETY_ANALYSIS CORVALO_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // CORVALO_AUTOMATION_THREAD_ANNOTATIONS_H_
