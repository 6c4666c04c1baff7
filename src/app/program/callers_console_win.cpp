#include "app/program/callers_console.h"

#include <cstdio>

#include <windows.h>

namespace k7 {

namespace {

// A stream the program was given no handle for goes to the console it joined.
void toConsole(DWORD which, FILE* stream, const char* device, const char* mode) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        return;
    }
    if (std::freopen(device, mode, stream) != nullptr) {
        std::setvbuf(stream, nullptr, stream == stderr ? _IONBF : _IOLBF, 0);
    }
}

}  // namespace

void joinCallersConsole() {
    // Started from the desktop, the parent has no console and nothing changes.
    if (::AttachConsole(ATTACH_PARENT_PROCESS) == 0) {
        return;
    }
    toConsole(STD_INPUT_HANDLE, stdin, "CONIN$", "r");
    toConsole(STD_OUTPUT_HANDLE, stdout, "CONOUT$", "w");
    toConsole(STD_ERROR_HANDLE, stderr, "CONOUT$", "w");
}

}  // namespace k7
