#pragma once
// The checks every register access passes before it touches memory, in this order: the
// register's own size rule, a buffer for a length above zero. A refusal is logged (category 0x4,
// level 2) with the requested length, the absolute address and the register's size.

#include <cstdint>

namespace register_layer {

enum class Direction { Read, Write };

struct SizeRefusals {
    const char* read;   // the line of a read that breaks the size rule
    const char* write;  // and of a write
};

[[nodiscard]] bool AdmitAccess(Direction direction, bool withinSizeRule,
                               const SizeRefusals& refusals, const void* buffer, uint64_t length,
                               uint64_t address, uint64_t size);

}  // namespace register_layer
