#pragma once

#include "call_text.h"
#include "command_line.h"
#include "platform/services.h"

// Room for an attribute list with one attribute, the handle list: the
// system says how much it needs, and a list that would not fit is refused.
constexpr size_t ATTRIBUTE_LIST_BYTES = 128;

// A program's start-up record with the list of the handles it is to hold:
// its three standard handles, each once.
struct ChildStartup {
    STARTUPINFOEXA startup;
    HANDLE inherited[3];
    alignas(void*) unsigned char attributes[ATTRIBUTE_LIST_BYTES];
};

// The records of one launch: main owns them for the whole run, and
// launchPipe prepares them before its first step. They are the one account
// of what the tool holds: each handle is INVALID_HANDLE_VALUE while the
// tool does not hold it, set so again as the tool closes it or hands it on,
// and a failure closes every one it still holds, in the order of the
// fields (hIn, hOut, hPipeIn_Wr, hPipeOut_Rd, then program1's process and
// thread, then program2's). hIn and hOut hold in_file and out_file only:
// the tool's own standard handles go to the programs but are never the
// tool's to close.
struct LaunchRecords {
    HANDLE hIn;
    HANDLE hOut;
    HANDLE hPipeIn_Wr;
    HANDLE hPipeOut_Rd;
    ChildStartup lhsStartup;
    ChildStartup rhsStartup;
    PROCESS_INFORMATION lhsProcInfo;
    PROCESS_INFORMATION rhsProcInfo;
    // program1 is created suspended, and until it is let run a failure
    // ends it.
    bool lhsSuspended;
    char errText[CALL_TEXT_SIZE];
};

// Opens the files, creates the pipe, starts program1 and program2 and waits
// for program2. Returns only after program2 has ended; any failure ends the
// process through printError.
void launchPipe(const PipeCommand& command, char** argv, LaunchRecords* run);
