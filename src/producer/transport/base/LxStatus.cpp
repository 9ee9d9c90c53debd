/*
 * Translates between errno values, Windows error numbers, the transport's 32-bit LxStatus and the
 * 16-bit status word of a GVCP acknowledge, and puts statuses into words. An errno goes through
 * kErrnoTable to a Windows number and from there into an LxStatus; decoding takes the same way
 * back to reach the C library's text. LxStatusDescription has the widest reach: it tries that
 * system text first, then the library's own table, then the camera's GVCP answers, and ends with
 * the bare number.
 */
#include "transport/base/LxStatus.h"

#include "transport/base/LxTrace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace {

// One row serves both directions. ErrnoToWin32 and Win32ToErrno each take the first match, so a
// value repeated in either column would break the round trip.
struct ErrnoEntry {
    int err;
    uint32_t win32;
};

// The errno -> Windows number table documented in LxStatus.h.
constexpr ErrnoEntry kErrnoTable[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {EAGAIN, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
    {ENOENT, 2},
    {EPERM, 5},
    {ENOMEM, 8},
    {ENOSYS, 50},
    {ENOSPC, 112},
    {EBUSY, 170},
    {EEXIST, 183},
    {EIO, 1117},
    {ETIME, LxWin32::kWaitTimeout},
    {ECANCELED, LxWin32::kOperationAborted},
};

// Longest text any system error has here, with room to spare.
constexpr size_t kTextMax = 1024;

}  // namespace

// The order of the tests matters: a value with bit 29 set, such as 0xE1018006, must leave
// unchanged before the last line could cut it to its low word. Time-out and abort get the
// library's own codes; other numbers are packed below 0xC007, so 10035 (0x2733) becomes
// 0xC0072733.
LxStatus MapWin32Error(LxWin32Error error) {
    if (error & 0x20000000u) return LxStatus{error.value};  // a transport status already
    if (error == 0) return LX_OK;
    if (error == LxWin32::kWaitTimeout) return LX_E_TIMEOUT;
    if (error == LxWin32::kOperationAborted) return LX_E_ABORTED;
    return LxStatus{0xC0070000u + (error & 0xFFFFu)};
}

LxWin32Error ErrnoToWin32(int err) {
    if (err == 0) return LxWin32Error(0);
    // The table has a row for EAGAIN only, so a platform where EWOULDBLOCK is a different number
    // still finds it.
    if (err == EWOULDBLOCK) err = EAGAIN;
    for (const auto& e : kErrnoTable) {
        if (e.err == err) return LxWin32Error(e.win32);
    }
    // An errno without a row is carried as an offset from kErrnoBase, which Win32ToErrno subtracts
    // again.
    return LxWin32Error(LxWin32::kErrnoBase + static_cast<uint32_t>(err));
}

// ETIME takes the kWaitTimeout row and so becomes LX_E_TIMEOUT, while ETIMEDOUT goes by its own
// number 10060 and becomes 0xC007274C.
LxStatus MapErrno(int err) {
    return MapWin32Error(ErrnoToWin32(err));
}

// Answers 0 when the number has no errno, which FormatSystemErrorText takes as "no text". Both
// bounds of the offset range are exclusive, so errno values 1 to 4095 come back.
int Win32ToErrno(LxWin32Error error) {
    for (const auto& e : kErrnoTable) {
        if (e.win32 == error) return e.err;
    }
    if (error > LxWin32::kErrnoBase && error < LxWin32::kErrnoBase + 0x1000) {
        return static_cast<int>(error - LxWin32::kErrnoBase);
    }
    return 0;
}

// Bit 15 of the GVCP word marks an error and selects the prefix: 0x8006 becomes 0xE1018006, while
// a nonzero word without it, such as 0x0100, becomes 0x61010100.
LxStatus MapGvcpStatus(uint16_t gvcpStatus) {
    if (gvcpStatus == 0) return LX_OK;
    if (gvcpStatus & 0x8000) return LxStatus{0xE1010000u + gvcpStatus};
    return LxStatus{0x61010000u | gvcpStatus};
}

uint16_t MapToGvcpStatus(LxStatus status) {
    if (status == LX_OK) return 0;
    const uint32_t value = LxValue(status);
    // Ignoring the top four bits accepts both prefixes MapGvcpStatus makes, 0xE101 and 0x6101, so
    // its statuses return to the word they came from.
    if (((value >> 16) & 0x0FFFu) == 0x101) return static_cast<uint16_t>(value & 0xFFFFu);
    return 0x8008;  // GEV_STATUS_ERROR: no more precise GVCP status exists
}

namespace {

// The system's text of a Windows-numbered error; an error without a text fails like a missing
// message would.
LxStatus FormatStatusMessage(LxStatus status, std::string& out) {
    // The mask drops the top three bits, so 0xC0072733 gives facility 7 and its low word 10035
    // leads back to EAGAIN.
    const uint32_t facility = (LxValue(status) >> 16) & 0x1FFFu;
    if (facility == 7) {
        out = FormatSystemErrorText(LxWin32Error(LxValue(status) & 0xFFFFu));
        if (!out.empty()) {
            out += '\n';  // system texts end with a line break
            return LX_OK;
        }
    }
    LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to retrieve LX status message. (0x%08x)",
             LxValue(status));
    return MapWin32Error(LxWin32::kMessageNotFound);
}

// The NIC driver agent's texts live in its message file, which only exists with its driver.
LxStatus DecodeNicAgentStatus(LxStatus status, std::string&) {
    LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
             "Failed to load resource dll for i8254x status messages. (0x%08x)", LxValue(status));
    return MapWin32Error(LxWin32::kModNotFound);
}

}  // namespace

// Passing a null text with size 0 asks for the length alone. The length leaves out the terminating
// null, so a caller needs one byte more for the text.
LxStatus LxDecodeStatus(LxStatus status, char* text, size_t size, size_t* length) {
    if (text == nullptr && size != 0) return LX_E_INVALID_PARAMETER;
    std::string message;
    LxStatus result;
    if ((LxValue(status) & 0x0FFF0000u) == 0x01100000u) {
        result = DecodeNicAgentStatus(status, message);
        if (result != LX_OK) {
            LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE,
                     "Failed decode i8254x status code 0x%08X. Status = 0x%08X.", LxValue(status),
                     LxValue(result));
            return result;
        }
    } else {
        result = FormatStatusMessage(status, message);
        if (result != LX_OK) {
            LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE,
                     "Failed decode LX status code 0x%08X. Status = 0x%08X.", LxValue(status),
                     LxValue(result));
            return result;
        }
    }
    if (message.empty()) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE,
                 "Invalid message returned from LxDecodeStatus/DecodeStatus");
        return LX_E_NOT_AVAILABLE;
    }
    // Set before the size check, so a caller told LX_E_BUFFER_TOO_SMALL also learns the length to
    // allocate for; nothing is written to the text in that case.
    if (length != nullptr) *length = message.size();
    if (text == nullptr) return LX_OK;
    if (message.size() + 1 > size) return LX_E_BUFFER_TOO_SMALL;
    std::memcpy(text, message.c_str(), message.size() + 1);
    return LX_OK;
}

std::ostream& operator<<(std::ostream& out, LxStatus status) {
    // Formatting into a local buffer leaves the stream's own base and fill settings as they were.
    // The ten characters and the null fit in 16.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", LxValue(status));
    return out << text;
}

std::string FormatSystemErrorText(LxWin32Error error) {
    const int err = Win32ToErrno(error);
    if (err == 0) return {};
    char buf[256];
    // This is the GNU strerror_r, which returns the text and may leave `buf` unused, so the
    // returned pointer is what must be read.
    std::string text = strerror_r(err, buf, sizeof buf);
    return text.substr(0, 2047);
}

// An empty string stands for every failure to decode; the status of the failure itself is dropped.
std::string LxStatusText(LxStatus status) {
    char text[kTextMax];
    if (LxDecodeStatus(status, text, sizeof text, nullptr) != LX_OK) return {};
    return text;
}

// Output longer than 255 characters is cut off, and a formatting error gives an empty string.
std::string FormatText(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return {};
    return text;
}

namespace {

struct StatusText {
    LxStatus status;
    const char* text;
};

// The library's own codes.
constexpr StatusText kOwnTexts[] = {
    {LX_OK, "No error"},
    {LX_I_NO_DATA, "No data is waiting"},
    {LX_E_OUT_OF_MEMORY, "Not enough memory"},
    {LX_E_ABORTED, "The operation was aborted"},
    {LX_E_INVALID_PARAMETER, "A parameter is invalid or out of range"},
    {LX_E_TIMEOUT, "The operation timed out"},
    {LX_E_UNSUPPORTED_ADDRESS, "Only IPv4 addresses are supported"},
    {LX_E_INCOMPLETE_HEADER, "The camera's answer is shorter than its header"},
    {LX_E_UNEXPECTED_RESPONSE, "The camera's answer does not match the command"},
    {LX_E_INCOMPLETE_MESSAGE, "A message is shorter than its kind requires"},
    {LX_E_BUFFER_TOO_SMALL, "The buffer is too small"},
    {LX_E_NOT_AVAILABLE, "Not available in the current state"},
    {LX_E_BUFFER_INCOMPLETE, "Packets of the frame are missing"},
    {LX_E_BUFFER_OVERFLOW, "More data than the buffer can hold"},
    {LX_E_DISCONNECTED, "The camera does not answer any more"},
    {LX_E_BUFFER_FLUSHED, "The buffer was flushed before a frame filled it"},
    {LX_E_HEARTBEAT_TOO_SMALL, "The heartbeat time-out is below 500 ms"},
    {LX_E_INVALID_GRABBER_TYPE, "No stream grabber of this type exists"},
    {LX_E_NO_MESSAGE_CHANNEL, "The camera has no message channel"},
    {LX_E_RESOURCES, "The stream's resources are used up or allocated already"},
    // The control channel's own verdict after its last attempt, not an answer of the camera.
    {LX_E_GVCP_NO_MESSAGE,
     "No answer came from the camera (it did not refuse: every attempt "
     "went unanswered)"},
};

// The camera's GVCP answers (the acknowledge's status word).
constexpr struct {
    uint16_t status;
    const char* text;
} kGvcpTexts[] = {
    {0x8001, "the command is not implemented"},
    {0x8002, "a parameter is invalid"},
    {0x8003, "the address does not exist"},
    {0x8004, "the address is write-protected"},
    {0x8005, "the address or size is not aligned"},
    {0x8006, "access is denied (another application controls the camera)"},
    {0x8007, "the camera is busy"},
    {0x800C, "the packet is no longer available"},
    {0x800E, "the command's header is invalid"},
};

}  // namespace

// Never answers an empty text for an unknown status. For example, 0xE1018007 has no system text
// and no row in kOwnTexts, so it ends as "The camera refused: the camera is busy".
std::string LxStatusDescription(LxStatus status) {
    std::string text = LxStatusText(status);
    // Removes the line break that FormatStatusMessage appended, so the text can stand inside a
    // sentence or log line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty()) return text;
    // Searched before the GVCP range below, so a code with that prefix that the library defines
    // itself gets its own wording.
    for (const StatusText& t : kOwnTexts) {
        if (t.status == status) return t.text;
    }
    const uint32_t value = LxValue(status);
    if ((value & 0xFFFF0000u) == 0xE1010000u) {
        const auto gvcp = static_cast<uint16_t>(value & 0xFFFFu);
        for (const auto& t : kGvcpTexts) {
            if (t.status == gvcp) return FormatText("The camera refused: %s", t.text);
        }
        return FormatText("The camera refused with GVCP status 0x%04X", gvcp);
    }
    return FormatText("Unknown transport status 0x%08X", value);
}
