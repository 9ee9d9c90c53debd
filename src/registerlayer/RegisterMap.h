#pragma once
// Register objects by address. An access at any address goes to the register that holds it,
// with the offset into it, and is judged by that register's own rules; an access never spans two
// registers (the first refuses what runs past its end). An address no register holds answers
// false without a log line.
//
// Filled once by whoever derives from it and not changed afterwards; a second register added at
// an address already present is dropped and the first stays. Registers are expected not to
// overlap; where they do, the one that starts at the access's first byte serves it, else the
// one with the lowest address that holds that byte. No lock: see IRegister.

#include <cstdint>
#include <map>
#include <memory>

#include "registerlayer/IRegister.h"
#include "registerlayer/IRegisterSpace.h"

namespace register_layer {

class RegisterMap : public std::map<uint64_t, std::shared_ptr<IRegister>>,
                    public virtual IRegisterSpace {
public:
    RegisterMap() = default;
    ~RegisterMap() override = default;

    // A null register is refused with std::invalid_argument.
    void add(std::shared_ptr<IRegister> reg);

    // The register that holds the address; std::out_of_range "No register object found" when
    // none does.
    [[nodiscard]] std::shared_ptr<IRegister> find(uint64_t address) const;

    [[nodiscard]] bool write(uint64_t address, const void* source, uint64_t length) override;
    [[nodiscard]] bool read(uint64_t address, void* destination, uint64_t length) override;

private:
    // find without the exception, so that read and write cannot mistake an out-of-range error
    // of a subscriber for a missing register.
    [[nodiscard]] std::shared_ptr<IRegister> lookup(uint64_t address) const;
};

}  // namespace register_layer
