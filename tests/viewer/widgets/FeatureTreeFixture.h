/*
 * Turns XML node descriptions into live GenApi node maps that tests can drive without a camera.
 * Each map type bundles an in-memory port with a node map reference: its constructor loads the XML
 * and then connects the port, and from then on the register nodes read and write that memory.
 * Tests borrow the map pointer, which ends with its bundle, so rows and models built on it must
 * allow for the bundle going first.
 */
#pragma once
// Node maps of the feature-tree tests: a small camera description over an in-memory port and
// camsim's own description, each owned with its port.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "GenApi/GenApi.h"
#include "GenicamXml.h"
#include "TestSupport.h"

namespace featuretreetest {

// Exposure, ExposureRaw, Level, Smooth, Big and Billion are outside the categories (editor
// tests only). Root lists two categories; Width is listed under both. Visibilities: Width Beginner,
// Offset Expert, Gain Guru, Secret Invisible.
inline std::string fixtureXml(const std::string& model = "TestCam") {
    // Width takes its value from the register at 0x10, so a test can change it behind the node
    // map's back by writing to the port. Offset, Gain and Secret keep their values in the
    // description itself and touch no register.
    std::string xml = rgtest::Describe(R"(
  <Category Name="Root">
    <pFeature>ImageFormat</pFeature>
    <pFeature>Control</pFeature>
  </Category>
  <Category Name="ImageFormat">
    <DisplayName>Image Format</DisplayName>
    <pFeature>Width</pFeature>
    <pFeature>Offset</pFeature>
    <pFeature>Gain</pFeature>
    <pFeature>Secret</pFeature>
  </Category>
  <Category Name="Control">
    <Visibility>Expert</Visibility>
    <pFeature>Width</pFeature>
    <pFeature>Mode</pFeature>
    <pFeature>Flag</pFeature>
    <pFeature>Go</pFeature>
    <pFeature>Label</pFeature>
    <pFeature>DeviceScanType</pFeature>
  </Category>
  <Integer Name="Width">
    <DisplayName>Image Width</DisplayName>
    <ToolTip>Width of the image &lt;in pixels&gt;</ToolTip>
    <pValue>WidthReg</pValue>
    <Min>8</Min><Max>640</Max><Inc>8</Inc>
    <Unit>px</Unit>
    <Representation>Linear</Representation>
  </Integer>
  <IntReg Name="WidthReg">
    <Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Integer Name="Offset">
    <Visibility>Expert</Visibility>
    <Value>16</Value><Min>0</Min><Max>255</Max>
    <Representation>HexNumber</Representation>
  </Integer>
  <Float Name="Gain">
    <Visibility>Guru</Visibility>
    <Value>1.5</Value><Min>0</Min><Max>10</Max>
    <Unit>dB</Unit>
  </Float>
  <Integer Name="Secret">
    <Visibility>Invisible</Visibility>
    <Value>7</Value>
  </Integer>
  <Enumeration Name="Mode">
    <EnumEntry Name="Continuous"><Value>0</Value></EnumEntry>
    <EnumEntry Name="SingleFrame"><Value>1</Value></EnumEntry>
    <Value>0</Value>
  </Enumeration>
  <Boolean Name="Flag"><Value>0</Value></Boolean>
  <Command Name="Go"><pValue>GoReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="GoReg">
    <Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </IntReg>
  <StringReg Name="Label">
    <Address>0x40</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </StringReg>
  <Float Name="Exposure">
    <pAlias>ExposureRaw</pAlias>
    <Value>100</Value><Min>10</Min><Max>1000</Max>
    <Representation>Linear</Representation>
  </Float>
  <Integer Name="ExposureRaw">
    <Value>40</Value><Min>0</Min><Max>1000</Max><Inc>3</Inc>
  </Integer>
  <Float Name="Level">
    <Value>3</Value><Min>0</Min><Max>10</Max><Inc>0.5</Inc>
  </Float>
  <Float Name="Smooth"><Value>3</Value><Min>0</Min><Max>10</Max></Float>
  <Float Name="Big"><Value>5</Value><Min>0</Min><Max>2000000000</Max><Inc>1</Inc></Float>
  <Float Name="Billion"><Value>5</Value><Min>0</Min><Max>1000000000</Max><Inc>1</Inc></Float>
  <Enumeration Name="DeviceScanType">
    <EnumEntry Name="Areascan"><Value>0</Value></EnumEntry>
    <Value>0</Value>
  </Enumeration>
)");
    // The generated text must contain exactly this attribute: if find() came back with npos,
    // replace() would throw std::out_of_range. Only the first occurrence is exchanged, and the
    // default model replaces the text with itself.
    const std::string from = "ModelName=\"TestCam\"";
    xml.replace(xml.find(from), from.size(), "ModelName=\"" + model + "\"");
    return xml;
}

// A map whose description has no node "Root".
inline std::string rootlessXml() {
    return rgtest::Describe(R"(
  <Integer Name="Lonely"><Value>1</Value></Integer>
)");
}

// Register memory for any address (camsim's registers lie far apart); unwritten bytes read 0.
class SparsePort : public GenApi::IPort {
public:
    // Looks bytes up with find() rather than operator[], so reading an unwritten address yields 0
    // without adding an entry to the map.
    void Read(void* buf, int64_t address, int64_t length) override {
        std::lock_guard<std::mutex> g(m_mutex);
        auto* out = static_cast<uint8_t*>(buf);
        for (int64_t i = 0; i < length; ++i) {
            auto it = m_bytes.find(address + i);
            out[i] = it == m_bytes.end() ? 0 : it->second;
        }
    }
    // Stores one entry per byte: four bytes written at 0x10 fill the keys 0x10 to 0x13, and a
    // later read may start at or span any of them.
    void Write(const void* buf, int64_t address, int64_t length) override {
        std::lock_guard<std::mutex> g(m_mutex);
        const auto* in = static_cast<const uint8_t*>(buf);
        for (int64_t i = 0; i < length; ++i)
            m_bytes[address + i] = in[i];
    }
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

private:
    // Guards m_bytes for the whole of a transfer, so a read in one thread never sees half of a
    // write made in another.
    std::mutex m_mutex;
    std::map<int64_t, uint8_t> m_bytes;
};

struct CamsimMap {
    CamsimMap();
    // Declared before ref, so it is destroyed after it: the node map keeps using the connected
    // port until it is gone itself.
    SparsePort port;
    GenApi::CNodeMapRef ref;
    GenApi::INodeMap* map() const { return ref._Ptr; }
};

inline CamsimMap::CamsimMap() {
    ref._LoadXMLFromString(camsim::BuildGenicamXml("Norvex", "Vireo").c_str());
    ref._Connect(&port);
}

struct OwnedMap {
    explicit OwnedMap(const std::string& xml) {
        ref._LoadXMLFromString(xml.c_str());
        ref._Connect(&port);
        // Gives Width a valid start value: 320 lies within 8 to 640 and on the step of 8 (8 + 39 *
        // 8). Tests rely on it as the value they first see. It has to follow the XML only in that
        // no node has been read yet.
        port.Poke32(0x10, 320);
    }
    rgtest::MemoryPort port{0x10000};
    GenApi::CNodeMapRef ref;
    GenApi::INodeMap* map() const { return ref._Ptr; }
};

}  // namespace featuretreetest
