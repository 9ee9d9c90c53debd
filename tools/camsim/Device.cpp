/*
 * Models the camera's control side as a register map plus the state behind it. Handle takes one
 * command under m_mutex, passes it to the read and write helpers, refreshes the derived registers
 * and builds the acknowledge. Both kinds of write go word by word through WriteWord, which hands
 * camera registers to WriteCameraWord; what the caller must act on comes back in Effects. Stream
 * and Message copy the registers into consistent snapshots, and m_streamGeneration rises with
 * starts, stops and many stream settings. Helpers such as WriteWord, UpdateDerived and ClockAt
 * take no lock and rely on their caller's.
 */
#include "Device.h"

#include "Registers.h"

#include <algorithm>
#include <cstring>

namespace camsim {

using namespace reg;

namespace {

constexpr uint32_t kWidthMaxValue = 4096;
constexpr uint32_t kHeightMaxValue = 4096;
constexpr uint32_t kMinPacketSize = 68;  // room for a header and some payload
constexpr uint32_t kMaxPacketSize = 16000;
constexpr uint32_t kSetCount = 4;

struct ModeRange {
    uint32_t min, max;
};
// Depth range of each operating mode, indexed by modes 0 to 3. UpdateDerived copies it to the
// depth registers, and Stream passes the maximum on as range_limit_mm.
constexpr ModeRange kModeRanges[] = {{200, 10000}, {200, 8000}, {100, 4000}, {50, 1500}};

// `component` is the component selector's value. Component 0 has a choice of two formats, the
// others have exactly one.
bool ValidPixelFormat(uint32_t component, uint32_t pf) {
    switch (component) {
        case 0:
            return pf == 0x026000C0 || pf == 0x011000B8;  // Coord3D_ABC32f, Coord3D_C16
        case 1:
            return pf == 0x01100007;  // Mono16
        default:
            return pf == 0x011000C7;  // Confidence16
    }
}

}  // namespace

// Lays out the register map and fills in the defaults. The epoch is set clockStartMs into the
// past, so with 5000 the clock already reads 5 s at the start.
Device::Device(const Config& config, const NetworkIdentity& net)
    : m_config(config),
      m_net(net),
      m_privilege(config.heartbeatTimeoutMs),
      m_epoch(Clock::now() - std::chrono::milliseconds(config.clockStartMs)) {
    m_file =
        BuildDescriptionFile(BuildGenicamXml(config.vendor, config.model, config.stopAsStartValue),
                             config.xmlZip || config.xmlZipBadCrc);
    // Has to happen before the file is copied into the registers below, because hosts read that
    // copy.
    if (config.xmlZipBadCrc) DamageZipChecksum(m_file);

    m_regs.AddRegion(0, kBootstrapEnd, false);
    // Rounded up to whole words, as READMEM only takes multiples of 4: a file of 1001 bytes gets
    // 1004, so its last word can be read in full.
    m_regs.AddRegion(kXmlBase, uint32_t((m_file.bytes.size() + 3) / 4 * 4), false);
    m_regs.Store(kXmlBase, m_file.bytes.data(), uint32_t(m_file.bytes.size()));
    m_regs.AddRegion(kCamAreaBase, kCamAreaSize, false);
    m_regs.AddRegion(kLensAreaBase, kLensAreaSize, false);
    m_regs.AddRegion(kScratchBase, kScratchSize, true);

    // Bootstrap
    m_regs.SetBE(kVersion, 0x00020000);
    m_regs.SetBE(kDeviceMode, 0x80000001);  // big-endian transmitter, UTF-8 texts
    m_regs.SetBE(kMacHigh, (uint32_t(net.mac[0]) << 8) | net.mac[1]);
    m_regs.SetBE(kMacLow, (uint32_t(net.mac[2]) << 24) | (uint32_t(net.mac[3]) << 16) |
                              (uint32_t(net.mac[4]) << 8) | net.mac[5]);
    m_regs.SetBE(kIpConfigOptions, 0x00000007);
    m_regs.SetBE(kIpConfigCurrent, 0x00000005);
    m_regs.SetBE(kCurrentIp, net.ip);
    m_regs.SetBE(kCurrentSubnet, net.mask);
    m_regs.SetBE(kCurrentGateway, net.gateway);
    m_regs.SetText(kManufacturerName, 32, config.vendor);
    m_regs.SetText(kModelName, 32, config.model);
    m_regs.SetText(kDeviceVersion, 32, config.deviceVersion);
    m_regs.SetText(kManufacturerInfo, 48, config.manufacturerInfo);
    m_regs.SetText(kSerialNumber, 16, config.serial);
    m_regs.SetText(kUserName, 16, config.userName);
    m_regs.SetText(kFirstUrl, 512, FirstUrl(m_file, kXmlBase) + config.urlQuery);
    m_regs.SetBE(kNetworkInterfaces, 1);
    m_regs.SetBE(kPersistentIp, net.ip);
    m_regs.SetBE(kPersistentSubnet, net.mask);
    m_regs.SetBE(kPersistentGateway, net.gateway);
    m_regs.SetBE(kMessageChannels, 1);
    m_regs.SetBE(kStreamChannels, 1);
    m_regs.SetBE(kGvspCapability,
                 0x80000000u | (config.extendedIdsOnly ? 0 : kGvspCapLegacyBlockId));
    uint32_t gvcpCap = kGvcpCapUserName | kGvcpCapSerial | kGvcpCapHeartbeatDisable |
                       kGvcpCapCcpApplication | kGvcpCapDiscoveryAckDelay |
                       kGvcpCapWritableAckDelay | kGvcpCapExtendedStatus | kGvcpCapEventData |
                       kGvcpCapEvent | kGvcpCapPacketResend;
    if (!config.noWriteMem) gvcpCap |= kGvcpCapWriteMem;
    if (!config.noConcatenation) gvcpCap |= kGvcpCapConcatenation;
    m_regs.SetBE(kGvcpCapability, gvcpCap);
    m_regs.SetBE(kHeartbeatTimeout, config.heartbeatTimeoutMs);
    m_regs.SetBE(kTickFrequencyHigh, 0);
    m_regs.SetBE(kTickFrequencyLow, config.tickFrequency);
    m_regs.SetBE(kDiscoveryAckDelay, config.discoveryDelayMs);
    // With extendedIdsOnly the 64-bit flag is set from the start, and WriteWord keeps a host from
    // clearing it.
    m_regs.SetBE(kGvspConfiguration, config.extendedIdsOnly ? kGvspConfig64BitIds : 0);
    m_regs.SetBE(kMctt, 300);
    m_regs.SetBE(kMcrc, 2);
    // The same limits as for a host's write to this register, so a configured size of 20 becomes
    // 68.
    m_regs.SetBE(kScps, std::clamp(config.packetSize, kMinPacketSize, kMaxPacketSize));
    // The bootstrap words a host may write; a write to a mapped word that is not writable is
    // answered with kStatusWriteProtect. The user name takes four entries because it is 16 bytes
    // long.
    for (uint32_t a : {kUserName,
                       kUserName + 4,
                       kUserName + 8,
                       kUserName + 12,
                       kIpConfigCurrent,
                       kPersistentIp,
                       kPersistentSubnet,
                       kPersistentGateway,
                       kHeartbeatTimeout,
                       kTimestampControl,
                       kDiscoveryAckDelay,
                       kGvcpConfiguration,
                       kGvspConfiguration,
                       kCcp,
                       kMcp,
                       kMcda,
                       kMctt,
                       kMcrc,
                       kScp,
                       kScps,
                       kScpd,
                       kScda,
                       kSccfg})
        m_regs.SetWritable(a, 4, true);

    // Camera area
    m_regs.SetText(kCamFirmwareText, 256, "camsim firmware 1.0");
    m_regs.SetFloatLE(kAcquisitionFrameRate, float(config.frameRate));
    m_regs.SetLE(kOperatingMode, 0);
    m_regs.SetLE(kFilterSpatial, 1);
    m_regs.SetLE(kFilterTemporal, 1);
    m_regs.SetLE(kOutlierRemoval, 1);
    m_regs.SetLE(kRectification, 1);
    m_regs.SetLE(kSfncMajor, config.sfncMajor);
    m_regs.SetLE(kSfncMinor, 5);
    m_regs.SetLE(kSfncSubMinor, 0);
    m_regs.SetLE(kWidthMax, kWidthMaxValue);
    m_regs.SetLE(kHeightMax, kHeightMaxValue);
    m_regs.SetLE(kSequenceSetTotalNumber, kSetCount);
    m_regs.SetFloatLE(kExposureTime, 1000.0f);
    m_eventNotification = config.frameEvents ? 1 : 0;
    // Opens the whole rest of the area first, then closes the words that the camera computes or
    // fixes. The second loop must stay after this one, or those words would be writable.
    for (uint32_t a = kAcquisitionStart; a < kCamAreaBase + kCamAreaSize; a += 4)
        m_regs.SetWritable(a, 4, true);
    for (uint32_t a : {kDepthMin, kDepthMax, kPayloadSize, kSfncMajor, kSfncMinor, kSfncSubMinor,
                       kWidthMax, kHeightMax, kSequenceSetTotalNumber})
        m_regs.SetWritable(a, 4, false);
    m_regs.SetLE(kSensorWidth, config.width);
    m_regs.SetLE(kSensorHeight, config.height);
    // Eight bytes cover two words, so the height register has to follow the width directly.
    m_regs.SetWritable(kSensorWidth, 8, true);
    m_regs.SetFloatLE(kFocalX, config.fx);
    m_regs.SetFloatLE(kFocalY, config.fy);
    // Needs the sensor size, operating mode and selectors in place, so it comes after the
    // defaults.
    UpdateDerived();
    // A set that is loaded before it was ever stored then still yields the default exposure.
    for (auto& s : m_sets)
        s.exposureBits = m_regs.GetLE(kExposureTime);
}

// Rewrites the registers that follow from other registers or from members. Whatever changes their
// sources has to call this before releasing the lock. A 640 x 480 sensor gives a centre of 320,
// 240, unless configured otherwise, and a payload of 640 * 480 * 14 = 4300800 bytes.
void Device::UpdateDerived() {
    uint32_t w = m_regs.GetLE(kSensorWidth), h = m_regs.GetLE(kSensorHeight);
    m_regs.SetFloatLE(kCenterX, m_config.cx.value_or(float(w) / 2.0f));
    m_regs.SetFloatLE(kCenterY, m_config.cy.value_or(float(h) / 2.0f));
    m_regs.SetLE(kPayloadSize, w * h * 14);
    uint32_t mode = std::min<uint32_t>(m_regs.GetLE(kOperatingMode), 3);
    m_regs.SetLE(kDepthMin, kModeRanges[mode].min);
    m_regs.SetLE(kDepthMax, kModeRanges[mode].max);
    // One pair of registers shows the enable flag and format of whichever component is selected.
    // The values themselves live in the two arrays, so changing the selector changes what a host
    // reads here.
    uint32_t sel = std::min<uint32_t>(m_regs.GetLE(kComponentSelector), 2);
    m_regs.SetLE(kComponentEnable, m_componentEnable[sel]);
    m_regs.SetLE(kPixelFormat, m_pixelFormat[sel]);
    m_regs.SetLE(kEventNotification, m_regs.GetLE(kEventSelector) == 0 ? m_eventNotification : 0);
    // The privilege object owns the control state; these registers only mirror it, which is why
    // WriteWord does not store the CCP word itself.
    m_regs.SetBE(kCcp, m_privilege.Ccp());
    auto holder = m_privilege.Holder();
    m_regs.SetBE(kPrimaryAddress, holder ? holder->address : 0);
    m_regs.SetBE(kPrimaryPort, holder ? holder->port : 0);
}

// The body is a copy of the first 248 bytes of the register map, so the answer reflects the
// registers as they are now.
Bytes Device::DiscoveryAck(uint16_t reqId) const {
    std::lock_guard lock(m_mutex);
    uint8_t body[248];
    m_regs.Read(0, body, sizeof body);
    return BuildAck(kStatusSuccess, kDiscoveryAck, reqId, body);
}

uint32_t Device::DiscoveryDelayMs() const {
    std::lock_guard lock(m_mutex);
    return m_regs.GetBE(kDiscoveryAckDelay);
}

// Touch runs before any check, so a command that ends in an error reaches it too. Unknown commands
// are still answered, with kStatusNotImplemented.
Bytes Device::Handle(const GvcpCommand& cmd, const Peer& peer, Clock::time_point now, Effects& fx) {
    std::lock_guard lock(m_mutex);
    Bytes body;
    uint16_t status = kStatusSuccess;
    // In GVCP an acknowledge's code is its command's plus one: READREG is 0x80, its answer 0x81.
    uint16_t answer = uint16_t(cmd.command + 1);
    switch (cmd.command) {
        case kReadRegCmd:
            m_privilege.Touch(peer, now);
            status = ReadRegs(cmd, peer, body);
            break;
        case kWriteRegCmd:
            m_privilege.Touch(peer, now);
            status = WriteRegs(cmd, peer, now, body, fx);
            break;
        case kReadMemCmd:
            m_privilege.Touch(peer, now);
            status = ReadMem(cmd, peer, body);
            break;
        case kWriteMemCmd:
            m_privilege.Touch(peer, now);
            status = WriteMem(cmd, peer, now, body, fx);
            break;
        default:
            status = kStatusNotImplemented;
            break;
    }
    // Runs after failures as well, because a write that fails at its third word has already stored
    // the first two.
    UpdateDerived();
    return BuildAck(status, answer, cmd.reqId, body);
}

// The body is a list of 4-byte addresses, at most 135 of them (540 bytes). Reading stops at the
// first bad address, and the values read before it stay in the answer.
uint16_t Device::ReadRegs(const GvcpCommand& cmd, const Peer& peer, Bytes& body) {
    size_t n = cmd.body.size() / 4;
    if (n == 0 || cmd.body.size() % 4 != 0 || n > 135) return kStatusInvalidParameter;
    if (n > 1 && m_config.noConcatenation) return kStatusInvalidParameter;
    if (!m_privilege.MayRead(peer)) return kStatusAccessDenied;
    for (size_t i = 0; i < n; ++i) {
        uint32_t addr = Get32(&cmd.body[4 * i]);
        if (addr % 4 != 0) return kStatusBadAlignment;
        uint8_t v[4];
        if (!m_regs.Read(addr, v, 4)) return kStatusInvalidAddress;
        body.insert(body.end(), v, v + 4);
    }
    return kStatusSuccess;
}

// The body is a list of address and value pairs, 8 bytes each. They are carried out in order and
// not undone on an error: if the third of five is refused, two remain written and the answer
// carries 2, which is also the failing entry's index from 0.
uint16_t Device::WriteRegs(const GvcpCommand& cmd, const Peer& peer, Clock::time_point now,
                           Bytes& body, Effects& fx) {
    size_t n = cmd.body.size() / 8;
    uint16_t written = 0;
    // Every way out goes through here, so errors carry the count too: two zero bytes, then
    // `written`.
    auto finish = [&](uint16_t status) {
        body.assign(4, 0);
        Put16(&body[2], written);
        return status;
    };
    if (n == 0 || cmd.body.size() % 8 != 0 || n > 67) return finish(kStatusInvalidParameter);
    if (n > 1 && m_config.noConcatenation) return finish(kStatusInvalidParameter);
    for (size_t i = 0; i < n; ++i) {
        uint32_t addr = Get32(&cmd.body[8 * i]);
        if (addr % 4 != 0) return finish(kStatusBadAlignment);
        // Checked here so that an unmapped address is told apart from a mapped but protected one,
        // which WriteWord reports.
        if (!m_regs.IsMapped(addr, 4)) return finish(kStatusInvalidAddress);
        uint16_t s = WriteWord(addr, &cmd.body[8 * i + 4], peer, now, fx);
        if (s != kStatusSuccess) return finish(s);
        ++written;
    }
    return finish(kStatusSuccess);
}

// The request holds the address, two bytes that are skipped, and the byte count at offset 6. Once
// the address is parsed, each answer begins with it, errors included.
uint16_t Device::ReadMem(const GvcpCommand& cmd, const Peer& peer, Bytes& body) {
    if (cmd.body.size() < 8) return kStatusInvalidParameter;
    uint32_t addr = Get32(&cmd.body[0]);
    uint16_t count = Get16(&cmd.body[6]);
    body.assign(4, 0);
    Put32(&body[0], addr);
    if (count == 0 || count > kMaxMemAccess) return kStatusInvalidParameter;
    if (addr % 4 != 0 || count % 4 != 0) return kStatusBadAlignment;
    if (!m_privilege.MayRead(peer)) return kStatusAccessDenied;
    body.resize(4 + count);
    if (!m_regs.Read(addr, &body[4], count)) {
        // Drops the room made for the data, so the error answer holds the address alone.
        body.resize(4);
        return kStatusInvalidAddress;
    }
    return kStatusSuccess;
}

// Checks the whole range before the first write, so a protected or unmapped word leaves everything
// untouched. A value can still be refused midway: if the second of three words is, the first stays
// written and the answer's count is 4 bytes.
uint16_t Device::WriteMem(const GvcpCommand& cmd, const Peer& peer, Clock::time_point now,
                          Bytes& body, Effects& fx) {
    body.assign(4, 0);
    if (m_config.noWriteMem) return kStatusNotImplemented;
    if (cmd.body.size() < 8) return kStatusInvalidParameter;
    uint32_t addr = Get32(&cmd.body[0]);
    // What follows the 4-byte address is data: a body of 12 bytes writes 8. The size check above
    // guarantees at least one word's worth.
    uint32_t count = uint32_t(cmd.body.size() - 4);
    if (count > kMaxMemAccess) return kStatusInvalidParameter;
    if (addr % 4 != 0 || count % 4 != 0) return kStatusBadAlignment;
    if (!m_regs.IsMapped(addr, count)) return kStatusInvalidAddress;
    // Taking control needs no privilege; the CCP word keeps its own rules, as with WRITEREG
    // (no other writable register lies next to it).
    const bool ccpAlone = addr == kCcp && count == 4;
    if (!ccpAlone && !m_privilege.MayWrite(peer)) return kStatusAccessDenied;
    if (!m_regs.IsWritable(addr, count)) return kStatusWriteProtect;
    for (uint32_t off = 0; off < count; off += 4) {
        uint16_t s = WriteWord(addr + off, &cmd.body[4 + off], peer, now, fx);
        if (s != kStatusSuccess) return s;
        Put16(&body[2], uint16_t(off + 4));
    }
    return kStatusSuccess;
}

// Writes one word for both WRITEREG and WRITEMEM. `bytes` are as received, since the byte order
// depends on the register: 01 00 00 00 is 1 in the camera and lens areas but 0x01000000 in the
// bootstrap registers.
uint16_t Device::WriteWord(uint32_t addr, const uint8_t* bytes, const Peer& peer,
                           Clock::time_point now, Effects& fx) {
    uint32_t be = Get32(bytes);
    // Comes before the MayWrite check, because an application asking for control does not hold it
    // yet. On a release CloseChannels raises the generation itself, so the early return loses
    // nothing.
    if (addr == kCcp) {
        bool released = false;
        uint16_t s = m_privilege.WriteCcp(peer, be, now, &released);
        if (released) {
            CloseChannels();
            fx.streamChanged = true;
        }
        return s;
    }
    if (!m_privilege.MayWrite(peer)) return kStatusAccessDenied;
    if (!m_regs.IsWritable(addr, 4)) return kStatusWriteProtect;
    if (addr >= kCamAreaBase && addr < kLensAreaBase + kLensAreaSize) {
        uint32_t le = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                      (uint32_t(bytes[3]) << 24);
        return WriteCameraWord(addr, le, fx);
    }
    switch (addr) {
        case kHeartbeatTimeout:
            // The raised value is also the one stored, so a host that writes 100 reads back 500.
            be = std::max<uint32_t>(be, 500);
            m_privilege.SetHeartbeatTimeout(be);
            break;
        case kTimestampControl:
            // Reset goes before latch, so a word with both bits set latches the restarted clock.
            if (be & kTimestampReset) m_epoch = Clock::now();
            if (be & kTimestampLatch) {
                // The offset is added before Count, so coarse ticks and wrapping apply to the
                // shifted reading, just as they do to the leaders' clock.
                const uint64_t t = Count(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_epoch)
                        .count() +
                    m_config.latchOffsetMs * 1000000);
                m_regs.SetBE(kTimestampHigh, uint32_t(t >> 32));
                m_regs.SetBE(kTimestampLow, uint32_t(t));
            }
            return kStatusSuccess;  // self-clearing
        case kGvcpConfiguration:
            be &= 0x7;
            m_privilege.SetHeartbeatDisabled((be & kGvcpConfigHeartbeatDisable) != 0);
            break;
        case kGvspConfiguration:
            be &= kGvspConfig64BitIds;
            if (m_config.extendedIdsOnly) be |= kGvspConfig64BitIds;
            fx.streamChanged = true;
            break;
        case kScp:
            be &= 0xFFFF;
            fx.streamChanged = true;
            break;
        // Only the size and the do-not-fragment bit are stored. The test packet bit is a one-time
        // request passed on in fx, so it never reads back as set.
        case kScps: {
            uint32_t size = std::clamp<uint32_t>(be & 0xFFFF, kMinPacketSize, kMaxPacketSize);
            if (be & kScpsFireTestPacket) fx.fireTestPacket = true;
            be = (be & kScpsDoNotFragment) | size;
            fx.streamChanged = true;
            break;
        }
        case kScpd:
        case kScda:
            fx.streamChanged = true;
            break;
        case kMcp:
            be &= 0xFFFF;
            break;
        default:
            break;
    }
    m_regs.SetBE(addr, be);
    if (fx.fireTestPacket) ++m_streamGeneration;
    if (fx.streamChanged) ++m_streamGeneration;
    return kStatusSuccess;
}

// `v` is already decoded from little-endian. Cases that return have dealt with the value
// themselves; those that break, and registers not listed, end in the plain store at the bottom.
uint16_t Device::WriteCameraWord(uint32_t addr, uint32_t v, Effects& fx) {
    // Raises the generation itself because WriteWord returns straight after this method and never
    // gets to its own increments.
    auto bump = [&] {
        fx.streamChanged = true;
        ++m_streamGeneration;
    };
    bool locked = m_regs.GetLE(kTLParamsLocked) != 0 || m_acquiring;
    switch (addr) {
        case kAcquisitionStart:
            // Commands act on a nonzero value and are not stored, so the register does not keep
            // the last command.
            if (v == 0) return kStatusSuccess;
            // Must be tested before the start below, for which any nonzero value would do. Without
            // this option, writing 2 starts an acquisition.
            if (m_config.stopAsStartValue && v == 2) {
                m_acquiring = false;
                bump();
                return kStatusSuccess;
            }
            {
                // A start while the acquisition runs begins another: the frame in flight is cut.
                m_acquiring = true;
                // The number tells acquisitions apart; AcquisitionEnded compares it to ignore a
                // late report.
                ++m_acquisitions;
                // One instant for the reset and the reading: a clock started again reads 0.
                const Clock::time_point now = Clock::now();
                if (m_config.clockResetAtStart) m_epoch = now;
                // Moving the epoch back puts the clock ahead. The step follows the reset, so with
                // both set and a step of 500 the acquisition starts at a reading of 500 ms.
                m_epoch -= std::chrono::milliseconds(m_config.clockStepAtStartMs);
                m_acquisitionStartTime = ClockAt(now);
                bump();
            }
            return kStatusSuccess;
        case kAcquisitionStop:
            if (v != 0) {
                m_acquiring = false;
                bump();
            }
            return kStatusSuccess;
        case kAcquisitionFrameRate: {
            float f;
            std::memcpy(&f, &v, 4);
            // Written as a negated range so that NaN, which fails every comparison, is refused as
            // well.
            if (!(f >= 0.0f && f <= 10000.0f)) return kStatusInvalidParameter;
            m_regs.SetLE(addr, v);
            bump();
            return kStatusSuccess;
        }
        case kOperatingMode:
        case kRectification:
            if (v > (addr == kOperatingMode ? 3u : 1u)) return kStatusInvalidParameter;
            m_regs.SetLE(addr, v);
            bump();
            return kStatusSuccess;
        case kFilterSpatial:
        case kFilterTemporal:
        case kOutlierRemoval:
        case kTLParamsLocked:
        case kSequencerMode:
        case kSequencerConfigurationMode:
        case kSequenceEnable:
        case kExposureAuto:
        case kProcessingMode:
        case kAcquisitionMode:
            if (v > 1) return kStatusInvalidParameter;
            break;
        case kComponentSelector:
        case kEventSelector:
        case kExposureTimeSelector:
            if (v > (addr == kComponentSelector ? 2u : 0u)) return kStatusInvalidParameter;
            break;
        case kComponentEnable:
            if (v > 1) return kStatusInvalidParameter;
            // Uses the selector as it stands in the register, so one WRITEREG can select a
            // component and then set its flag. UpdateDerived brings the visible register in line
            // afterwards.
            m_componentEnable[std::min<uint32_t>(m_regs.GetLE(kComponentSelector), 2)] = v;
            return kStatusSuccess;
        case kPixelFormat: {
            uint32_t sel = std::min<uint32_t>(m_regs.GetLE(kComponentSelector), 2);
            if (!ValidPixelFormat(sel, v)) return kStatusInvalidParameter;
            m_pixelFormat[sel] = v;
            return kStatusSuccess;
        }
        case kEventNotification:
            if (v > 1) return kStatusInvalidParameter;
            if (m_regs.GetLE(kEventSelector) == 0) m_eventNotification = v;
            bump();
            return kStatusSuccess;
        case kTestEventGenerate:
            if (v != 0) fx.testEvent = true;
            return kStatusSuccess;
        case kSequencerSetSelector:
        case kSequenceSetIndex:
            if (v >= kSetCount) return kStatusInvalidParameter;
            break;
        // The Sequencer and the Sequence registers work on the same m_sets, so a set saved through
        // one group can be loaded through the other. Each group has its own index register.
        case kSequencerSetSave:
            if (v != 0) StoreSet(m_regs.GetLE(kSequencerSetSelector));
            return kStatusSuccess;
        case kSequencerSetLoad:
            if (v != 0) {
                LoadSet(m_regs.GetLE(kSequencerSetSelector));
                // A set carries the operating mode and rectification, which change the scene that
                // Stream returns.
                bump();
            }
            return kStatusSuccess;
        case kSequenceSetStore:
            if (v != 0) StoreSet(m_regs.GetLE(kSequenceSetIndex));
            return kStatusSuccess;
        case kSequenceSetLoad:
            if (v != 0) {
                LoadSet(m_regs.GetLE(kSequenceSetIndex));
                bump();
            }
            return kStatusSuccess;
        case kSensorWidth:
        case kSensorHeight: {
            // The image size must hold still while an acquisition runs or the host has locked the
            // transport parameters. Other settings, such as the frame rate, may change meanwhile.
            if (locked) return kStatusWriteProtect;
            uint32_t lo = addr == kSensorWidth ? 16 : 8;
            uint32_t hi = addr == kSensorWidth ? kWidthMaxValue : kHeightMaxValue;
            if (v < lo || v > hi) return kStatusInvalidParameter;
            // The centre and payload size follow in UpdateDerived, still under Handle's lock, so
            // no snapshot pairs the new width with the old centre.
            m_regs.SetLE(addr, v);
            bump();
            return kStatusSuccess;
        }
        default:
            break;
    }
    m_regs.SetLE(addr, v);
    return kStatusSuccess;
}

// Copies the current registers into a set; an index past the end lands on the last one. The
// exposure is kept as raw float bits, so storing and loading cannot alter it.
void Device::StoreSet(uint32_t index) {
    Set& s = m_sets[std::min(index, kSetCount - 1)];
    s.operatingMode = m_regs.GetLE(kOperatingMode);
    s.filterSpatial = m_regs.GetLE(kFilterSpatial);
    s.filterTemporal = m_regs.GetLE(kFilterTemporal);
    s.outlierRemoval = m_regs.GetLE(kOutlierRemoval);
    s.rectification = m_regs.GetLE(kRectification);
    s.exposureBits = m_regs.GetLE(kExposureTime);
    s.calibOffset = int32_t(m_regs.GetLE(kDeviceCalibOffset));
}

// Writes the registers directly, without WriteCameraWord's range checks, and leaves raising the
// generation to the caller. The depth range of the loaded mode follows in UpdateDerived.
void Device::LoadSet(uint32_t index) {
    const Set& s = m_sets[std::min(index, kSetCount - 1)];
    m_regs.SetLE(kOperatingMode, s.operatingMode);
    m_regs.SetLE(kFilterSpatial, s.filterSpatial);
    m_regs.SetLE(kFilterTemporal, s.filterTemporal);
    m_regs.SetLE(kOutlierRemoval, s.outlierRemoval);
    m_regs.SetLE(kRectification, s.rectification);
    m_regs.SetLE(kExposureTime, s.exposureBits);
    m_regs.SetLE(kDeviceCalibOffset, uint32_t(s.calibOffset));
}

// Clearing the parameter lock lets the next application change the image size. The caller has to
// see to UpdateDerived afterwards, since the mirrored control registers are not touched here.
void Device::CloseChannels() {
    // A device without a controlling application streams nothing and sends no events.
    m_regs.SetBE(kScp, 0);
    m_regs.SetBE(kMcp, 0);
    m_acquiring = false;
    m_regs.SetLE(kTLParamsLocked, 0);
    ++m_streamGeneration;
}

// Returns true only if the control privilege lapsed in this call. It runs outside Handle, so it
// has to refresh the derived registers itself to remove the former holder's address and port.
bool Device::ExpireHeartbeat(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (!m_privilege.Expire(now)) return false;
    CloseChannels();
    UpdateDerived();
    return true;
}

std::optional<Device::Clock::duration> Device::HeartbeatLeft(Clock::time_point now) const {
    std::lock_guard lock(m_mutex);
    return m_privilege.TimeLeft(now);
}

// Copies everything under one lock, so the settings of a snapshot belong together. Later writes do
// not reach a snapshot already taken.
StreamSettings Device::Stream() const {
    std::lock_guard lock(m_mutex);
    StreamSettings s;
    uint32_t port = m_regs.GetBE(kScp) & 0xFFFF;
    s.destIp = m_regs.GetBE(kScda);
    s.destPort = uint16_t(port);
    // Takes an open port, a running acquisition and a destination. The host may set these in any
    // order, and streaming turns true with the last one.
    s.streaming = port != 0 && m_acquiring && s.destIp != 0;
    uint32_t scps = m_regs.GetBE(kScps);
    s.packetSize = scps & 0xFFFF;
    s.doNotFragment = (scps & kScpsDoNotFragment) != 0;
    s.packetDelayTicks = m_regs.GetBE(kScpd);
    s.extendedIds = (m_regs.GetBE(kGvspConfiguration) & kGvspConfig64BitIds) != 0;
    s.singleFrame = m_regs.GetLE(kAcquisitionMode) == 1;
    s.frameEvents = m_eventNotification != 0;
    s.frameRate = m_regs.GetFloatLE(kAcquisitionFrameRate);
    s.acquisition = m_acquisitions;
    s.acquisitionStartTime = m_acquisitionStartTime;
    camsim_scene& sc = s.scene;
    sc.width = m_regs.GetLE(kSensorWidth);
    sc.height = m_regs.GetLE(kSensorHeight);
    sc.cx = m_regs.GetFloatLE(kCenterX);
    sc.cy = m_regs.GetFloatLE(kCenterY);
    sc.fx = m_regs.GetFloatLE(kFocalX);
    sc.fy = m_regs.GetFloatLE(kFocalY);
    sc.range_limit_mm = m_regs.GetLE(kDepthMax);
    sc.rectified = m_regs.GetLE(kRectification) != 0;
    return s;
}

// After CloseChannels destPort is 0, while the address, timeout and retry count keep their values.
MessageSettings Device::Message() const {
    std::lock_guard lock(m_mutex);
    MessageSettings m;
    m.destIp = m_regs.GetBE(kMcda);
    m.destPort = uint16_t(m_regs.GetBE(kMcp) & 0xFFFF);
    m.timeoutMs = m_regs.GetBE(kMctt);
    m.retries = m_regs.GetBE(kMcrc);
    m.extendedIds = (m_regs.GetBE(kGvspConfiguration) & kGvspConfig64BitIds) != 0;
    return m;
}

void Device::SetStreamSourcePort(uint16_t port) {
    std::lock_guard lock(m_mutex);
    m_regs.SetBE(kScsp, port);
}

void Device::SetMessageSourcePort(uint16_t port) {
    std::lock_guard lock(m_mutex);
    m_regs.SetBE(kMcsp, port);
}

// Ends the acquisition by the camera's own doing. If number 3 finishes just as the host starts
// number 4, the report for 3 is dropped and 4 runs on; passing 0 ends whichever is current.
void Device::AcquisitionEnded(uint64_t acquisition) {
    std::lock_guard lock(m_mutex);
    if (acquisition != 0 && m_acquisitions != acquisition) return;  // started again meanwhile
    m_acquiring = false;
    ++m_streamGeneration;
}

uint64_t Device::Timestamp() const {
    std::lock_guard lock(m_mutex);
    return ClockNow();
}

uint64_t Device::ClockNow() const {
    return ClockAt(Clock::now());
}

// Takes the instant as an argument so that a start can use the same one for resetting and reading
// the clock.
uint64_t Device::ClockAt(Clock::time_point at) const {
    return Count(std::chrono::duration_cast<std::chrono::nanoseconds>(at - m_epoch).count());
}

// Turns nanoseconds since the epoch into what the clock shows: first rounded down to the tick,
// then wrapped. With a tick of 10 ms, 27 ms reads as 20 ms; with 32 bits, 4300000000 ns reads as
// 5032704.
uint64_t Device::Count(int64_t ns) const {
    uint64_t t = ns > 0 ? uint64_t(ns) : 0;  // a step back stops at 0
    const uint64_t tick = uint64_t{m_config.clockTickMs} * 1000000;
    if (tick != 0) t -= t % tick;
    // A full 64-bit clock skips the mask, since shifting a 64-bit value by 64 is undefined.
    return m_config.clockBits < 64 ? t & ((uint64_t{1} << m_config.clockBits) - 1) : t;
}

// Positive steps put the clock ahead. StepClock(-1000) moves the epoch one second later, so a
// reading of 5 s becomes 4 s.
void Device::StepClock(int64_t ms) {
    std::lock_guard lock(m_mutex);
    m_epoch -= std::chrono::milliseconds(ms);
}

std::optional<Peer> Device::Holder() const {
    std::lock_guard lock(m_mutex);
    return m_privilege.Holder();
}

// For the bootstrap registers, which are stored big-endian; ReadLE serves the camera and lens
// areas. The wrong one of the two returns the bytes swapped.
uint32_t Device::ReadBE(uint32_t addr) const {
    std::lock_guard lock(m_mutex);
    return m_regs.GetBE(addr);
}

uint32_t Device::ReadLE(uint32_t addr) const {
    std::lock_guard lock(m_mutex);
    return m_regs.GetLE(addr);
}

}  // namespace camsim
