/*
 * Builds a fixed set of typed register objects from one constant table and gives access to them by
 * address, by row position or by name. The constructor turns the rows into objects and stores them
 * twice: in an array parallel to the table, and in the inherited map that serves byte accesses.
 * Lookup by name searches the table and takes the object at the same position in the array, so the
 * two must stay in step. The typed accessors add a cast that relies on the row's type.
 */
#include "registerlayer/Registers.h"

#include <stdexcept>

#include "registerlayer/ArrayRegister.h"

namespace Producer {

namespace {

// The camera's register table, in declaration order. Registers without a documented name are
// named after their address.
constexpr std::array<RegisterRow, Registers::kCount> kRows{{
    {"DeviceSpecific_02571403_Reg", 0x02571403, RegisterType::UInt8, 1},
    {"DeviceSpecific_02572120_Reg", 0x02572120, RegisterType::UInt32, 4},
    {"DeviceSpecific_02572124_Reg", 0x02572124, RegisterType::UInt32, 4},
    {"DeviceSpecific_02572128_Reg", 0x02572128, RegisterType::UInt32, 4},
    {"DeviceSpecific_0257212C_Reg", 0x0257212C, RegisterType::UInt32, 4},
    {"DeviceSpecific_02572130_Reg", 0x02572130, RegisterType::UInt32, 4},
    {"DeviceSpecific_02572134_Reg", 0x02572134, RegisterType::UInt32, 4},
    {"DeviceSpecific_02572138_Reg", 0x02572138, RegisterType::UInt32, 4},
    {"DeviceSpecific_0257213C_Reg", 0x0257213C, RegisterType::UInt32, 4},
    {"DeviceSpecific_0257201C_Reg", 0x0257201C, RegisterType::UInt8, 1},
    {"DeviceSpecific_0257201D_Reg", 0x0257201D, RegisterType::UInt8, 1},
    {"AcquisitionStart_Reg", 0x01000100, RegisterType::UInt32, 4},
    {"AcquisitionStop_Reg", 0x01000108, RegisterType::UInt32, 4},
    {"SensorWidth_Reg", 0x01100000, RegisterType::UInt32, 4},
    {"SensorHeight_Reg", 0x01100004, RegisterType::UInt32, 4},
    {"OperatingMode_Reg", 0x0100010C, RegisterType::UInt32, 4},
    {"ComponentEnable_Reg", 0x01000124, RegisterType::UInt32, 4},
    {"DeviceSpecific_01000128_Reg", 0x01000128, RegisterType::UInt32, 4},
    {"DeviceSpecific_0100012C_Reg", 0x0100012C, RegisterType::UInt32, 4},
    {"PixelFormat_Reg", 0x01000130, RegisterType::UInt32, 4},
    {"DeviceSpecific_01000134_Reg", 0x01000134, RegisterType::UInt32, 4},
    {"DeviceSpecific_01000138_Reg", 0x01000138, RegisterType::UInt32, 4},
    {"DepthMin_Reg", 0x0100013C, RegisterType::UInt32, 4},
    {"DepthMax_Reg", 0x01000140, RegisterType::UInt32, 4},
    {"TLParamsLocked_Reg", 0x01000144, RegisterType::UInt32, 4},
    {"PayloadSize_Reg", 0x01000148, RegisterType::UInt32, 4},
    {"DeviceSFNCVersionMajor_Reg", 0x0100014C, RegisterType::UInt32, 4},
    {"SequencerMode_Reg", 0x01000150, RegisterType::UInt32, 4},
    {"SequencerConfigurationMode_Reg", 0x01000154, RegisterType::UInt32, 4},
    {"SequencerSetSelector_Reg", 0x01000158, RegisterType::UInt32, 4},
    {"SequencerSetLoad_Reg", 0x0100015C, RegisterType::UInt32, 4},
    {"SequencerSetSave_Reg", 0x01000160, RegisterType::UInt32, 4},
    {"DeviceCalibOffset_Reg", 0x01000164, RegisterType::UInt32, 4},
    {"ProcessingMode_Reg", 0x01000168, RegisterType::UInt32, 4},
    {"CurrentIPAddress_Reg", 0x00000024, RegisterType::UInt32, 4},
    {"FilterSpatial_Reg", 0x01000110, RegisterType::UInt32, 4},
    {"FilterTemporal_Reg", 0x01000114, RegisterType::UInt32, 4},
    {"OutlierRemoval_Reg", 0x01000118, RegisterType::UInt32, 4},
    {"Rectification_Reg", 0x0100011C, RegisterType::UInt32, 4},
    {"ComponentSelector_Reg", 0x01000120, RegisterType::UInt32, 4},
    {"AcquisitionFrameRate_Reg", 0x01000104, RegisterType::Float, 4},
    {"CenterX_Reg", 0x01100008, RegisterType::Float, 4},
    {"CenterY_Reg", 0x0110000C, RegisterType::Float, 4},
    {"fx_Reg", 0x01100010, RegisterType::Float, 4},
    {"fy_Reg", 0x01100014, RegisterType::Float, 4},
    {"ManufacturerName_Reg", 0x00000048, RegisterType::ByteArray, 32},
    {"ModelName_Reg", 0x00000068, RegisterType::ByteArray, 32},
    {"ManufacturerInfo_Reg", 0x000000A8, RegisterType::ByteArray, 48},
    {"DeviceVersion_Reg", 0x00000088, RegisterType::ByteArray, 32},
    {"DeviceFirmwareVersion_Reg", 0x01000000, RegisterType::ByteArray, 256},
    {"SerialNumber_Reg", 0x000000D8, RegisterType::ByteArray, 16},
    {"DeviceSpecific_02570102_Reg", 0x02570102, RegisterType::UInt8, 1},
    {"DeviceSpecific_02571001_Reg", 0x02571001, RegisterType::UInt8, 1},
    {"DeviceSpecific_02571000_Reg", 0x02571000, RegisterType::UInt8, 1},
    {"DeviceSpecific_02572020_Reg", 0x02572020, RegisterType::UInt8, 1},
    {"DeviceSpecific_02572100_Reg", 0x02572100, RegisterType::UInt8, 1},
    {"DeviceSpecific_025721E8_Reg", 0x025721E8, RegisterType::UInt8, 1},
    {"DeviceSpecific_025721B4_Reg", 0x025721B4, RegisterType::UInt8, 1},
    {"DeviceSpecific_025721B5_Reg", 0x025721B5, RegisterType::UInt8, 1},
    {"DeviceSpecific_025721B6_Reg", 0x025721B6, RegisterType::UInt8, 1},
    {"DeviceSpecific_025721B7_Reg", 0x025721B7, RegisterType::UInt8, 1},
    {"DeviceSpecific_02571048_Reg", 0x02571048, RegisterType::UInt16, 2},
    {"DeviceSpecific_025721BF_Reg", 0x025721BF, RegisterType::UInt8, 1},
    {"DeviceSpecific_025721BE_Reg", 0x025721BE, RegisterType::UInt8, 1},
    {"DeviceSpecific_0257201E_Reg", 0x0257201E, RegisterType::UInt8, 1},
    {"DeviceSpecific_02571433_Reg", 0x02571433, RegisterType::UInt8, 1},
    {"DeviceSpecific_02571434_Reg", 0x02571434, RegisterType::UInt16, 2},
    {"DeviceSpecific_02571436_Reg", 0x02571436, RegisterType::UInt16, 2},
    {"DeviceSpecific_02571438_Reg", 0x02571438, RegisterType::UInt16, 2},
    {"DeviceSpecific_0257143A_Reg", 0x0257143A, RegisterType::UInt16, 2},
    {"DeviceSpecific_02571448_Reg", 0x02571448, RegisterType::UInt16, 2},
    {"DeviceSpecific_0257144A_Reg", 0x0257144A, RegisterType::UInt16, 2},
    {"DeviceSpecific_0257144C_Reg", 0x0257144C, RegisterType::UInt16, 2},
    {"DeviceSpecific_0257144E_Reg", 0x0257144E, RegisterType::UInt16, 2},
    {"DeviceSpecific_0257145D_Reg", 0x0257145D, RegisterType::UInt32, 4},
    {"DeviceSpecific_02571461_Reg", 0x02571461, RegisterType::UInt32, 4},
    {"DeviceSpecific_02571465_Reg", 0x02571465, RegisterType::UInt32, 4},
    {"DeviceSpecific_02571469_Reg", 0x02571469, RegisterType::UInt32, 4},
    {"DeviceSpecific_02571481_Reg", 0x02571481, RegisterType::UInt32, 4},
    {"DeviceSpecific_02571485_Reg", 0x02571485, RegisterType::UInt32, 4},
    {"DeviceSpecific_02571489_Reg", 0x02571489, RegisterType::UInt32, 4},
    {"DeviceSpecific_0257148D_Reg", 0x0257148D, RegisterType::UInt32, 4},
}};

// Turns a row's runtime type into a class template instance, behind the common interface. For
// scalars the size comes from the C++ type and row.length is not consulted, so only byte arrays
// depend on that field here. The concrete class chosen here is what typed later casts back to.
std::shared_ptr<register_layer::IRegister> Create(const RegisterRow& row) {
    using namespace register_layer;
    switch (row.type) {
        case RegisterType::UInt8:
            return Register<unsigned char>::create(row.address);
        case RegisterType::UInt16:
            return Register<unsigned short>::create(row.address);
        case RegisterType::UInt32:
            return Register<unsigned int>::create(row.address);
        case RegisterType::Float:
            return Register<float>::create(row.address);
        case RegisterType::ByteArray:
            // The array size is a template argument, so a length known only at run time has to be
            // matched to a written-out instance. A row with a new length, say 64, needs its own
            // case here.
            switch (row.length) {
                case 16:
                    return ArrayRegister<unsigned char, 16>::create(row.address);
                case 32:
                    return ArrayRegister<unsigned char, 32>::create(row.address);
                case 48:
                    return ArrayRegister<unsigned char, 48>::create(row.address);
                case 256:
                    return ArrayRegister<unsigned char, 256>::create(row.address);
            }
            // A byte array of an unlisted length leaves the inner switch and reaches the throw
            // below, as would a type value outside the enumeration.
            break;
    }
    throw std::logic_error("no register type for a row of the camera's register table");
}

}  // namespace

// The span views the constant table itself, so nothing is copied, it stays valid without a
// Registers object, and its extent is fixed at compile time.
std::span<const RegisterRow, Registers::kCount> Registers::Rows() {
    return kRows;
}

// An exception from Create or add leaves the constructor; the array and the map then release what
// they already hold, and the destructor body does not run.
Registers::Registers() {
    // The table must fill all kCount rows. Surplus rows do not compile, but absent ones would be
    // zero-initialised and become one-byte registers at address 0 with empty names.
    for (size_t i = 0; i < kCount; ++i) {
        m_registers[i] = Create(kRows[i]);
        // add receives a copy of the pointer, so array and map share ownership of one object: a
        // value written by address is seen through the accessors too.
        add(m_registers[i]);
    }
}

Registers::~Registers() {
    // Releases the array's references from last row to first. The map's references last until the
    // base destructor runs after this body. Counting from kCount down to 1 and indexing with i - 1
    // keeps the unsigned counter from wrapping below zero.
    for (size_t i = kCount; i > 0; --i) {
        m_registers[i - 1].reset();
    }
}

bool Registers::write(uint64_t address, const void* source, uint64_t length) {
    // The qualified call bypasses virtual dispatch; a plain write would call this override again
    // without end. For example, two bytes at 0x01100012 reach fx_Reg with offset 2 and are
    // accepted as its tail, while four bytes there are refused.
    return RegisterMap::write(address, source, length);
}

bool Registers::read(uint64_t address, void* destination, uint64_t length) {
    return RegisterMap::read(address, destination, length);
}

// Hides the at inherited from std::map, which takes an address. Here at(0x24) is row 36,
// FilterTemporal_Reg, and not CurrentIPAddress_Reg, whose address is 0x24. An index of 82 or more
// throws std::out_of_range.
const std::shared_ptr<register_layer::IRegister>& Registers::at(size_t index) const {
    return m_registers.at(index);
}

std::shared_ptr<register_layer::IRegister> Registers::byName(std::string_view name) const {
    for (size_t i = 0; i < kCount; ++i) {
        // The comparison is exact and case-sensitive, and the first match wins, so a repeated name
        // would hide the later row.
        if (kRows[i].name == name) {
            return m_registers[i];
        }
    }
    return nullptr;
}

template <class R>
std::shared_ptr<R> Registers::typed(std::string_view name) const {
    // The cast is unchecked: R must be the class Create picked for that row, otherwise using the
    // result is undefined behaviour. A null from byName stays null.
    return std::static_pointer_cast<R>(byName(name));
}

// The literal must match the table's spelling; renaming the row alone still compiles but makes
// this accessor return null.
std::shared_ptr<register_layer::Register<unsigned int>> Registers::SensorWidth_Reg() const {
    return typed<register_layer::Register<unsigned int>>("SensorWidth_Reg");
}
std::shared_ptr<register_layer::Register<unsigned int>> Registers::SensorHeight_Reg() const {
    return typed<register_layer::Register<unsigned int>>("SensorHeight_Reg");
}
// Changing this row's type in the table means changing R here as well, since the compiler cannot
// compare the two.
std::shared_ptr<register_layer::Register<float>> Registers::CenterX_Reg() const {
    return typed<register_layer::Register<float>>("CenterX_Reg");
}
std::shared_ptr<register_layer::Register<float>> Registers::CenterY_Reg() const {
    return typed<register_layer::Register<float>>("CenterY_Reg");
}
std::shared_ptr<register_layer::Register<float>> Registers::fx_Reg() const {
    return typed<register_layer::Register<float>>("fx_Reg");
}
// Shares ownership with the caller, so the register stays usable after the table is destroyed.
std::shared_ptr<register_layer::Register<float>> Registers::fy_Reg() const {
    return typed<register_layer::Register<float>>("fy_Reg");
}

}  // namespace Producer
