/* A program that does nothing, without a C library: starting it costs the
 * exec and little else, so a pipeline of two of them measures the launcher. */

void _start(void)
{
#if defined(__x86_64__)
    __asm__ volatile("mov $231, %eax\n\txor %edi, %edi\n\tsyscall");
#elif defined(__aarch64__)
    __asm__ volatile("mov x8, #94\n\tmov x0, #0\n\tsvc #0");
#else
#error "nop: no exit system call known for this machine"
#endif
    for (;;) {
    }
}
