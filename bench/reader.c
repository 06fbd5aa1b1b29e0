/* Reads standard input to its end, 64 KiB a read or the number of bytes
 * given (at most 1 MiB), and fails unless exactly 2 GiB arrived, so a
 * throughput run that lost data does not count. */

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
    long long received = 0;
    for (;;) {
        const ssize_t got = read(0, chunk, (size_t)size);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        received += got;
    }
    return received == TOTAL ? 0 : 1;
}
