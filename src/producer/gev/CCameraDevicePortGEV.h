#pragma once
// The remote device port of a GigE Vision camera (DevGetPort): the camera's registers and
// memory over the device's control channel, and the URL of its description file. No cache:
// every access but the port-flag pseudo address is a GVCP transaction at the time of the call.
// What the consumer reads of the description file in order from its start is also kept for the
// device module of a port that writes, until it takes the file (ReadDescription): the file then
// crosses the wire once at an opening, not once for the consumer and again for the device module.
// In the "Legacy" endianness mechanism a 4-byte access is one register (READREG/WRITEREG,
// the value most significant byte first); otherwise the bytes go as memory (READMEM/WRITEMEM).
// Writes that cover the heartbeat time-out register go through the channel's heartbeat setter
// in both mechanisms, so the heartbeat timer always runs at the camera's time-out.

#include <cstdint>
#include <string>

#include <memory>

#include "gev/CarriedCommands.h"
#include "gev/DescriptionSchema.h"
#include "transport/gvcp/ControlChannel.h"
#include "gentl/modules/CDefaultPort.h"
#include "gentl/interfaces/IEnumerationInfo.h"
#include "gentl/interfaces/IPort.h"

namespace rg::gev {

class CCameraDevicePortGEV : public rg::gentl::CDefaultPort<rg::gentl::IPort> {
public:
    static constexpr uint64_t kRegFirstUrl = 0x0200;
    static constexpr uint32_t kFirstUrlSize = 512;
    static constexpr uint64_t kRegHeartbeatTimeout = 0x0938;
    // Answers one byte, the port flag's low byte, without traffic.
    static constexpr uint64_t kPortFlagAddress = 0xF378751A;
    // Accesses address the camera's 32-bit space: their end may not pass it.
    static constexpr uint64_t kAddressSpaceEnd = 0x100000000ull;
    // Reading the schema version at open: a plain description is read in pieces of one
    // command until its root's start tag ends, a zipped one whole up to a bound.
    static constexpr uint64_t kDescriptionChunk = 512;
    static constexpr uint64_t kMaxDescriptionHead = 64 * 1024;
    static constexpr uint64_t kMaxZippedDescription = 4 * 1024 * 1024;
    // A plain description read whole (ReadDescription) up to this bound.
    static constexpr uint64_t kMaxDescription = 4 * 1024 * 1024;

    // The parts of a camera's "local:" URL the port needs.
    struct CameraUrl {
        std::string extension;  // ".xml" or ".zip", in lower case whatever the camera wrote
        uint32_t address = 0;
        uint64_t length = 0;  // the file's own length, as the camera gives it
    };
    // GC_ERR_IO for anything but a parseable "local:" URL of a ".xml" or ".zip" file (in any
    // case), with what is wrong with it in `why`.
    // A query ("?SchemaVersion=...") is not part of the location and is ignored. Address and
    // length are read as "%x;%x" reads them: blanks before each number, "0x" and "+" allowed,
    // anything after the length ignored; a number beyond 32 bits or a negative one is refused.
    static GC_ERROR ParseCameraUrl(const std::string& url, CameraUrl& parsed,
                                   std::string* why = nullptr);

    CCameraDevicePortGEV(Lx::ControlChannel* controlChannel,
                         rg::gentl::IEnumerationInfoPtr deviceInfo, uint32_t accessStatus);

    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    // Reads the camera's first URL; throws std::runtime_error "Failed to read URL1" when the
    // camera does not answer. A URL it cannot use is GC_ERR_IO, stored with a text saying why.
    GC_ERROR Open() override;
    void CreatePortInfo() override;

    // Where the port notes the commands it carries (none: nothing is noted).
    void SetCarriedCommands(std::shared_ptr<CarriedCommands> carried);
    // The camera's description file, unzipped (open port): the bytes the consumer's reads
    // through this port brought in when they cover the whole file in order from its start, else
    // read whole from the camera; empty when there is none, it is larger than the bounds above
    // or it cannot be read (traced). What was kept goes, and nothing more is kept until the
    // port opens again.
    std::string ReadDescription();

    // 0: "Legacy", anything else: "Standard".
    void SetEndianessMechanism(uint8_t mechanism);
    bool IsLegacyMechanism();

private:
    // Checks shared by reads and writes: size given, a positive multiple of 4, inside the
    // 32-bit space.
    static GC_ERROR CheckAccess(uint64_t address, const size_t* piSize);
    // The schema version the camera's description declares, read from the camera; 1.0.0 when
    // it cannot be read or declares none (traced).
    SchemaVersion ReadDeclaredSchema(const CameraUrl& url);
    // A read of the description file's bytes that ends where the file ends need not be a
    // multiple of 4: the camera's memory is read in whole words around it.
    bool ReadsDescriptionTail(uint64_t address, size_t size) const;
    // Keeps what a read of `size` bytes at `address` brought in of the description file when it
    // runs on from what is kept (a read of the file's start begins again).
    void KeepDescriptionRead(uint64_t address, const void* data, size_t size);
    bool DescriptionWithinBounds() const;

    bool m_legacy = true;
    Lx::ControlChannel* m_controlChannel;
    rg::gentl::IEnumerationInfoPtr m_deviceInfo;
    uint32_t m_accessStatus;
    uint32_t m_portFlag = 0;
    CameraUrl m_description;  // where the description file lies (length 0: no file)
    // The description's bytes read through the port from its start, until ReadDescription.
    bool m_keeping = false;
    std::string m_kept;
    std::shared_ptr<CarriedCommands> m_carried;
};

}  // namespace rg::gev
