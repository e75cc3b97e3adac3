// Loaded before the C library into a process under test: with
// QV_KILL_AT_RENAME=N the process is killed at its Nth rename (rename,
// renameat or renameat2), before the rename happens or, with
// QV_KILL_WHEN=after, right after it; with QV_REFUSE_EXCHANGE=1 an exchange
// fails as on a file system that has none.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int renames;

// Counts the rename about to happen; kills now when it is the one and the
// kill comes before it. True when the kill comes after it.
static int before_rename(void) {
    const char* at = getenv("QV_KILL_AT_RENAME");
    if (!at || __atomic_add_fetch(&renames, 1, __ATOMIC_SEQ_CST) != atoi(at)) return 0;
    const char* when = getenv("QV_KILL_WHEN");
    if (when && strcmp(when, "after") == 0) return 1;
    kill(getpid(), SIGKILL);
    return 0;
}

static int after_rename(int kill_now, int result) {
    if (kill_now) kill(getpid(), SIGKILL);
    return result;
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    int kill_after = before_rename();
    return after_rename(kill_after, real(from, to));
}

int renameat(int from_at, const char* from, int to_at, const char* to) {
    static int (*real)(int, const char*, int, const char*);
    if (!real) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    int kill_after = before_rename();
    return after_rename(kill_after, real(from_at, from, to_at, to));
}

int renameat2(int from_at, const char* from, int to_at, const char* to, unsigned int flags) {
    static int (*real)(int, const char*, int, const char*, unsigned int);
    if (!real) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    const char* refuse = getenv("QV_REFUSE_EXCHANGE");
    if ((flags & RENAME_EXCHANGE) && refuse && *refuse == '1') {
        errno = EINVAL;
        return -1;
    }
    int kill_after = before_rename();
    return after_rename(kill_after, real(from_at, from, to_at, to, flags));
}
