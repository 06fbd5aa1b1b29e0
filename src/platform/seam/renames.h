#pragma once

// The test build's seam around the services: services.h includes this only
// in a build that defines PIPEPAIR_FAULT_SEAM, and every service the launch
// calls then resolves to its seam_ counterpart, which traces the call, fails
// it when asked to, and otherwise calls the real service.
//
// PIPEPAIR_FAULT=Service:n:code makes the n-th call of Service fail with
// code, the service's own failure result and the code as the last error (a
// few such entries, separated by commas, fail several calls).
// PIPEPAIR_TRACE=path appends one line for each call to path. Handles are
// named by what they hold ("file NAME", "pipe-read", "pipe-write", "stdin",
// "stdout", "stderr", "processN", "threadN" for the N-th program started),
// so that a trace reads the same on every platform. A failed
// GetConsoleProcessList plays a tool without a console at a start, a failed
// joinConsoleWithoutWindow one that could join no console.
//
// PIPEPAIR_PAUSE=n:ms:path makes the n-th CreateProcessA wait, before it
// starts its program, until the file path exists or ms milliseconds have
// passed: a program started before it has that long to show that it runs.
//
// PIPEPAIR_CHILD_INTERRUPT=created makes each child on POSIX send itself
// SIGINT as soon as it exists, before it resets the signals the tool
// catches; PIPEPAIR_CHILD_INTERRUPT=exec just before it lets signals in to
// exec its program.
//
// PIPEPAIR_CTRL_EVENT=n delivers the console control event n (0 Ctrl+C, 1
// Ctrl+Break, 2 a closed console) just before the tool waits for program2,
// as the system would: on POSIX as its signal, on Windows to the routines
// the tool added and then to the default routine, which ends the process
// (Wine cannot generate Ctrl+Break).

HANDLE seam_openFileAnyLength(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                              LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                              DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE seam_GetStdHandle(DWORD stdHandle);
BOOL seam_CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES pipeAttributes,
                     DWORD size);
BOOL seam_SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);
BOOL seam_CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                         LPSECURITY_ATTRIBUTES processAttributes,
                         LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                         DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                         LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation);
BOOL seam_InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                            DWORD flags, PSIZE_T size);
BOOL seam_UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                    DWORD_PTR attribute, PVOID value, SIZE_T size, PVOID previous,
                                    PSIZE_T returnSize);
DWORD seam_ResumeThread(HANDLE thread);
BOOL seam_TerminateProcess(HANDLE process, UINT exitCode);
DWORD seam_GetConsoleProcessList(LPDWORD processList, DWORD processCount);
BOOL seam_CloseHandle(HANDLE handle);
DWORD seam_WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL seam_SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);
BOOL seam_holdEndingEvents();
void seam_releaseEndingEvents();
void seam_joinConsoleWithoutWindow();
void seam_leaveJoinedConsole();

#define openFileAnyLength seam_openFileAnyLength
#define GetStdHandle seam_GetStdHandle
#define CreatePipe seam_CreatePipe
#define SetHandleInformation seam_SetHandleInformation
#define CreateProcessA seam_CreateProcessA
#define InitializeProcThreadAttributeList seam_InitializeProcThreadAttributeList
#define UpdateProcThreadAttribute seam_UpdateProcThreadAttribute
#define ResumeThread seam_ResumeThread
#define TerminateProcess seam_TerminateProcess
#define GetConsoleProcessList seam_GetConsoleProcessList
#define CloseHandle seam_CloseHandle
#define WaitForSingleObject seam_WaitForSingleObject
#define SetConsoleCtrlHandler seam_SetConsoleCtrlHandler
#define holdEndingEvents seam_holdEndingEvents
#define releaseEndingEvents seam_releaseEndingEvents
#define joinConsoleWithoutWindow seam_joinConsoleWithoutWindow
#define leaveJoinedConsole seam_leaveJoinedConsole
