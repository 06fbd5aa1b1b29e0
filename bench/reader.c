/* Reads standard input to its end in 64 KiB reads and fails unless exactly
 * 2 GiB arrived, so a throughput run that lost data does not count. */

#include <errno.h>
#include <unistd.h>

enum { CHUNK = 64 * 1024 };
static const long long TOTAL = 2LL * 1024 * 1024 * 1024;

static char chunk[CHUNK];

int main(void)
{
    long long received = 0;
    for (;;) {
        const ssize_t got = read(0, chunk, CHUNK);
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
