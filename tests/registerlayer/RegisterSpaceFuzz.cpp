// Reads and writes at any address and of any length through the camera register table: whatever
// the sizes, nothing is touched outside the buffer or a register (the sanitizers see it), and an
// accepted access stays inside one register.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "registerlayer/Registers.h"

namespace {

uint64_t Take64(const uint8_t*& data, size_t& size) {
    uint64_t value = 0;
    const size_t n = size < 8 ? size : 8;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Refusals are logged; keep them off the fuzzer's output.
    static std::ostringstream sink;
    [[maybe_unused]] static const bool quiet = [] {
        std::clog.rdbuf(sink.rdbuf());
        return true;
    }();
    sink.str("");

    static Producer::Registers table;
    while (size >= 10) {
        const uint8_t op = *data++;
        --size;
        uint64_t address = Take64(data, size);
        if ((op & 0x40) != 0) {
            // Near a register of the table: a few bytes before, inside or behind it.
            const auto& row =
                Producer::Registers::Rows()[(address >> 8) % Producer::Registers::kCount];
            address = row.address + static_cast<uint64_t>(static_cast<int8_t>(address & 0xFF));
        }
        // Lengths from tiny to huge: the low byte, or the whole 64 bits when the flag is set.
        uint64_t length = 0;
        if ((op & 0x80) != 0) {
            length = Take64(data, size);
        } else if (size > 0) {
            length = *data++;
            --size;
        }
        // No register is longer than 256 bytes, so an accepted access fits this buffer; one
        // that is accepted beyond it overflows the buffer, which the sanitizer reports.
        std::vector<unsigned char> buffer(length < 512 ? length : 512);
        const bool accepted = (op & 1) != 0 ? table.write(address, buffer.data(), length)
                                            : table.read(address, buffer.data(), length);
        if (accepted && length != 0) {
            const auto reg = table.find(address);
            if (length > reg->size() || address - reg->address() > reg->size() - length) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
