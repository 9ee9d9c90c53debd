/*
 * Decides which of two infos is listed first. Both infoLess forms compare device classes through
 * compareClasses, and the camera form goes on to the serial numbers when the classes are equal.
 */
#include "minimalsdk/InfoOrder.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace Lumen {
namespace {

// Negative: a before b; positive: b before a; 0: same class.
int compareClasses(const CInfoBase& a, const CInfoBase& b) {
    const GenICam::gcstring ca = a.GetDeviceClass();
    const GenICam::gcstring cb = b.GetDeviceClass();
    if (ca == cb) return 0;
    const int ra = deviceClassRank(ca);
    const int rb = deviceClassRank(cb);
    // The higher rank comes first: GigE (5) against GenTL (1) gives -1.
    if (ra != rb) return ra > rb ? -1 : 1;
    // The ranked classes have distinct ranks, so two different classes with equal ranks are both
    // 0. The emulator has to be tested before the names, or it would sort among them.
    if (ca == kCameraEmulatorDeviceClass) return 1;
    if (cb == kCameraEmulatorDeviceClass) return -1;
    return ca < cb ? -1 : 1;
}

std::optional<std::uint64_t> numericSerial(const GenICam::gcstring& serial) {
    const std::string& s = serial.str();
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;  // too large
    return v;
}

}  // namespace

int deviceClassRank(const GenICam::gcstring& deviceClass) {
    static const struct {
        const char* name;
        int rank;
    } kRanks[] = {{kGigEDeviceClass, 5},
                  {kUsb3DeviceClass, 4},
                  {kCoaXPressDeviceClass, 3},
                  {kCameraLinkDeviceClass, 2},
                  {kGenTLDeviceClass, 1}};
    for (const auto& r : kRanks)
        if (deviceClass == r.name) return r.rank;
    return 0;
}

bool infoLess(const CInfoBase& a, const CInfoBase& b) {
    return compareClasses(a, b) < 0;
}

bool infoLess(const CDeviceInfo& a, const CDeviceInfo& b) {
    if (const int c = compareClasses(a, b); c != 0) return c < 0;
    const GenICam::gcstring sa = a.GetSerialNumber();
    const GenICam::gcstring sb = b.GetSerialNumber();
    const auto na = numericSerial(sa);
    const auto nb = numericSerial(sb);
    // By value "9" comes before "10", which as text would be the other way round; "007" and "7"
    // count as equal.
    if (na && nb) return *na < *nb;
    if (na || nb) return na.has_value();
    return sa < sb;
}

}  // namespace Lumen
