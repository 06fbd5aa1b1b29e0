/* A program that does nothing, for the Windows build's launch benchmark. */

int main(void)
{
    return 0;
}
