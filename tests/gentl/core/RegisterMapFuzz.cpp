// Port accesses with arbitrary addresses and sizes against a module-like register map: every
// access either copies within the register it names or is refused with an exception.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "gentl/core/CRegisterMap.h"

namespace {

class Space : public rg::gentl::IRegisterSpace {
public:
    bool OnRegisterWrite(uint64_t, uint8_t* data, size_t size) override {
        if (size >= 4 && data[0] == 0xFF) {
            throw std::invalid_argument("refused");  // exercises the rollback
        }
        return true;
    }
    bool OnRegisterRead(uint64_t, uint8_t* data, size_t size) override {
        if (size == 4) {
            rg::gentl::SetRegisterDataUInt32(0x01020304, data, size);
        }
        return true;
    }
};

template <class T>
T Take(const uint8_t*& data, size_t& size) {
    T value{};
    const size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace rg::gentl;
    Space space;
    CRegisterMap map;
    map.DeclareUInt32(0x4, kRegisterRead, 0, nullptr);
    map.DeclareUInt32(0x8, kRegisterReadWrite, 0, &space);
    map.DeclareString(0x48, kRegisterRead, "Norvex", 64, nullptr);
    map.Declare(0x100, kRegisterReadWrite, nullptr, 0, nullptr);
    map.DeclareString(0x200, kRegisterRead, "path", 1024, nullptr);
    map.Declare(0x944, kRegisterRead, "<xml/>", 6, nullptr);

    std::vector<uint8_t> buffer(1100, 0xA5);  // larger than any register
    while (size > 0) {
        const uint8_t op = Take<uint8_t>(data, size);
        // Addresses near the registers and anywhere; sizes small, near the registers' ends and
        // huge.
        uint64_t address = Take<uint64_t>(data, size);
        if ((op & 0x10) != 0) {
            address &= 0xFFF;
        }
        uint64_t length = Take<uint64_t>(data, size);
        if ((op & 0x20) != 0) {
            length &= 0x7FF;
        }
        try {
            if ((op & 1) != 0) {
                map.WriteExternal(address, buffer.data(), static_cast<size_t>(length));
            } else {
                map.ReadExternal(address, buffer.data(), static_cast<size_t>(length));
            }
            if (length > buffer.size()) {
                __builtin_trap();  // accepted an access larger than any register
            }
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
        } catch (const CRegisterMap::access_error&) {
        }
    }
    return 0;
}
