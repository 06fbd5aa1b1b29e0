/* The floor for any launcher: vforklaunch's work without a C library, in
 * raw x86-64 system calls, so no start-up code runs before it (no
 * relocation, no tunables, no probing of the CPU and its caches).
 *
 *   rawlaunch program1 [arg...] '|' program2 [arg...]
 *
 * Programs are named by their paths: nothing searches PATH. */

enum {
    SYS_CLOSE = 3,
    SYS_DUP2 = 33,
    SYS_VFORK = 58,
    SYS_EXECVE = 59,
    SYS_WAIT4 = 61,
    SYS_EXIT_GROUP = 231,
    SYS_PIPE2 = 293,
    CLOSE_ON_EXEC = 02000000,
};

static inline long call3(long number, long a, long b, long c)
{
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

static inline long call4(long number, long a, long b, long c, long d)
{
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}

__attribute__((noreturn)) static void leave(int status)
{
    for (;;) {
        call3(SYS_EXIT_GROUP, status, 0, 0);
    }
}

/* Runs in the child, on the launcher's stack below the frame that vforked:
 * it never returns into that frame. */
__attribute__((noreturn, noinline)) static void execWired(char** args, char** environment,
                                                         int fromFd, int toFd)
{
    if (call3(SYS_DUP2, fromFd, toFd, 0) >= 0) {
        call3(SYS_EXECVE, (long)args[0], (long)args, (long)environment);
    }
    leave(127);
}

static long startWired(char** args, char** environment, int fromFd, int toFd)
{
    const long pid = call3(SYS_VFORK, 0, 0, 0);
    if (pid == 0) {
        execWired(args, environment, fromFd, toFd);
    }
    return pid;
}

static int isBar(const char* word)
{
    return word[0] == '|' && word[1] == '\0';
}

/* Called by _start with the initial stack: argc, argv..., 0, envp... */
__attribute__((noreturn, used)) void startLauncher(long* stack)
{
    const int argc = (int)stack[0];
    char** argv = (char**)(stack + 1);
    char** environment = argv + argc + 1;
    int separator = 0;
    for (int i = 2; i < argc - 1 && separator == 0; ++i) {
        separator = isBar(argv[i]) ? i : 0;
    }
    int ends[2];
    if (separator == 0 || call3(SYS_PIPE2, (long)ends, CLOSE_ON_EXEC, 0) != 0) {
        leave(1);
    }
    argv[separator] = 0;
    if (startWired(&argv[1], environment, ends[1], 1) < 0) {
        leave(1);
    }
    call3(SYS_CLOSE, ends[1], 0, 0);
    const long second = startWired(&argv[separator + 1], environment, ends[0], 0);
    call3(SYS_CLOSE, ends[0], 0, 0);
    if (second < 0) {
        leave(1);
    }
    int status = 0;
    if (call4(SYS_WAIT4, second, (long)&status, 0, 0) != second || (status & 0x7f) != 0) {
        leave(1);
    }
    leave((status >> 8) & 0xff);
}

__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "    xor %ebp, %ebp\n"
        "    mov %rsp, %rdi\n"
        "    and $-16, %rsp\n"
        "    call startLauncher\n"
        "    hlt\n");
