/*
 * Simulates a camera for GenApi tests: a byte array answers register reads and writes, and XML
 * descriptions define the nodes whose registers live in it. Describe wraps node declarations in a
 * document with a port named Device, and CameraXml uses it for one fixed camera map. DescribedMap
 * and Camera load such a text into a node map and then connect it to their own MemoryPort, so a
 * feature access runs from the node through its register to Read or Write. A test can also change
 * or inspect the bytes behind the node map's back, limit the reads that succeed, and count the
 * accesses.
 */
#pragma once
// Shared fixtures of the node-map tests: a register memory behind an IPort and a small camera
// description that exercises every node type the viewer and the consumer helper use.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"

namespace rgtest {

// One mutex covers the bytes, so a test may poke a register while another thread reads through the
// node map. The counters and switches are atomics, so a test can use them without that lock.
class MemoryPort : public GenApi::IPort {
public:
    // Memory starts as zeros. The default covers 0x000 to 0xFFF, well past the last register of
    // CameraXml, DeviceUserID at 0x80 to 0x8F.
    explicit MemoryPort(size_t size = 0x1000) : mem_(size, 0) {}
    // The range check comes first, so an access out of range throws its own error and does not use
    // up an answer from readsLeft. A refused read is not counted in reads either.
    void Read(void* buf, int64_t address, int64_t length) override {
        std::lock_guard<std::mutex> g(m_);
        Check(address, length);
        // With readsLeft at 2, two reads succeed and bring it to 0, and later ones time out until
        // a test sets another value. A negative value is not decremented, so it does not run out.
        if (readsLeft == 0) throw TIMEOUT_EXCEPTION("MemoryPort: no answer");
        if (readsLeft > 0) --readsLeft;
        ++reads;
        std::memcpy(buf, mem_.data() + address, static_cast<size_t>(length));
    }
    // Writes ignore readsLeft: a port whose reads already time out still accepts and counts them.
    void Write(const void* buf, int64_t address, int64_t length) override {
        std::lock_guard<std::mutex> g(m_);
        Check(address, length);
        ++writes;
        std::memcpy(mem_.data() + address, buf, static_cast<size_t>(length));
    }
    // Only reports the mode. Read and Write do not look at it, so a test that changes it relies on
    // the node map to honour it.
    GenApi::EAccessMode GetAccessMode() const override { return mode.load(); }

    // Direct access for the test, bypassing the node map (a camera changing on its own).
    void Poke32(int64_t address, uint32_t v, bool bigEndian = false) {
        std::lock_guard<std::mutex> g(m_);
        // Shifting fixes the byte order whatever the host uses: 0x11223344 is stored as 44 33 22
        // 11, or as 11 22 33 44 when bigEndian is set.
        for (int i = 0; i < 4; ++i)
            mem_[static_cast<size_t>(address + i)] =
                static_cast<uint8_t>(v >> (8 * (bigEndian ? 3 - i : i)));
    }
    uint32_t Peek32(int64_t address, bool bigEndian = false) {
        std::lock_guard<std::mutex> g(m_);
        uint32_t v = 0;
        // The cast has to come before the shift: a byte is otherwise promoted to int, where 0x80
        // shifted by 24 does not fit.
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(mem_[static_cast<size_t>(address + i)]) << (8 * (bigEndian ? 3 - i : i));
        return v;
    }
    // Copies the bytes as they lie in the host's memory, with no byte order conversion, unlike
    // Poke32.
    void PokeBytes(int64_t address, const void* p, size_t n) {
        std::lock_guard<std::mutex> g(m_);
        std::memcpy(mem_.data() + address, p, n);
    }

    // Accesses that passed the checks. Comparing them before and after a node access shows whether
    // a value came from the node map's cache or from the port; the Poke and Peek methods do not
    // count.
    std::atomic<int> reads{0}, writes{0};
    // Reads answered before every further read fails, as with a camera that is gone; -1: all.
    std::atomic<int> readsLeft{-1};
    std::atomic<GenApi::EAccessMode> mode{GenApi::RW};

private:
    // The signs are tested first because the casts would turn a negative number into a huge one.
    // Two non-negative int64_t values cannot wrap when added as uint64_t. With 0x1000 bytes, 4
    // bytes at 0xFFC end exactly at the limit and pass, while 4 bytes at 0xFFD are refused.
    void Check(int64_t address, int64_t length) {
        if (address < 0 || length < 0 ||
            static_cast<uint64_t>(address) + static_cast<uint64_t>(length) > mem_.size())
            throw RUNTIME_EXCEPTION("MemoryPort: access %lld+%lld out of range",
                                    static_cast<long long>(address),
                                    static_cast<long long>(length));
    }
    std::mutex m_;
    std::vector<uint8_t> mem_;
};

// Wraps node declarations into a complete description with a "Device" port.
inline std::string Describe(const std::string& nodes,
                            const char* ns = "http://www.genicam.org/GenApi/Version_1_1") {
    // The nodes go in verbatim, so they must already be escaped XML, as the &gt; in the
    // PayloadSize formula is. Their pPort elements refer to the Device port appended here, so they
    // must not declare that name themselves.
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="TestCam" VendorName="Rangegate Tests" ToolTip="test map"
  StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
  MajorVersion="2" MinorVersion="3" SubMinorVersion="4" ProductGuid="11111111-2222-3333-4444-555555555555"
  VersionGuid="66666666-7777-8888-9999-000000000000" xmlns=")") +
           ns + R"(">
)" + nodes +
           R"(
  <Port Name="Device"/>
</RegisterDescription>
)";
}

// A camera-like map: little-endian registers at 0x00.., selectors, converters, polling.
inline const std::string& CameraXml() {
    // Built on the first call and kept, so the returned reference stays valid. Several nodes
    // depend on each other: TLParamsLocked at 1 locks Width and Height, and Coord3D_C16 is
    // available only once RangeAvailable is nonzero. GainReg adds 4 times the selector to 0x40,
    // which puts All at 0x40, Red at 0x44 and Blue at 0x48. ReverseXBit and ModeField share the
    // register at 0x1C, so writing one must preserve the bits of the other.
    static const std::string xml = Describe(R"(
  <Category Name="Root">
    <pFeature>ImageFormat</pFeature>
    <pFeature>Acquisition</pFeature>
    <pFeature>DeviceControl</pFeature>
  </Category>
  <Category Name="ImageFormat">
    <pFeature>Width</pFeature>
    <pFeature>Height</pFeature>
    <pFeature>PixelFormat</pFeature>
    <pFeature>PayloadSize</pFeature>
    <pFeature>ReverseX</pFeature>
  </Category>
  <Category Name="Acquisition">
    <pFeature>AcquisitionStart</pFeature>
    <pFeature>ExposureTime</pFeature>
    <pFeature>FrameRate</pFeature>
    <pFeature>GainSelector</pFeature>
    <pFeature>Gain</pFeature>
    <pFeature>Temperature</pFeature>
  </Category>
  <Category Name="DeviceControl">
    <pFeature>DeviceUserID</pFeature>
    <pFeature>DeviceIP</pFeature>
    <pFeature>TLParamsLocked</pFeature>
  </Category>
  <Integer Name="Width">
    <ToolTip>Image width</ToolTip>
    <Streamable>Yes</Streamable>
    <pIsLocked>TLParamsLocked</pIsLocked>
    <pValue>WidthReg</pValue>
    <Min>8</Min>
    <pMax>SensorWidth</pMax>
    <Inc>8</Inc>
    <Unit>px</Unit>
  </Integer>
  <IntReg Name="WidthReg">
    <Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Integer Name="SensorWidth"><Value>640</Value></Integer>
  <Integer Name="Height">
    <Streamable>Yes</Streamable>
    <pIsLocked>TLParamsLocked</pIsLocked>
    <pValue>HeightReg</pValue>
    <Min>1</Min><Max>480</Max>
  </Integer>
  <IntReg Name="HeightReg">
    <Address>0x14</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </IntReg>
  <Enumeration Name="PixelFormat">
    <Streamable>Yes</Streamable>
    <EnumEntry Name="Mono8"><Value>0x01080001</Value></EnumEntry>
    <EnumEntry Name="Mono16"><Value>0x01100007</Value></EnumEntry>
    <EnumEntry Name="Coord3D_C16"><pIsAvailable>RangeAvailable</pIsAvailable><Value>0x011000B8</Value></EnumEntry>
    <pValue>PixelFormatReg</pValue>
  </Enumeration>
  <IntReg Name="PixelFormatReg">
    <Address>0x18</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </IntReg>
  <Integer Name="RangeAvailable"><Value>0</Value></Integer>
  <IntSwissKnife Name="PayloadSize">
    <pVariable Name="W">Width</pVariable>
    <pVariable Name="H">Height</pVariable>
    <pVariable Name="PF">PixelFormat</pVariable>
    <Formula>W * H * ((PF &gt;&gt; 16) &amp; 0xFF) / 8</Formula>
  </IntSwissKnife>
  <Boolean Name="ReverseX">
    <Streamable>Yes</Streamable>
    <pValue>ReverseXBit</pValue>
  </Boolean>
  <MaskedIntReg Name="ReverseXBit">
    <Address>0x1C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Bit>3</Bit>
  </MaskedIntReg>
  <MaskedIntReg Name="ModeField">
    <Address>0x1C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <LSB>8</LSB><MSB>15</MSB><Sign>Signed</Sign>
  </MaskedIntReg>
  <Command Name="AcquisitionStart">
    <pValue>AcqCmdReg</pValue>
    <CommandValue>1</CommandValue>
  </Command>
  <IntReg Name="AcqCmdReg">
    <Address>0x20</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>
  </IntReg>
  <Float Name="ExposureTime">
    <Streamable>Yes</Streamable>
    <pValue>ExposureReg</pValue>
    <Min>10</Min><Max>100000</Max>
    <Unit>us</Unit>
    <DisplayNotation>Fixed</DisplayNotation>
    <DisplayPrecision>2</DisplayPrecision>
  </Float>
  <FloatReg Name="ExposureReg">
    <Address>0x28</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </FloatReg>
  <Float Name="FrameRate">
    <Streamable>Yes</Streamable>
    <pValue>FrameRateConverter</pValue>
  </Float>
  <Converter Name="FrameRateConverter">
    <FormulaTo>1000000 / FROM</FormulaTo>
    <FormulaFrom>1000000 / TO</FormulaFrom>
    <pValue>FramePeriod</pValue>
  </Converter>
  <Integer Name="FramePeriod">
    <pValue>FramePeriodReg</pValue>
    <Min>1000</Min><Max>1000000</Max>
  </Integer>
  <IntReg Name="FramePeriodReg">
    <Address>0x30</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </IntReg>
  <Enumeration Name="GainSelector">
    <Streamable>Yes</Streamable>
    <pSelected>Gain</pSelected>
    <EnumEntry Name="All"><Value>0</Value></EnumEntry>
    <EnumEntry Name="Red"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Blue"><Value>2</Value></EnumEntry>
    <pValue>GainSelectorValue</pValue>
  </Enumeration>
  <Integer Name="GainSelectorValue"><Value>0</Value></Integer>
  <Integer Name="Gain">
    <Streamable>Yes</Streamable>
    <pValue>GainReg</pValue>
    <Min>0</Min><Max>1000</Max>
  </Integer>
  <IntReg Name="GainReg">
    <Address>0x40</Address>
    <pIndex Offset="4">GainSelectorValue</pIndex>
    <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </IntReg>
  <Float Name="Temperature">
    <pValue>TemperatureReg</pValue>
  </Float>
  <SwissKnife Name="TemperatureReg">
    <pVariable Name="RAW">TemperatureRaw</pVariable>
    <Formula>RAW / 10.0 - 40</Formula>
  </SwissKnife>
  <IntReg Name="TemperatureRaw">
    <Address>0x50</Address><Length>2</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><PollingTime>1000</PollingTime>
  </IntReg>
  <StringReg Name="DeviceUserID">
    <Streamable>Yes</Streamable>
    <Address>0x80</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </StringReg>
  <Integer Name="DeviceIP">
    <pValue>DeviceIPReg</pValue>
    <Representation>IPV4Address</Representation>
  </Integer>
  <IntReg Name="DeviceIPReg">
    <Address>0x60</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="TLParamsLocked"><Value>0</Value><Min>0</Min><Max>1</Max></Integer>
  <Integer Name="StatusCounter">
    <pInvalidator>AcquisitionStart</pInvalidator>
    <pValue>StatusReg</pValue>
  </Integer>
  <IntReg Name="StatusReg">
    <Address>0x70</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </IntReg>
)");
    return xml;
}

// A map of the given nodes (see Describe) connected to a fresh memory.
struct DescribedMap {
    GenApi::CNodeMapRef map;
    MemoryPort port;
    explicit DescribedMap(const std::string& xml) {
        map._LoadXMLFromString(xml);
        // The map gets the address of the member port. That address stays fixed, because the mutex
        // and atomics in MemoryPort make this struct impossible to copy or move.
        map._Connect(&port);
    }
};

// A loaded camera map connected to a fresh memory with plausible register values.
struct Camera {
    GenApi::CNodeMapRef map;
    MemoryPort port;
    Camera() {
        // The registers are filled before the map is connected, so these nodes do not start from
        // zeros. Zero would lie below the minimum of Width and Height, match no PixelFormat entry
        // and make FrameRateConverter divide by zero.
        port.Poke32(0x10, 320);
        port.Poke32(0x14, 240);
        // Mono8. Bits 16 to 23 hold 8, the bits per pixel, so PayloadSize is 320 * 240 * 8 / 8 =
        // 76800.
        port.Poke32(0x18, 0x01080001);
        // FrameRate reads 1000000 / 40000 = 25. Writing 50 to it would store a period of 20000.
        port.Poke32(0x30, 40000);
        const double exposure = 500.0;
        port.PokeBytes(0x28, &exposure, 8);
        // TemperatureReg computes 650 / 10.0 - 40. The register is 2 bytes long, and 650 fits in
        // the low two of the four bytes written.
        port.Poke32(0x50, 650);  // 25.0 degrees
        // Stored high byte first because DeviceIPReg is declared BigEndian; otherwise its four
        // parts would read in reverse.
        port.Poke32(0x60, 0xC0A80A02, true);
        map._LoadXMLFromString(CameraXml());
        map._Connect(&port);
    }
    // The node belongs to the map, so the pointer must not be used after the Camera is gone.
    GenApi::INode* Node(const char* name) { return map._GetNode(name); }
};

}  // namespace rgtest
