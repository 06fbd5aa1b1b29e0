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

// The records of one launch. main owns them for the whole run and prepares
// them before it parses the command line.
struct LaunchRecords {
    HANDLE hPipeIn_Wr;
    HANDLE hPipeOut_Rd;
    ChildStartup lhsStartup;
    ChildStartup rhsStartup;
    PROCESS_INFORMATION lhsProcInfo;
    PROCESS_INFORMATION rhsProcInfo;
    char errText[CALL_TEXT_SIZE];
};

void prepareLaunch(LaunchRecords* run);

// Opens the files, creates the pipe, starts program1 and program2 and waits
// for program2. Returns only after program2 has ended; any failure ends the
// process through printError.
void launchPipe(const PipeCommand& command, char** argv, LaunchRecords* run);
