// MinGW-w64's start-up code expands wildcards in the argument vector when
// this switch is set.
extern "C" {
extern int _dowildcard;
int _dowildcard = -1;
}
