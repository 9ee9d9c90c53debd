#pragma once
// The camera's own registers as a register map: 82 typed registers at fixed addresses, each
// created with its address alone. The producer takes register addresses from it (the lens
// intrinsics and the image size); the registers themselves are reached over the control channel,
// never through this table, so the table serves every access its registers' size rules allow.
//
// Every register keeps its value in itself, in host byte order: scalars start at 0, byte arrays
// as zeros.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "registerlayer/IRegisterSpace.h"
#include "registerlayer/Register.h"
#include "registerlayer/RegisterMap.h"

namespace Producer {

enum class RegisterType { UInt8, UInt16, UInt32, Float, ByteArray };

// One row of the table: a register's name, address, type and length in bytes.
struct RegisterRow {
    std::string_view name;
    uint64_t address;
    RegisterType type;
    uint64_t length;
};

class Registers : public register_layer::RegisterMap,
                  public virtual register_layer::IRegisterSpace {
public:
    static constexpr size_t kCount = 82;

    // The rows in table order; the registers are created and added in this order.
    [[nodiscard]] static std::span<const RegisterRow, kCount> Rows();

    Registers();
    ~Registers() override;
    Registers(const Registers&) = delete;
    Registers& operator=(const Registers&) = delete;

    [[nodiscard]] bool write(uint64_t address, const void* source, uint64_t length) override;
    [[nodiscard]] bool read(uint64_t address, void* destination, uint64_t length) override;

    // The register of row `index` (0-based, table order).
    [[nodiscard]] const std::shared_ptr<register_layer::IRegister>& at(size_t index) const;
    // The register of that name, or null.
    [[nodiscard]] std::shared_ptr<register_layer::IRegister> byName(std::string_view name) const;

    // What the producer reads from the camera to turn range into points.
    [[nodiscard]] std::shared_ptr<register_layer::Register<unsigned int>> SensorWidth_Reg() const;
    [[nodiscard]] std::shared_ptr<register_layer::Register<unsigned int>> SensorHeight_Reg() const;
    [[nodiscard]] std::shared_ptr<register_layer::Register<float>> CenterX_Reg() const;
    [[nodiscard]] std::shared_ptr<register_layer::Register<float>> CenterY_Reg() const;
    [[nodiscard]] std::shared_ptr<register_layer::Register<float>> fx_Reg() const;
    [[nodiscard]] std::shared_ptr<register_layer::Register<float>> fy_Reg() const;

private:
    template <class R>
    [[nodiscard]] std::shared_ptr<R> typed(std::string_view name) const;

    std::array<std::shared_ptr<register_layer::IRegister>, kCount> m_registers;
};

}  // namespace Producer
