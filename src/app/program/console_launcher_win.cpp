// k7console.com: the console program a command prompt starts for "k7console" (it prefers .com to
// .exe), beside the windowed k7console.exe. It runs k7console.exe with the same arguments and
// standard streams, in the same console, waits for it and ends with its exit status, so that a
// run typed at the prompt holds the prompt, prints there and leaves its status in %ERRORLEVEL%.
// Ctrl-C and Ctrl-Break reach k7console.exe through the console they share; this program only
// waits on.

#include <windows.h>

#include <string>

namespace {

HANDLE child = nullptr;

// How long the system lets a console program go on after its window closes (about five
// seconds): the launcher waits for k7console.exe as long, so that the prompt's window stays
// until the run has stopped.
constexpr DWORD kCloseGrace = 5000;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (child != nullptr) {
                ::WaitForSingleObject(child, kCloseGrace);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

// The command line after the program's own name, as the system handed it over.
const wchar_t* argumentsAfterProgram(const wchar_t* line) {
    bool quoted = false;
    for (; *line != L'\0'; ++line) {
        if (*line == L'"') {
            quoted = !quoted;
        } else if (!quoted && (*line == L' ' || *line == L'\t')) {
            break;
        }
    }
    return line;
}

void fail(const wchar_t* what, DWORD reason) {
    wchar_t* text = nullptr;
    ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, reason, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = L"k7console: ";
    message += what;
    message += L": ";
    message += text != nullptr ? text : L"unknown error\r\n";
    if (text != nullptr) {
        ::LocalFree(text);
    }
    DWORD written = 0;
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!::WriteConsoleW(error, message.c_str(), static_cast<DWORD>(message.size()), &written,
                         nullptr)) {
        std::string bytes(message.begin(), message.end());
        ::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}

}  // namespace

int main() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) {
            fail(L"cannot find where it was started from", ::GetLastError());
            return 2;
        }
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    // k7console.com -> k7console.exe, in the same folder.
    const std::size_t dot = program.find_last_of(L'.');
    program = program.substr(0, dot) + L".exe";

    std::wstring commandLine = L"\"" + program + L"\"";
    commandLine += argumentsAfterProgram(::GetCommandLineW());

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE* given[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    for (int i = 0; i < 3; ++i) {
        const HANDLE stream = ::GetStdHandle(streams[i]);
        // The program gets these very streams (a file or pipe the prompt redirected included).
        if (stream != nullptr && stream != INVALID_HANDLE_VALUE) {
            ::SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        *given[i] = stream;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);

    PROCESS_INFORMATION started = {};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &started)) {
        fail(L"cannot start k7console.exe", ::GetLastError());
        return 2;
    }
    ::CloseHandle(started.hThread);
    child = started.hProcess;
    ::WaitForSingleObject(child, INFINITE);
    DWORD status = 2;
    ::GetExitCodeProcess(child, &status);
    return static_cast<int>(status);
}
