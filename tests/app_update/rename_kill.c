// Loaded before the C library into a process under test: with
// QV_KILL_AT_RENAME=N the process is killed at its Nth rename (rename,
// renameat or renameat2), before the rename happens or, with
// QV_KILL_WHEN=after, right after it; with QV_REFUSE_EXCHANGE=1 an exchange
// fails as on a file system that has none. With QV_IO_LOG=<file>, every
// flush ("sync <path>", fsync, fdatasync or syncfs of the path's descriptor)
// and every rename that took effect ("rename <from> <to>") is appended to
// the file as one line, in the order they happened.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int renames;

// One line per call, written in one piece so that threads do not mix them.
static void log_line(const char* what, const char* first, const char* second) {
    const char* file = getenv("QV_IO_LOG");
    if (!file) return;
    int saved = errno;
    char line[8192];
    int n = second ? snprintf(line, sizeof line, "%s %s %s\n", what, first, second)
                   : snprintf(line, sizeof line, "%s %s\n", what, first);
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && n > 0 && n < (int)sizeof line) {
        ssize_t ignored = write(fd, line, (size_t)n);
        (void)ignored;
    }
    if (fd >= 0) close(fd);
    errno = saved;
}

// The absolute path of a descriptor or of a path given beside one.
static void path_at(int at, const char* path, char* out, size_t size) {
    if (path && path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char link[64], folder[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", at);
    ssize_t n = at == AT_FDCWD ? -1 : readlink(link, folder, sizeof folder - 1);
    if (n < 0 && at == AT_FDCWD && getcwd(folder, sizeof folder)) n = (ssize_t)strlen(folder);
    if (n < 0) n = 0;
    folder[n] = '\0';
    if (path) snprintf(out, size, "%s/%s", folder, path);
    else snprintf(out, size, "%s", folder);
}

static void log_sync(int fd) {
    if (!getenv("QV_IO_LOG")) return;
    char path[8192];
    path_at(fd, NULL, path, sizeof path);
    log_line("sync", path, NULL);
}

static int logged_rename(int from_at, const char* from, int to_at, const char* to, int result) {
    if (result == 0 && getenv("QV_IO_LOG")) {
        char a[8192], b[8192];
        path_at(from_at, from, a, sizeof a);
        path_at(to_at, to, b, sizeof b);
        log_line("rename", a, b);
    }
    return result;
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    int result = real(fd);
    if (result == 0) log_sync(fd);
    return result;
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    int result = real(fd);
    if (result == 0) log_sync(fd);
    return result;
}

int syncfs(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    int result = real(fd);
    if (result == 0) log_sync(fd);
    return result;
}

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
    return after_rename(kill_after, logged_rename(AT_FDCWD, from, AT_FDCWD, to, real(from, to)));
}

int renameat(int from_at, const char* from, int to_at, const char* to) {
    static int (*real)(int, const char*, int, const char*);
    if (!real) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    int kill_after = before_rename();
    return after_rename(kill_after, logged_rename(from_at, from, to_at, to, real(from_at, from, to_at, to)));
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
    return after_rename(kill_after,
                        logged_rename(from_at, from, to_at, to, real(from_at, from, to_at, to, flags)));
}
