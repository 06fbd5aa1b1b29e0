/* A program2 that reports its launcher's memory while the launcher waits
 * for it: the launcher's peak resident size (VmHWM) and its private
 * memory, the anonymous pages of smaps (written data, heap, stacks, and
 * copies of the pages it wrote in its file mappings), in KiB, appended as
 * "peak private" to the file named by its one argument. */

#include <stdio.h>
#include <string.h>
#include <unistd.h>

static long fieldOf(const char* path, const char* name)
{
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return -1;
    }
    char line[256];
    long value = -1;
    const size_t length = strlen(name);
    while (value < 0 && fgets(line, sizeof(line), file) != NULL) {
        if (strncmp(line, name, length) == 0) {
            sscanf(line + length, "%ld", &value);
        }
    }
    fclose(file);
    return value;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: memprobe FILE\n", stderr);
        return 2;
    }
    char path[64];
    const int parent = (int)getppid();
    snprintf(path, sizeof(path), "/proc/%d/status", parent);
    const long peak = fieldOf(path, "VmHWM:");
    snprintf(path, sizeof(path), "/proc/%d/smaps_rollup", parent);
    const long anonymous = fieldOf(path, "Anonymous:");
    FILE* out = fopen(argv[1], "a");
    if (out == NULL) {
        return 1;
    }
    fprintf(out, "%d %ld %ld\n", parent, peak, anonymous);
    return fclose(out) == 0 ? 0 : 1;
}
