// A small child program for the end-to-end tests, built for each platform:
//   pp_helper cat           copy standard input to standard output
//   pp_helper args A...     print each argument as [A] on its own line
//   pp_helper system-args A...
//                           the same, on Windows as CommandLineToArgvW splits
//                           the command line (in UTF-8)
//   pp_helper pid           print "pid N" with its own id, then copy input
//   pp_helper produce N [S] write N bytes of a fixed pattern (shifted by S),
//                           64 KiB at a time
//   pp_helper sum           print the byte count and FNV-1a hash of its input
//   pp_helper crc           print the byte count and CRC-32 (as zlib's) of its input
//   pp_helper exit N        end with exit code N
//   pp_helper sleep MS      sleep, holding its handles, then end
//   pp_helper late MS PATH  sleep, then write "done" to PATH: shows it was
//                           left to run
//   pp_helper forever PATH  write until a write fails, then write PATH
//   pp_helper background GO (Windows) start a copy that holds none of its
//                           handles until the file GO exists (a minute at
//                           most), as a shell's background job with its
//                           streams on NUL, write the copy's id to bg.pid,
//                           then write "started"
//   pp_helper hush PATH     (Windows) write "hi", close its standard input and
//                           output, then wait until PATH exists
//   pp_helper hold NOTE GO  copy input to output, write "eof" to NOTE at its
//                           end, then hold its handles until the file GO
//                           exists (a minute at most)
//   pp_helper until PATH    wait until the file PATH exists (a minute at
//                           most): status 0 once it does, 4 after the minute
//   pp_helper wait ID MS    (Windows) wait until the process ID has ended, at
//                           most MS: status 0 once it has, 4 while it runs
//   pp_helper trap NAME MS  take the terminal's interrupt and quit for itself
//                           (Ctrl+C and Ctrl+Break on Windows), create the
//                           file NAME, wait for one (a minute at most), write
//                           "NAME interrupted", sleep, copy its input, then
//                           write "NAME done": a program that decides for
//                           itself what an interrupt means
//   pp_helper ctrl-c GO OUT COPY PROGRAM [ARG...]
//                           (Windows) start PROGRAM with its arguments (no
//                           blanks in them), wait until the file GO exists,
//                           send Ctrl+C to every process of the console,
//                           then copy the file OUT to COPY the moment PROGRAM
//                           has ended; ends with PROGRAM's exit code
//   pp_helper fds           (POSIX) list its open descriptors
//   pp_helper signals       (POSIX) list ignored and blocked signals
//   pp_helper held PATH     (POSIX) print "pipe N" with the capacity of the
//                           pipe on its input, wait until PATH exists (at
//                           most ten minutes), then act as crc
//   pp_helper newpipe       (POSIX) print "pipe N" with the capacity of a
//                           pipe it makes
//   pp_helper fill          (POSIX) fill the pipe on its standard error with
//                           "#" to its last byte, without blocking, then end

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t CHUNK = 64 * 1024;
unsigned char buffer[CHUNK];

long readInput(void* data, size_t size)
{
#ifdef _WIN32
    return _read(0, data, static_cast<unsigned>(size));
#else
    return static_cast<long>(read(0, data, size));
#endif
}

bool writeOutput(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
#ifdef _WIN32
        const long written = _write(1, p, static_cast<unsigned>(size));
#else
        const long written = static_cast<long>(write(1, p, size));
#endif
        if (written <= 0) {
            return false;
        }
        p += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool writeText(const char* text)
{
    return writeOutput(text, strlen(text));
}

// Each word after the mode as "[word]" on a line of its own: from main's
// vector, or on Windows as CommandLineToArgvW splits the command line, in
// UTF-8.
int printWords(int argc, char** argv, bool systemSplit)
{
#ifdef _WIN32
    if (systemSplit) {
        int count = 0;
        wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
        static char word[65536];
        for (int i = 2; i < count; ++i) {
            if (WideCharToMultiByte(CP_UTF8, 0, words[i], -1, word, sizeof(word), nullptr,
                                    nullptr) == 0 ||
                !writeText("[") || !writeText(word) || !writeText("]\n")) {
                return 3;
            }
        }
        return 0;
    }
#else
    (void)systemSplit;
#endif
    for (int i = 2; i < argc; ++i) {
        if (!writeText("[") || !writeText(argv[i]) || !writeText("]\n")) {
            return 3;
        }
    }
    return 0;
}

int copyInput()
{
    long count;
    while ((count = readInput(buffer, sizeof(buffer))) > 0) {
        if (!writeOutput(buffer, static_cast<size_t>(count))) {
            return 3;
        }
    }
    return 0;
}

unsigned long ownId()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

void sleepFor(long milliseconds)
{
#ifdef _WIN32
    Sleep(static_cast<DWORD>(milliseconds));
#else
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
#endif
}

// Within each aligned 64 KiB block the pattern is one fixed run of bytes,
// shifted by the block's number and the seed, so a test can rebuild it fast.
unsigned char patternByte(uint64_t offset, uint64_t seed)
{
    return static_cast<unsigned char>((offset * 131 + (offset >> 16) + seed) & 0xFF);
}

int produce(uint64_t total, uint64_t seed)
{
    uint64_t offset = 0;
    while (offset < total) {
        const size_t size = total - offset < CHUNK ? static_cast<size_t>(total - offset) : CHUNK;
        for (size_t k = 0; k < size; ++k) {
            buffer[k] = patternByte(offset + k, seed);
        }
        if (!writeOutput(buffer, size)) {
            return 3;
        }
        offset += size;
    }
    return 0;
}

int sum()
{
    uint64_t hash = 14695981039346656037ull;
    uint64_t total = 0;
    long count;
    while ((count = readInput(buffer, sizeof(buffer))) > 0) {
        for (long k = 0; k < count; ++k) {
            hash = (hash ^ buffer[k]) * 1099511628211ull;
        }
        total += static_cast<uint64_t>(count);
    }
    char line[64];
    snprintf(line, sizeof(line), "%llu %016llx\n", static_cast<unsigned long long>(total),
             static_cast<unsigned long long>(hash));
    return writeText(line) ? 0 : 3;
}

int crc()
{
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    uint32_t value = 0xFFFFFFFFu;
    uint64_t total = 0;
    long count;
    while ((count = readInput(buffer, sizeof(buffer))) > 0) {
        for (long k = 0; k < count; ++k) {
            value = table[(value ^ buffer[k]) & 0xFF] ^ (value >> 8);
        }
        total += static_cast<uint64_t>(count);
    }
    char line[64];
    snprintf(line, sizeof(line), "%llu %08lx\n", static_cast<unsigned long long>(total),
             static_cast<unsigned long>(value ^ 0xFFFFFFFFu));
    return writeText(line) ? 0 : 3;
}

FILE* openFile(const char* path, const char* mode)
{
#ifdef _WIN32
    // Shared as fopen shares it (a test may look at the file meanwhile), in
    // the form that MSVC asks for (C4996).
    return _fsopen(path, mode, _SH_DENYNO);
#else
    return fopen(path, mode);
#endif
}

void writeNote(const char* path, const char* note)
{
    FILE* file = openFile(path, "wb");
    if (file != nullptr) {
        fputs(note, file);
        fclose(file);
    }
}

int forever(const char* reportPath)
{
    static const char line[] = "y\n";
    while (writeOutput(line, sizeof(line) - 1)) {
    }
    writeNote(reportPath, "write failed\n");
    return 3;
}

bool exists(const char* path)
{
#ifdef _WIN32
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
#else
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    fclose(file);
    return true;
#endif
}

// Polls for the file a test creates to let the helper go on; false when it
// did not appear in time.
bool waitForFile(const char* path, long limitMs, long stepMs)
{
    for (long waited = 0; !exists(path); waited += stepMs) {
        if (waited >= limitMs) {
            return false;
        }
        sleepFor(stepMs);
    }
    return true;
}

int hold(const char* notePath, const char* goPath)
{
    const int status = copyInput();
    writeNote(notePath, "eof\n");
    waitForFile(goPath, 60000, 20);
    return status;
}

volatile sig_atomic_t interrupted;

#ifdef _WIN32
BOOL WINAPI noteInterrupt(DWORD ctrlType)
{
    if (ctrlType != CTRL_C_EVENT && ctrlType != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    interrupted = 1;
    return TRUE;
}

bool catchInterrupts()
{
    return SetConsoleCtrlHandler(noteInterrupt, TRUE) != 0;
}
#else
void noteInterrupt(int)
{
    interrupted = 1;
}

bool catchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGQUIT, &action, nullptr) == 0;
}
#endif

int trap(const char* name, long milliseconds)
{
    if (!catchInterrupts()) {
        return 2;
    }
    writeNote(name, "ready\n");
    for (long waited = 0; interrupted == 0; waited += 10) {
        if (waited >= 60000) {
            return 4;
        }
        sleepFor(10);
    }
    char line[600];
    snprintf(line, sizeof(line), "%s interrupted\n", name);
    if (!writeText(line)) {
        return 3;
    }
    sleepFor(milliseconds);
    const int status = copyInput();
    snprintf(line, sizeof(line), "%s done\n", name);
    return writeText(line) ? status : 3;
}

#ifdef _WIN32
int startBackground(const char* goPath)
{
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, sizeof(self)) == 0) {
        return 2;
    }
    char commandLine[2 * MAX_PATH + 32];
    snprintf(commandLine, sizeof(commandLine), "\"%s\" until \"%s\"", self, goPath);
    // No handle inherited and no standard handles at all.
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return 2;
    }
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    char id[32];
    snprintf(id, sizeof(id), "%lu\n", static_cast<unsigned long>(info.dwProcessId));
    writeNote("bg.pid", id);
    return writeText("started\n") ? 0 : 3;
}

bool copyFile(const char* from, const char* to)
{
    FILE* source = openFile(from, "rb");
    FILE* target = openFile(to, "wb");
    bool copied = source != nullptr && target != nullptr;
    size_t count;
    while (copied && (count = fread(buffer, 1, sizeof(buffer), source)) > 0) {
        copied = fwrite(buffer, 1, count, target) == count;
    }
    if (source != nullptr) {
        fclose(source);
    }
    if (target != nullptr) {
        copied = fclose(target) == 0 && copied;
    }
    return copied;
}

int sendCtrlC(int argc, char** argv)
{
    const char* goPath = argv[2];
    const char* outPath = argv[3];
    const char* copyPath = argv[4];
    // The words joined with blanks, one with a blank or a tab (a path in a
    // folder with a blank) in double quotes; none may hold one.
    char commandLine[4096] = "";
    size_t used = 0;
    for (int k = 5; k < argc; ++k) {
        const char* word = argv[k];
        const char* quote = strpbrk(word, " \t") != nullptr ? "\"" : "";
        const int written = snprintf(commandLine + used, sizeof(commandLine) - used, "%s%s%s%s",
                                     k > 5 ? " " : "", quote, word, quote);
        if (strchr(word, '"') != nullptr || written < 0 ||
            static_cast<size_t>(written) >= sizeof(commandLine) - used) {
            return 2;
        }
        used += static_cast<size_t>(written);
    }
    // The Ctrl+C reaches this program too.
    if (!catchInterrupts()) {
        return 2;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)) {
        return 2;
    }
    if (!waitForFile(goPath, 60000, 10) || !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        TerminateProcess(child.hProcess, 5);
        return 5;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    if (!copyFile(outPath, copyPath)) {
        return 6;
    }
    DWORD code = 2;
    GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}

int hush(const char* path)
{
    const bool written = writeText("hi\n");
    CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    waitForFile(path, 120000, 50);
    return written ? 0 : 3;
}

int waitForProcess(DWORD id, DWORD limitMs)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) {
        // Ended, and no handle keeps its record any more.
        return GetLastError() == ERROR_INVALID_PARAMETER ? 0 : 2;
    }
    const DWORD waited = WaitForSingleObject(process, limitMs);
    CloseHandle(process);
    return waited == WAIT_OBJECT_0 ? 0 : 4;
}
#else
int listDescriptors()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 2;
    }
    const int own = dirfd(dir);
    char out[8192] = "";
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) {
            continue;
        }
        const int fd = atoi(entry->d_name);
        char link[64];
        char target[512] = "";
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target, sizeof(target) - 1);
        target[length > 0 ? length : 0] = '\0';
        if (strncmp(target, "pipe:", 5) == 0) {
            const int flags = fcntl(fd, F_GETFL);
            snprintf(target, sizeof(target), "%s",
                     (flags & O_ACCMODE) == O_RDONLY ? "pipe-read" : "pipe-write");
        }
        char line[600];
        snprintf(line, sizeof(line), "%d %s\n", fd, target);
        strncat(out, line, sizeof(out) - strlen(out) - 1);
    }
    closedir(dir);
    return writeText(out) ? 0 : 3;
}

int listSignals()
{
    char ignored[1024] = "ignored:";
    char blocked[1024] = "blocked:";
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action;
        char number[16];
        snprintf(number, sizeof(number), " %d", sig);
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            strncat(ignored, number, sizeof(ignored) - strlen(ignored) - 1);
        }
        if (sigismember(&mask, sig) == 1) {
            strncat(blocked, number, sizeof(blocked) - strlen(blocked) - 1);
        }
    }
    char out[2100];
    snprintf(out, sizeof(out), "%s\n%s\n", ignored, blocked);
    return writeText(out) ? 0 : 3;
}

bool writePipeCapacity(int fd)
{
#ifdef F_GETPIPE_SZ
    const int capacity = fcntl(fd, F_GETPIPE_SZ);
#else
    const int capacity = -1;
#endif
    char line[64];
    snprintf(line, sizeof(line), "pipe %d\n", capacity);
    return writeText(line);
}

// Through an open of its own, so that the pipe's other writers (the tool)
// keep blocking writes. A write of at most PIPE_BUF bytes goes in whole or
// not at all: halving down to one byte leaves no room.
int fillErrorPipe()
{
    const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        return 2;
    }
    memset(buffer, '#', PIPE_BUF);
    for (size_t size = PIPE_BUF; size > 0; size /= 2) {
        while (write(fd, buffer, size) == static_cast<ssize_t>(size)) {
        }
    }
    close(fd);
    return 0;
}

int newPipe()
{
    int ends[2];
    return writePipeCapacity(pipe(ends) == 0 ? ends[1] : -1) ? 0 : 3;
}

int held(const char* gatePath)
{
    if (!writePipeCapacity(0)) {
        return 3;
    }
    if (!waitForFile(gatePath, 600000, 10)) {
        return 4;
    }
    return crc();
}
#endif

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    const char* mode = argc > 1 ? argv[1] : "";
    const char* value = argc > 2 ? argv[2] : "0";
    if (strcmp(mode, "cat") == 0) {
        return copyInput();
    }
    if (strcmp(mode, "args") == 0 || strcmp(mode, "system-args") == 0) {
        return printWords(argc, argv, strcmp(mode, "system-args") == 0);
    }
    if (strcmp(mode, "pid") == 0) {
        char line[64];
        snprintf(line, sizeof(line), "pid %lu\n", ownId());
        return writeText(line) ? copyInput() : 3;
    }
    if (strcmp(mode, "produce") == 0) {
        const uint64_t seed = argc > 3 ? strtoull(argv[3], nullptr, 10) : 0;
        return produce(strtoull(value, nullptr, 10), seed);
    }
    if (strcmp(mode, "crc") == 0) {
        return crc();
    }
    if (strcmp(mode, "sum") == 0) {
        return sum();
    }
    if (strcmp(mode, "exit") == 0) {
        return atoi(value);
    }
    if (strcmp(mode, "sleep") == 0) {
        sleepFor(atol(value));
        return 0;
    }
    if (strcmp(mode, "late") == 0 && argc > 3) {
        sleepFor(atol(value));
        writeNote(argv[3], "done\n");
        return 0;
    }
    if (strcmp(mode, "forever") == 0) {
        return forever(value);
    }
    if (strcmp(mode, "hold") == 0 && argc > 3) {
        return hold(argv[2], argv[3]);
    }
    if (strcmp(mode, "until") == 0) {
        return waitForFile(value, 60000, 20) ? 0 : 4;
    }
    if (strcmp(mode, "trap") == 0 && argc > 3) {
        return trap(argv[2], atol(argv[3]));
    }
#ifdef _WIN32
    if (strcmp(mode, "background") == 0) {
        return startBackground(value);
    }
    if (strcmp(mode, "hush") == 0) {
        return hush(value);
    }
    if (strcmp(mode, "wait") == 0 && argc > 3) {
        return waitForProcess(strtoul(value, nullptr, 10), strtoul(argv[3], nullptr, 10));
    }
    if (strcmp(mode, "ctrl-c") == 0 && argc > 5) {
        return sendCtrlC(argc, argv);
    }
#else
    if (strcmp(mode, "fds") == 0) {
        return listDescriptors();
    }
    if (strcmp(mode, "signals") == 0) {
        return listSignals();
    }
    if (strcmp(mode, "held") == 0) {
        return held(value);
    }
    if (strcmp(mode, "newpipe") == 0) {
        return newPipe();
    }
    if (strcmp(mode, "fill") == 0) {
        return fillErrorPipe();
    }
#endif
    fprintf(stderr, "pp_helper: unknown mode '%s'\n", mode);
    return 2;
}
