/* Writes 2 GiB of zeros to standard output in 64 KiB writes. */

#include <errno.h>
#include <unistd.h>

enum { CHUNK = 64 * 1024 };
static const long long TOTAL = 2LL * 1024 * 1024 * 1024;

static char chunk[CHUNK];

int main(void)
{
    for (long long sent = 0; sent < TOTAL;) {
        const ssize_t written = write(1, chunk, CHUNK);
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
