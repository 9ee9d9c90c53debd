#pragma once
// Transport status codes: 32-bit values laid out like an HRESULT (bits 30-31 severity, bit 29
// customer, bits 16-27 facility, bits 0-15 code), held in a type of their own (LxStatus). Every
// operation of the transport library answers one of these; nothing is thrown across its
// interfaces.
//
// How failures cross each boundary, bottom to top:
//   from                        carried as             crosses as
//   system call (posix)         errno                  LxStatus: MapErrno (table below)
//   driver request, Win32 API   LxWin32Error           LxStatus: MapWin32Error
//   GVCP acknowledge            16-bit GVCP status     LxStatus: MapGvcpStatus (and back:
//                                                      MapToGvcpStatus)
//   vedevov (GVSP receive)      GVSP_ status, a plain  LxStatus of the same number, in one
//                               uint32_t               place of the socket grabber (FromGvsp)
//   transport -> gev modules    LxStatus               GC_ERROR (GC_ERR_IO on port access; else
//                                                      StoreTransportError: text as last error)
//   delivered buffer (gev)      LxStatus               its number (LxValue) and text in the
//                                                      buffer's error-code and message infos
//   gentl modules -> exports    GC_ERROR or exception  GC_ERROR; std::invalid_argument and
//                                                      std::out_of_range on register access ->
//                                                      GC_ERR_INVALID_ADDRESS, access_error ->
//                                                      GC_ERR_ACCESS_DENIED, any other ->
//                                                      GC_ERR_ERROR; stored as last error
//   genapi node map, its port   exception              GenICam exceptions to the caller (a port
//                                                      reports a failed access by throwing)
//
// System errors keep the Windows Sockets number where one exists, so that a status read in a
// log means the same on every platform: 0xC0070000 + number. The errno -> number table:
//
//   errno            number  status        errno            number  status
//   EINTR            10004   0xC0072714    ENETRESET        10052   0xC0072744
//   EBADF            10009   0xC0072719    ECONNABORTED     10053   0xC0072745
//   EACCES           10013   0xC007271D    ECONNRESET       10054   0xC0072746
//   EFAULT           10014   0xC007271E    ENOBUFS          10055   0xC0072747
//   EINVAL           10022   0xC0072726    EISCONN          10056   0xC0072748
//   EMFILE           10024   0xC0072728    ENOTCONN         10057   0xC0072749
//   EAGAIN           10035   0xC0072733    ESHUTDOWN        10058   0xC007274A
//   EINPROGRESS      10036   0xC0072734    ETOOMANYREFS     10059   0xC007274B
//   EALREADY         10037   0xC0072735    ETIMEDOUT        10060   0xC007274C
//   ENOTSOCK         10038   0xC0072736    ECONNREFUSED     10061   0xC007274D
//   EDESTADDRREQ     10039   0xC0072737    ELOOP            10062   0xC007274E
//   EMSGSIZE         10040   0xC0072738    ENAMETOOLONG     10063   0xC007274F
//   EPROTOTYPE       10041   0xC0072739    EHOSTDOWN        10064   0xC0072750
//   ENOPROTOOPT      10042   0xC007273A    EHOSTUNREACH     10065   0xC0072751
//   EPROTONOSUPPORT  10043   0xC007273B    ENOTEMPTY        10066   0xC0072752
//   ESOCKTNOSUPPORT  10044   0xC007273C    EUSERS           10068   0xC0072754
//   EOPNOTSUPP       10045   0xC007273D    EDQUOT           10069   0xC0072755
//   EPFNOSUPPORT     10046   0xC007273E    ESTALE           10070   0xC0072756
//   EAFNOSUPPORT     10047   0xC007273F    EREMOTE          10071   0xC0072757
//   EADDRINUSE       10048   0xC0072740
//   EADDRNOTAVAIL    10049   0xC0072741    Win32 numbers where no socket number exists:
//   ENETDOWN         10050   0xC0072742    ENOENT 2, EPERM 5, ENOMEM 8, ENOSYS 50,
//   ENETUNREACH      10051   0xC0072743    ENOSPC 112, EBUSY 170, EEXIST 183, EIO 1117,
//                                          ETIME 258 -> LX_E_TIMEOUT, ECANCELED 995 -> LX_E_ABORTED
//
// Any other errno e becomes 0xC0070000 + 0x7000 + e (a range no Windows error uses), so the
// original errno stays readable. A datagram longer than the receive buffer (MSG_TRUNC) is
// reported as EMSGSIZE, 0xC0072738 (LX_E_MESSAGE_TOO_LONG), and the datagram is lost.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

// A status: a type of its own, so that no integer passes for a status and no status for an
// integer. Every function that answers one is [[nodiscard]] through the type; a caller that
// drops one writes why. The number itself is read only through LxValue (trace lines print it
// as 0x%08x), and a number becomes a status only by an explicit LxStatus{n}. Win32 numbers are
// a type of their own (LxWin32Error) and become a status only through MapWin32Error.
// The layout tool would glue the braces to the type after the attribute.
// clang-format off
enum class [[nodiscard]] LxStatus : uint32_t {};
// clang-format on

// The number of a status, for trace lines and for the few places that store it as a number.
constexpr uint32_t LxValue(LxStatus s) {
    return static_cast<uint32_t>(s);
}

constexpr LxStatus LX_OK{0x00000000};
constexpr LxStatus LX_I_NO_DATA{0x21000001};

constexpr LxStatus LX_E_OUT_OF_MEMORY{0xE1000002};
constexpr LxStatus LX_E_ABORTED{0xE1000003};
constexpr LxStatus LX_E_INVALID_PARAMETER{0xE1000006};
constexpr LxStatus LX_E_TIMEOUT{0xE1000007};
constexpr LxStatus LX_E_UNSUPPORTED_ADDRESS{0xE1000009};
constexpr LxStatus LX_E_INCOMPLETE_HEADER{0xE100000A};
constexpr LxStatus LX_E_UNEXPECTED_RESPONSE{0xE100000B};
constexpr LxStatus LX_E_INCOMPLETE_MESSAGE{0xE100000C};
constexpr LxStatus LX_E_BUFFER_TOO_SMALL{0xE100000D};
constexpr LxStatus LX_E_NOT_AVAILABLE{0xE1000013};
constexpr LxStatus LX_E_BUFFER_INCOMPLETE{0xE1000014};
constexpr LxStatus LX_E_BUFFER_OVERFLOW{0xE1000015};
constexpr LxStatus LX_E_DISCONNECTED{0xE1000016};
constexpr LxStatus LX_E_BUFFER_FLUSHED{0xE1000017};
constexpr LxStatus LX_E_HEARTBEAT_TOO_SMALL{0xE1000018};
constexpr LxStatus LX_E_INVALID_GRABBER_TYPE{0xE1000019};
constexpr LxStatus LX_E_NO_MESSAGE_CHANNEL{0xE100001A};
constexpr LxStatus LX_E_RESOURCES{0xE100001D};

// GVCP acknowledge statuses the library names.
constexpr LxStatus LX_E_GVCP_NOT_IMPLEMENTED{0xE1018001};
constexpr LxStatus LX_E_GVCP_INVALID_PARAMETER{0xE1018002};
constexpr LxStatus LX_E_GVCP_ACCESS_DENIED{0xE1018006};
// The control channel got no acknowledge after all attempts.
constexpr LxStatus LX_E_GVCP_NO_MESSAGE{0xE101800B};

// A Windows or Windows Sockets error number (what the system's last-error call answers on
// Windows), never a status: MapWin32Error turns one into a status.
struct [[nodiscard]] LxWin32Error {
    uint32_t value = 0;
    constexpr LxWin32Error() = default;
    constexpr explicit LxWin32Error(uint32_t number) : value(number) {}
    constexpr operator uint32_t() const { return value; }
};

// Windows error numbers the library keeps using by number.
namespace LxWin32 {
constexpr LxWin32Error kInvalidParameter{87};   // ERROR_INVALID_PARAMETER
constexpr LxWin32Error kWaitTimeout{258};       // WAIT_TIMEOUT
constexpr LxWin32Error kOperationAborted{995};  // ERROR_OPERATION_ABORTED
constexpr LxWin32Error kModNotFound{126};       // ERROR_MOD_NOT_FOUND
constexpr LxWin32Error kMessageNotFound{317};   // ERROR_MR_MID_NOT_FOUND
constexpr LxWin32Error kWsaEmsgsize{10040};
constexpr uint32_t kErrnoBase = 0x7000;  // errno values without a Windows number
}  // namespace LxWin32

// A received datagram did not fit the buffer and was lost.
constexpr LxStatus LX_E_MESSAGE_TOO_LONG{0xC0070000u + LxWin32::kWsaEmsgsize};

// Writes a status as its number, 0x and eight hexadecimal digits (test messages, logs).
std::ostream& operator<<(std::ostream& out, LxStatus status);

// A status is a failure when both severity bits are set.
constexpr bool LxFailed(LxStatus s) {
    return (LxValue(s) & 0xC0000000u) == 0xC0000000u;
}

// Win32/WinSock number -> status. A value with the customer bit is a status already.
LxStatus MapWin32Error(LxWin32Error error);
// errno -> Win32/WinSock number (table above) and -> status.
LxWin32Error ErrnoToWin32(int err);
LxStatus MapErrno(int err);
// Win32/WinSock number -> errno, or 0 when the number came from no errno.
int Win32ToErrno(LxWin32Error error);

// GVCP acknowledge status (host order) -> status, and back for answers the listener sends.
LxStatus MapGvcpStatus(uint16_t gvcpStatus);
uint16_t MapToGvcpStatus(LxStatus status);

// Text of a status. Only system errors (and, where its message file exists, the NIC agent's
// codes) have a text; the library's own codes have none and the call fails. A null buffer with
// size 0 asks only for the length (without the NUL).
LxStatus LxDecodeStatus(LxStatus status, char* text, size_t size, size_t* length);

// The system's text of a Windows-numbered error for trace lines, without line breaks (at most
// 2047 bytes); empty when the number has none.
std::string FormatSystemErrorText(LxWin32Error error);

// Text of a status for messages, empty when there is none (at most 1023 bytes).
std::string LxStatusText(LxStatus status);
// What a user reads for a status, never empty and one line: the system's text of a system
// error, the library's own text of its codes and of the camera's GVCP answers, else a text
// that says the status is unknown.
std::string LxStatusDescription(LxStatus status);

// printf-style text of at most 255 characters.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
