/* Writes 2 GiB of zeros to standard output, 64 KiB a write or the number of
 * bytes given (at most 1 MiB). */

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

enum { DEFAULT_CHUNK = 64 * 1024, MAX_CHUNK = 1024 * 1024 };
static const long long TOTAL = 2LL * 1024 * 1024 * 1024;

static char chunk[MAX_CHUNK];

int main(int argc, char** argv)
{
    const long size = argc > 1 ? atol(argv[1]) : DEFAULT_CHUNK;
    if (size < 1 || size > MAX_CHUNK) {
        return 2;
    }
    for (long long sent = 0; sent < TOTAL;) {
        const long long left = TOTAL - sent;
        const ssize_t written = write(1, chunk, (size_t)(left < size ? left : size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        sent += written;
    }
    return 0;
}
