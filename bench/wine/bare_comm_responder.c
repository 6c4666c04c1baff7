/* The same exchange as the console's, with nothing but the system's communications calls: the
 * frame of "AP", the acknowledge awaited on the driver's receive event, the enquiry, and the
 * status reply read off the line. Prints the time from the frame written to the enquiry
 * written, over COUNT exchanges, for the console's adapter to be held against.
 *
 *   bare_comm_responder.exe COM5 [COUNT]
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

/* Counter ticks per second. main fills it in before the first exchange, because microsecondsSince
   divides by it. */
static LARGE_INTEGER frequency;

/* Scales before dividing, in floating point, so fractions of a tick rate survive: at 10,000,000
   ticks per second, a difference of 25,000 ticks gives 2,500 microseconds. */
static double microsecondsSince(LARGE_INTEGER start) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)(now.QuadPart - start.QuadPart) * 1e6 / (double)frequency.QuadPart;
}

/* Looks at the driver's receive queue without taking anything out. A byte in held has already left
   that queue and is not counted here, so callers test heldCount first. */
static DWORD queued(HANDLE port) {
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(port, &errors, &status)) {
        fprintf(stderr, "ClearCommError failed: %lu\n", GetLastError());
        exit(1);
    }
    return status.cbInQue;
}

/* Returns once the write has completed. The OVERLAPPED lives on this stack frame, so a pending
   write has to be waited out before the function ends. */
static void writeAll(HANDLE port, HANDLE event, const char* bytes, DWORD length) {
    OVERLAPPED overlapped = {0};
    DWORD written = 0;
    overlapped.hEvent = event;
    ResetEvent(event);
    if (!WriteFile(port, bytes, length, &written, &overlapped)) {
        /* On an overlapped handle ERROR_IO_PENDING means the write is under way;
           GetOverlappedResult with TRUE then blocks until it is finished. */
        if (GetLastError() != ERROR_IO_PENDING ||
            !GetOverlappedResult(port, &overlapped, &written, TRUE)) {
            fprintf(stderr, "WriteFile failed: %lu\n", GetLastError());
            exit(1);
        }
    }
}

/* 0 or 1: whether held contains a byte that waitByReading took off the line and readQueued has not
   handed out yet. */
static int heldCount;
static char held;

/* Takes what has already arrived, up to room, and returns 0 when there is nothing. The held byte
   goes first and alone, since it came before whatever is queued. Asking for no more than the
   queued count keeps ReadFile from waiting, even under the blocking timeouts set in waitForInput. */
static DWORD readQueued(HANDLE port, HANDLE event, char* bytes, DWORD room) {
    OVERLAPPED overlapped = {0};
    DWORD count;
    DWORD read = 0;
    if (heldCount > 0 && room > 0) {
        bytes[0] = held;
        heldCount = 0;
        return 1;
    }
    count = queued(port);
    if (count > room) {
        count = room;
    }
    if (count == 0) {
        return 0;
    }
    overlapped.hEvent = event;
    ResetEvent(event);
    if (!ReadFile(port, bytes, count, &read, &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING ||
            !GetOverlappedResult(port, &overlapped, &read, TRUE)) {
            fprintf(stderr, "ReadFile failed: %lu\n", GetLastError());
            exit(1);
        }
    }
    return read;
}

/* Set once the system gives a wait on the receive event up at once (Wine on a pseudo-terminal):
 * waits then read one byte, held for the next read, as the console's adapter does. */
static int eventWaitsFail = 0;

/* Leaves a one-byte read pending as the wait. It needs the blocking timeouts, as under those main
   sets the read would end at once with nothing. heldCount must be 0 on entry, or the unread byte
   would be overwritten; waitForInput sees to that. */
static int waitByReading(HANDLE port, HANDLE event, DWORD milliseconds) {
    OVERLAPPED overlapped = {0};
    DWORD read = 0;
    overlapped.hEvent = event;
    ResetEvent(event);
    if (!ReadFile(port, &held, 1, &read, &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            fprintf(stderr, "ReadFile failed: %lu\n", GetLastError());
            exit(1);
        }
        if (WaitForSingleObject(event, milliseconds) != WAIT_OBJECT_0) {
            CancelIoEx(port, &overlapped);
        }
        /* Waits even after the cancel, because the driver may use overlapped and held until the
           read has ended. A byte that slipped in before the cancel took effect still counts as
           read. */
        if (!GetOverlappedResult(port, &overlapped, &read, TRUE)) {
            read = 0;
        }
    }
    heldCount = (int)read;
    return heldCount > 0;
}

/* Blocks on the receive event until a byte is queued or the milliseconds pass. */
static int waitForInput(HANDLE port, HANDLE event, DWORD milliseconds) {
    OVERLAPPED overlapped = {0};
    DWORD mask = 0;
    DWORD ignored = 0;
    int ready;
    if (heldCount > 0 || queued(port) > 0) {
        return 1;
    }
    if (eventWaitsFail) {
        return waitByReading(port, event, milliseconds);
    }
    overlapped.hEvent = event;
    ResetEvent(event);
    /* An event reported at once may belong to a byte that has since been read, so the queue
       decides the answer. */
    if (WaitCommEvent(port, &mask, &overlapped)) {
        return queued(port) > 0;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        fprintf(stderr, "WaitCommEvent failed: %lu\n", GetLastError());
        exit(1);
    }
    /* A byte may have come between the first look at the queue and the start of the wait; this
       second look avoids sleeping on it. */
    if (queued(port) == 0) {
        WaitForSingleObject(event, milliseconds);
    }
    ready = queued(port) > 0;
    /* The wait is not kept: ended here, so that its OVERLAPPED may go. */
    SetCommMask(port, EV_RXCHAR);
    /* Switches for the rest of the run when the wait was aborted and no byte came. This call still
       returns 0, possibly early; the caller's loop asks again and then goes through waitByReading. */
    if (!GetOverlappedResult(port, &overlapped, &ignored, TRUE) &&
        GetLastError() == ERROR_OPERATION_ABORTED && !ready) {
        /* With these values a read returns as soon as one byte is there, and its own limit is so
           long that the caller's milliseconds decide when to give up. */
        COMMTIMEOUTS blocking = {MAXDWORD, MAXDWORD, MAXDWORD - 1, 0, 0};
        SetCommTimeouts(port, &blocking);
        eventWaitsFail = 1;
    }
    return ready;
}

/* Compares rather than subtracts: 900.2 - 900.7 turned into an int would be 0 and call the two
   equal. */
static int compareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    /* An array of characters, not a string, so sizeof gives exactly the five bytes to send, with
       no terminating zero. */
    const char frame[] = {0x02, 'A', 'P', 0x03, 0x10};
    const char enquiry = 0x05;
    char name[64];
    char reply[64];
    int count = argc > 2 ? atoi(argv[2]) : 200;
    int answered = 0;
    double* times;
    HANDLE port;
    HANDLE waitEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE ioEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    DCB dcb = {0};
    /* An interval of MAXDWORD with zero totals makes reads return at once with what is queued;
       zero write totals put no limit on writes. */
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 0};
    int i;

    if (argc < 2 || count <= 0) {
        fprintf(stderr, "usage: bare_comm_responder COMn [COUNT]\n");
        return 64;
    }
    QueryPerformanceFrequency(&frequency);
    /* The device prefix is what lets CreateFile open ports above COM9; COM12 becomes \\.\COM12. */
    snprintf(name, sizeof name, "\\\\.\\%s", argv[1]);
    port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, NULL);
    if (port == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "%s: CreateFile failed: %lu\n", argv[1], GetLastError());
        return 1;
    }
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(port, &dcb) || !SetCommTimeouts(port, &timeouts) ||
        !SetCommMask(port, EV_RXCHAR)) {
        fprintf(stderr, "%s: the line settings failed: %lu\n", argv[1], GetLastError());
        return 1;
    }
    /* Drops bytes left from earlier traffic, which would be taken for the first acknowledge. */
    PurgeComm(port, PURGE_RXCLEAR);

    times = calloc((size_t)count, sizeof *times);
    for (i = 0; i < count; ++i) {
        LARGE_INTEGER start;
        char ack = 0;
        int got = 0;
        QueryPerformanceCounter(&start);
        writeAll(port, ioEvent, frame, sizeof frame);
        /* A wait can come back empty before its time, so the loop repeats it until a byte is read
           or two seconds are seen to have passed. */
        while (microsecondsSince(start) < 2e6 && got == 0) {
            if (waitForInput(port, waitEvent, 2000)) {
                got = (int)readQueued(port, ioEvent, &ack, 1);
            }
        }
        if (got == 0 || ack != 0x06) {
            continue;
        }
        writeAll(port, ioEvent, &enquiry, 1);
        times[answered++] = microsecondsSince(start);
        {
            /* The status reply, nine bytes, off the line before the next frame. */
            DWORD have = 0;
            LARGE_INTEGER replyStart;
            QueryPerformanceCounter(&replyStart);
            /* Untimed, as the figure is already stored. Reply bytes left on the line would be read
               as the next acknowledge. */
            while (have < 9 && microsecondsSince(replyStart) < 1e6) {
                if (waitForInput(port, waitEvent, 100)) {
                    have += readQueued(port, ioEvent, reply + have, sizeof reply - have);
                }
            }
        }
    }
    qsort(times, (size_t)answered, sizeof *times, compareDoubles);
    if (answered == 0) {
        printf("bare Win32: none of %d exchanges answered\n", count);
        return 1;
    }
    /* With 200 answers sorted, the median is entry 100 and the p90 entry 180. Both indexes stay
       below answered, even when it is 1. */
    printf("bare Win32: %d of %d exchanges answered; frame to enquiry median %.3f ms, "
           "p90 %.3f ms\n",
           answered, count, times[answered / 2] / 1000.0, times[answered * 9 / 10] / 1000.0);
    CloseHandle(port);
    free(times);
    return answered == count ? 0 : 1;
}
