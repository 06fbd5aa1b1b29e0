// The tool builds its argument vector itself, expanding only the wildcards
// the caller did not quote (windows/tool_arguments.cpp): MinGW-w64's start-up
// code is told to expand none, so that no pattern is searched for twice.
extern "C" {
extern int _dowildcard;
int _dowildcard = 0;
}
