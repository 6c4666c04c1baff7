#include "platform/file_lock.h"

#include "platform/system_error.h"

#include <QCoreApplication>

#include <io.h>
#include <windows.h>

#include <restartmanager.h>

#include <vector>

namespace k7 {

namespace {

// The lock covers one byte far beyond the end of any table or log, not the records: a byte
// range locked on Windows cannot be read through other handles, and the records stay readable
// while a run writes them (an operator looking at the table in a viewer). Every writer locks
// this same byte, so one holds it at a time.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// The one other process that has the file open, as the system's Restart Manager lists it;
// nothing when it lists none, more than one, or cannot say.
std::optional<DWORD> otherProcessWithFileOpen(HANDLE file) {
    std::vector<wchar_t> path(MAX_PATH + 1);
    DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED);
    }
    if (length == 0 || length >= path.size()) {
        return std::nullopt;
    }
    DWORD session = 0;
    wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
    if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<DWORD> holder;
    LPCWSTR names[] = {path.data()};
    if (::RmRegisterResources(session, 1, names, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        UINT needed = 0;
        UINT count = 8;
        RM_PROCESS_INFO found[8] = {};
        DWORD reasons = 0;
        if (::RmGetList(session, &needed, &count, found, &reasons) == ERROR_SUCCESS) {
            const DWORD self = ::GetCurrentProcessId();
            for (UINT i = 0; i < count; ++i) {
                if (found[i].Process.dwProcessId == self) {
                    continue;
                }
                if (holder) {
                    holder.reset();
                    break;
                }
                holder = found[i].Process.dwProcessId;
            }
        }
    }
    ::RmEndSession(session);
    return holder;
}

}  // namespace

std::optional<QString> lockForWriting(int fileHandle) {
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fileHandle));
    if (file == INVALID_HANDLE_VALUE) {
        return systemErrorText(ERROR_INVALID_HANDLE);
    }
    OVERLAPPED at = {};
    at.OffsetHigh = kLockOffsetHigh;
    // Held through the open handle; the system drops it when the handle closes or the process
    // ends, however it ends.
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        return std::nullopt;
    }
    const DWORD reason = ::GetLastError();
    if (reason != ERROR_LOCK_VIOLATION && reason != ERROR_IO_PENDING) {
        return systemErrorText(reason);
    }
    if (const std::optional<DWORD> holder = otherProcessWithFileOpen(file)) {
        return QStringLiteral("another run is writing it (process %1)").arg(*holder);
    }
    return QStringLiteral("another run is writing it");
}

}  // namespace k7
