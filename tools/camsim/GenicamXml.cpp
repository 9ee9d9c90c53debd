/*
 * Turns the camera's register map into a GenICam description that a host can load. BuildGenicamXml
 * runs from top to bottom and sends each node through Writer, whose methods append XML text to one
 * shared stream; nodes refer to each other purely by name, so a feature may point to a register
 * written later. BuildDescriptionFile then packs that text as plain XML or as a one-entry zip held
 * in memory. DamageZipChecksum can alter the zip afterwards without changing its length, and
 * FirstUrl describes the finished bytes by name, address and size, so it belongs after the bytes
 * are final.
 */
#include "GenicamXml.h"

#include "Registers.h"

#include <zip.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace camsim {
namespace {

// The longest result, 0xFFFFFFFF, takes 10 characters and the terminator, so 16 bytes are enough.
// The digits are upper case without padding: 2560 gives 0xA00.
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

using Names = std::initializer_list<const char*>;

// Loading a sequencer set (either generation) rewrites the registers a set holds.
constexpr Names kSetLoads = {"SequencerSetLoadReg", "SequenceSetLoadReg"};

// Small writers for the node kinds used below.
class Writer {
public:
    // Public because nodes without a helper, such as the IntSwissKnife formulas, are streamed into
    // it directly. Text goes in unescaped, so names, tooltips and formulas must already be valid
    // XML: a bare & or < in a tooltip would make the whole description unreadable.
    std::ostringstream o;

    // Features are listed by name and nothing here checks them; each name must match a node
    // written somewhere in the same description, or the host finds a dangling reference.
    void Category(const std::string& name, std::initializer_list<const char*> features) {
        o << "  <Category Name=\"" << name << "\" NameSpace=\"Standard\">\n";
        for (auto f : features)
            o << "    <pFeature>" << f << "</pFeature>\n";
        o << "  </Category>\n";
    }
    // A register seen as an integer feature (or as the value node of one).
    void IntReg(const std::string& name, uint32_t addr, const char* access, bool bigEndian,
                bool cache = true, const char* tip = nullptr, const char* visibility = nullptr,
                bool isSigned = false, Names invalidators = {}) {
        // Child elements are written in the order the GenApi schema expects, so a new element has
        // to go in its proper place and not simply at the end.
        o << "  <IntReg Name=\"" << name << "\">\n";
        Common(tip, visibility);
        o << "    <Address>" << Hex(addr) << "</Address>\n    <Length>4</Length>\n"
          << "    <AccessMode>" << access << "</AccessMode>\n    <pPort>Device</pPort>\n";
        // Left out, the host may answer from its own copy. Pass cache = false for values that
        // change on the device or that are reachable through more than one node.
        if (!cache) o << "    <Cachable>NoCache</Cachable>\n";
        Invalidators(invalidators);
        // "Endianess" is the schema's own spelling; correcting it would make the element unknown
        // to hosts.
        o << "    <Sign>" << (isSigned ? "Signed" : "Unsigned") << "</Sign>\n"
          << "    <Endianess>" << (bigEndian ? "BigEndian" : "LittleEndian") << "</Endianess>\n"
          << "  </IntReg>\n";
    }
    // Bits msb..lsb of a big-endian bootstrap register (bit 0 is the most significant).
    void MaskedReg(const std::string& name, uint32_t addr, int msb, int lsb, const char* access,
                   bool cache = true, const char* tip = nullptr) {
        // With this numbering msb is never greater than lsb. Bits 16 to 31 are the mask
        // 0x0000FFFF, bit 0 is 0x80000000 and bit 31 is 0x00000001. Swapping the two arguments, or
        // counting from the least significant end, selects the wrong bits.
        o << "  <MaskedIntReg Name=\"" << name << "\">\n";
        Common(tip, "Expert");
        o << "    <Address>" << Hex(addr) << "</Address>\n    <Length>4</Length>\n"
          << "    <AccessMode>" << access << "</AccessMode>\n    <pPort>Device</pPort>\n";
        if (!cache) o << "    <Cachable>NoCache</Cachable>\n";
        // A one-bit field uses the Bit element, a wider one the LSB and MSB pair.
        if (msb == lsb)
            o << "    <Bit>" << lsb << "</Bit>\n";
        else
            o << "    <LSB>" << lsb << "</LSB>\n    <MSB>" << msb << "</MSB>\n";
        o << "    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n  </MaskedIntReg>\n";
    }
    // Wraps a register node, named by `value`, to add what IntReg does not write: limits, step,
    // unit and lock. `locked` names a node; while that node is nonzero the host treats the feature
    // as not writable. The limits are enforced by the host, so they don't replace checks on the
    // device.
    void Integer(const std::string& name, const std::string& value, long long min, long long max,
                 long long inc = 1, const char* tip = nullptr, const char* locked = nullptr,
                 const char* unit = nullptr) {
        o << "  <Integer Name=\"" << name << "\" NameSpace=\"Standard\">\n";
        Common(tip, nullptr);
        if (locked) o << "    <pIsLocked>" << locked << "</pIsLocked>\n";
        o << "    <Streamable>Yes</Streamable>\n";
        o << "    <pValue>" << value << "</pValue>\n    <Min>" << min << "</Min>\n    <Max>" << max
          << "</Max>\n    <Inc>" << inc << "</Inc>\n";
        if (unit) o << "    <Unit>" << unit << "</Unit>\n";
        o << "  </Integer>\n";
    }
    // Same as Integer, but the upper limit is itself a node. The host reads it from the camera, so
    // one description fits different sensor sizes.
    void IntegerPMax(const std::string& name, const std::string& value, long long min,
                     const std::string& pMax, long long inc, const char* tip, const char* locked) {
        o << "  <Integer Name=\"" << name << "\" NameSpace=\"Standard\">\n";
        Common(tip, nullptr);
        if (locked) o << "    <pIsLocked>" << locked << "</pIsLocked>\n";
        o << "    <Streamable>Yes</Streamable>\n";
        o << "    <pValue>" << value << "</pValue>\n    <Min>" << min << "</Min>\n    <pMax>"
          << pMax << "</pMax>\n    <Inc>" << inc << "</Inc>\n  </Integer>\n";
    }
    // `value` names the register node that holds the number; the entries map names to the numbers
    // written there. `selected` names the features whose meaning depends on this one, so a host
    // refreshes them when the selection changes.
    void Enumeration(const std::string& name, const std::string& value,
                     std::initializer_list<std::pair<const char*, long long>> entries,
                     const char* tip = nullptr, Names selected = {},
                     const char* visibility = nullptr) {
        o << "  <Enumeration Name=\"" << name << "\" NameSpace=\"Standard\">\n";
        Common(tip, visibility);
        o << "    <Streamable>Yes</Streamable>\n";
        for (auto& [n, v] : entries)
            o << "    <EnumEntry Name=\"" << n << "\" NameSpace=\"Standard\">\n      <Value>" << v
              << "</Value>\n    </EnumEntry>\n";
        o << "    <pValue>" << value << "</pValue>\n";
        for (auto f : selected)
            o << "    <pSelected>" << f << "</pSelected>\n";
        o << "  </Enumeration>\n";
    }
    // The backing register must use exactly 1 and 0, the two values declared here.
    void Boolean(const std::string& name, const std::string& value, const char* tip) {
        o << "  <Boolean Name=\"" << name << "\" NameSpace=\"Standard\">\n";
        Common(tip, nullptr);
        o << "    <Streamable>Yes</Streamable>\n";
        o << "    <pValue>" << value
          << "</pValue>\n    <OnValue>1</OnValue>\n    <OffValue>0</OffValue>\n"
          << "  </Boolean>\n";
    }
    // Executing the command writes commandValue to the node named by `value`. Several commands can
    // therefore share one register and differ just in the number. No Streamable element is
    // written, since a saved settings file must not replay an action.
    void Command(const std::string& name, const std::string& value, const char* tip,
                 int commandValue = 1) {
        o << "  <Command Name=\"" << name << "\" NameSpace=\"Standard\">\n";
        Common(tip, nullptr);
        o << "    <pValue>" << value << "</pValue>\n    <CommandValue>" << commandValue
          << "</CommandValue>\n  </Command>\n";
    }
    // Reads four bytes as a little-endian single-precision float. Unlike Integer, it is feature
    // and register in one node, so the address and the unit sit together.
    void FloatReg(const std::string& name, uint32_t addr, const char* access, const char* tip,
                  const char* unit = nullptr, Names invalidators = {}) {
        o << "  <FloatReg Name=\"" << name << "\" NameSpace=\"Standard\">\n";
        Common(tip, nullptr);
        // Converting to std::string compares the text; comparing the two pointers would depend on
        // whether equal literals share an address. A read-only value is not marked Streamable
        // because a host could not write it back when restoring settings.
        if (std::string(access) == "RW") o << "    <Streamable>Yes</Streamable>\n";
        o << "    <Address>" << Hex(addr) << "</Address>\n    <Length>4</Length>\n"
          << "    <AccessMode>" << access << "</AccessMode>\n    <pPort>Device</pPort>\n";
        Invalidators(invalidators);
        o << "    <Endianess>LittleEndian</Endianess>\n";
        if (unit) o << "    <Unit>" << unit << "</Unit>\n";
        o << "  </FloatReg>\n";
    }
    // `len` is the size of the register block in bytes. Text has no byte order or sign, so neither
    // element is written.
    void StringReg(const std::string& name, uint32_t addr, uint32_t len, const char* access,
                   const char* tip) {
        o << "  <StringReg Name=\"" << name << "\" NameSpace=\"Standard\">\n";
        Common(tip, nullptr);
        o << "    <Address>" << Hex(addr) << "</Address>\n    <Length>" << len << "</Length>\n"
          << "    <AccessMode>" << access
          << "</AccessMode>\n    <pPort>Device</pPort>\n  </StringReg>\n";
    }

private:
    // Registers whose writes change this one behind the host's back (a set load).
    void Invalidators(Names names) {
        // A write to a named node makes the host drop its cached copy of this one. The names are
        // those of register nodes, which the command features write through. An empty list writes
        // nothing, the default for the other registers.
        for (auto n : names)
            o << "    <pInvalidator>" << n << "</pInvalidator>\n";
    }
    void Common(const char* tip, const char* visibility) {
        if (tip) o << "    <ToolTip>" << tip << "</ToolTip>\n";
        if (visibility) o << "    <Visibility>" << visibility << "</Visibility>\n";
    }
};

}  // namespace

// Makes a name usable as an identifier: each byte other than a letter or digit becomes an
// underscore, and M is put in front unless the result starts with a letter. "Cam 3" gives Cam_3,
// "3D-Cam" gives M3D_Cam, "_x" gives M_x and an empty name gives M. Different names can end up
// equal, such as "A-1" and "A 1".
std::string XmlIdentifier(const std::string& name) {
    std::string id;
    // The cast matters for bytes above 127: where char is signed they are negative, and passing a
    // negative value to isalnum is undefined.
    for (char c : name)
        id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (id.empty() || !std::isalpha(static_cast<unsigned char>(id[0]))) id.insert(0, "M");
    return id;
}

// Builds the description from the top down: header, Root category, then each group's category
// followed by its nodes. Most writable features come as a pair, a register node ending in Reg and
// a feature node pointing to it. stopAsStartValue picks how AcquisitionStop reaches the camera;
// the feature names are the same either way.
std::string BuildGenicamXml(const std::string& vendor, const std::string& model,
                            bool stopAsStartValue) {
    using namespace reg;
    Writer w;
    auto& o = w.o;
    // Model and vendor are the only text from outside, and XmlIdentifier leaves no quote, & or <
    // in them, so they can go into the attributes unescaped.
    o << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<RegisterDescription ModelName=\""
      << XmlIdentifier(model) << "\" VendorName=\"" << XmlIdentifier(vendor)
      << "\" ToolTip=\"Simulated time-of-flight camera\" StandardNameSpace=\"GEV\""
         " SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\""
         " MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\""
         " ProductGuid=\"6C1C4F57-3A0E-4B7E-9B1E-5F0A2D6A7E01\""
         " VersionGuid=\"A3E9C3B0-2E1D-4D8C-8F55-0C6B1F7D9E02\""
         " xmlns=\"http://www.genicam.org/GenApi/Version_1_1\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
         " xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
         "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n";

    // Hosts build the feature tree from the node named Root. A category that is not listed here,
    // or below it, does not show up in the tree even if its nodes exist.
    w.Category("Root",
               {"DeviceControl", "ImageFormatControl", "AcquisitionControl", "ToFControl",
                "LensControl", "SequencerControl", "EventControl", "TransportLayerControl"});

    // Device
    w.Category("DeviceControl",
               {"DeviceVendorName", "DeviceModelName", "DeviceVersion", "DeviceManufacturerInfo",
                "DeviceSerialNumber", "DeviceID", "DeviceUserID", "DeviceFirmwareVersion",
                "DeviceSFNCVersionMajor", "DeviceSFNCVersionMinor", "DeviceSFNCVersionSubMinor"});
    w.StringReg("DeviceVendorName", kManufacturerName, 32, "RO", "Name of the manufacturer.");
    w.StringReg("DeviceModelName", kModelName, 32, "RO", "Model of the camera.");
    w.StringReg("DeviceVersion", kDeviceVersion, 32, "RO", "Version of the camera.");
    w.StringReg("DeviceManufacturerInfo", kManufacturerInfo, 48, "RO", "Manufacturer information.");
    w.StringReg("DeviceSerialNumber", kSerialNumber, 16, "RO", "Serial number.");
    // A second name for the serial number register; both nodes must keep the same address and
    // length.
    w.StringReg("DeviceID", kSerialNumber, 16, "RO",
                "Identifier of the camera (its serial number).");
    w.StringReg("DeviceUserID", kUserName, 16, "RW", "User-defined name.");
    w.StringReg("DeviceFirmwareVersion", kCamFirmwareText, 256, "RO", "Firmware version.");
    // Read-only and cached, the value needs no wrapper: the register node itself is the feature.
    // The first flag is false because the camera's own registers are declared little-endian,
    // whereas the bootstrap registers further down are big-endian.
    w.IntReg("DeviceSFNCVersionMajor", kSfncMajor, "RO", false, true,
             "Major version of the feature naming convention.");
    w.IntReg("DeviceSFNCVersionMinor", kSfncMinor, "RO", false, true,
             "Minor version of the feature naming convention.");
    w.IntReg("DeviceSFNCVersionSubMinor", kSfncSubMinor, "RO", false, true,
             "Sub-minor version of the feature naming convention.");

    // Image format
    w.Category("ImageFormatControl",
               {"Width", "Height", "WidthMax", "HeightMax", "SensorWidth", "SensorHeight",
                "ComponentSelector", "ComponentEnable", "PixelFormat"});
    // SensorWidth and SensorHeight below read these same two addresses. None of the four nodes is
    // cached, because a size written through one node would otherwise leave an old number in the
    // other.
    w.IntReg("WidthReg", kSensorWidth, "RW", false, false);
    w.IntReg("HeightReg", kSensorHeight, "RW", false, false);
    w.IntReg("WidthMax", kWidthMax, "RO", false, true, "Largest width.");
    w.IntReg("HeightMax", kHeightMax, "RO", false, true, "Largest height of each half-image.");
    // The lower limit is fixed and the upper one comes from WidthMax. The lock keeps the size, and
    // with it the payload, from changing while a host has set TLParamsLocked.
    w.IntegerPMax("Width", "WidthReg", 16, "WidthMax", 1, "Image width in pixels.",
                  "TLParamsLocked");
    // The value counts one half-image: Height 480 means 960 rows in a frame. Code that sizes
    // buffers from this feature has to allow for the factor of two.
    w.IntegerPMax("Height", "HeightReg", 8, "HeightMax", 1,
                  "Rows of each half-image (range and intensity); frames carry twice as many.",
                  "TLParamsLocked");
    w.IntReg("SensorWidth", kSensorWidth, "RO", false, false, "Sensor width in pixels.");
    w.IntReg("SensorHeight", kSensorHeight, "RO", false, false, "Sensor height in rows.");
    w.IntReg("ComponentSelectorReg", kComponentSelector, "RW", false);
    w.Enumeration("ComponentSelector", "ComponentSelectorReg",
                  {{"Range", 0}, {"Intensity", 1}, {"Confidence", 2}},
                  "Selects the data component that ComponentEnable and PixelFormat address.",
                  {"ComponentEnable", "PixelFormat"});
    // One address answers for whichever component is selected, so a cached value would belong to
    // the previously selected one. The same holds for PixelFormatReg.
    w.IntReg("ComponentEnableReg", kComponentEnable, "RW", false, false);
    w.Boolean("ComponentEnable", "ComponentEnableReg", "Sends the selected component.");
    w.IntReg("PixelFormatReg", kPixelFormat, "RW", false, false);
    // Bits 16 to 23 of each value are the bits per pixel: 0x60 is 96, three 32-bit floats, and
    // 0x10 is 16. The list does not vary with the selected component, so the description alone
    // does not tell which format fits which component.
    w.Enumeration("PixelFormat", "PixelFormatReg",
                  {{"Mono16", 0x01100007},
                   {"Coord3D_ABC32f", 0x026000C0},
                   {"Coord3D_C16", 0x011000B8},
                   {"Confidence16", 0x011000C7}},
                  "Pixel format of the selected component.");

    // Acquisition
    w.Category("AcquisitionControl",
               {"AcquisitionMode", "AcquisitionStart", "AcquisitionStop", "AcquisitionFrameRate",
                "ExposureAuto", "ExposureTimeSelector", "ExposureTime"});
    w.IntReg("AcquisitionModeReg", kAcquisitionMode, "RW", false);
    w.Enumeration("AcquisitionMode", "AcquisitionModeReg", {{"Continuous", 0}, {"SingleFrame", 1}},
                  "Continuous streaming or one frame per start.");
    // Write-only and uncached: each execution has to reach the camera, even when the same number
    // was written before.
    w.IntReg("AcquisitionStartReg", kAcquisitionStart, "WO", false, false);
    w.Command("AcquisitionStart", "AcquisitionStartReg", "Starts the acquisition.");
    if (stopAsStartValue) {
        // Stop is the value 2 written to the start register, so no AcquisitionStopReg node exists
        // in this form. The feature keeps its name because the category above lists
        // AcquisitionStop in both cases.
        w.Command("AcquisitionStop", "AcquisitionStartReg", "Stops the acquisition.", 2);
    } else {
        w.IntReg("AcquisitionStopReg", kAcquisitionStop, "WO", false, false);
        w.Command("AcquisitionStop", "AcquisitionStopReg", "Stops the acquisition.");
    }
    w.FloatReg("AcquisitionFrameRate", kAcquisitionFrameRate, "RW",
               "Frames per second (0: as fast as the link allows).", "Hz");
    w.IntReg("ExposureAutoReg", kExposureAuto, "RW", false);
    w.Enumeration("ExposureAuto", "ExposureAutoReg", {{"Off", 0}, {"Continuous", 1}},
                  "Automatic exposure.");
    w.IntReg("ExposureTimeSelectorReg", kExposureTimeSelector, "RW", false);
    w.Enumeration("ExposureTimeSelector", "ExposureTimeSelectorReg", {{"Common", 0}},
                  "Selects the exposure time.");
    // Exposure is part of a sequencer set, hence kSetLoads. The frame rate above is not, so it has
    // no invalidators.
    w.FloatReg("ExposureTime", kExposureTime, "RW", "Exposure time.", "us", kSetLoads);

    // Time of flight
    w.Category("ToFControl",
               {"OperatingMode", "FilterSpatial", "FilterTemporal", "OutlierRemoval",
                "Rectification", "DepthMin", "DepthMax", "DeviceCalibOffset", "ProcessingMode"});
    // Cached, but dropped when a set is loaded. The nodes carrying kSetLoads match the fields of
    // Device::Set: operating mode, two filters, outlier removal, rectification, exposure and
    // calibration offset. A field added to Set needs the same list on its register, or hosts keep
    // showing the value from before the load.
    w.IntReg("OperatingModeReg", kOperatingMode, "RW", false, true, nullptr, nullptr, false,
             kSetLoads);
    w.Enumeration("OperatingMode", "OperatingModeReg",
                  {{"LongRangeHQ", 0}, {"LongRange", 1}, {"MidRange", 2}, {"ShortRange", 3}},
                  "3D operating mode; sets the measuring range.");
    w.IntReg("FilterSpatialReg", kFilterSpatial, "RW", false, true, nullptr, nullptr, false,
             kSetLoads);
    w.IntReg("FilterTemporalReg", kFilterTemporal, "RW", false, true, nullptr, nullptr, false,
             kSetLoads);
    w.IntReg("OutlierRemovalReg", kOutlierRemoval, "RW", false, true, nullptr, nullptr, false,
             kSetLoads);
    w.Boolean("FilterSpatial", "FilterSpatialReg", "Spatial filter.");
    w.Boolean("FilterTemporal", "FilterTemporalReg", "Temporal filter.");
    w.Boolean("OutlierRemoval", "OutlierRemovalReg", "Removes isolated outliers.");
    w.IntReg("RectificationReg", kRectification, "RW", false, true, nullptr, nullptr, false,
             kSetLoads);
    w.Enumeration("Rectification", "RectificationReg", {{"Off", 0}, {"On", 1}},
                  "On: range values are z coordinates; Off: radial distances.");
    // The depth range follows the operating mode; a viewer reads it with every frame, so it
    // stays cached until the mode changes.
    const Names kModeChanges = {"OperatingModeReg", "SequencerSetLoadReg", "SequenceSetLoadReg"};
    // A set load can change the operating mode without the host writing OperatingModeReg, so the
    // two load registers are listed beside it.
    w.IntReg("DepthMinReg", kDepthMin, "RO", false, true, nullptr, nullptr, false, kModeChanges);
    w.IntReg("DepthMaxReg", kDepthMax, "RO", false, true, nullptr, nullptr, false, kModeChanges);
    // The wrapper is there for the unit and the limits, which IntReg does not write.
    w.Integer("DepthMin", "DepthMinReg", 0, 10000, 1, "Nearest measured distance.", nullptr, "mm");
    w.Integer("DepthMax", "DepthMaxReg", 0, 10000, 1, "Farthest measured distance.", nullptr, "mm");
    // The only IntReg declared signed. Read as unsigned, an offset of -5 would appear as
    // 4294967291 and fall outside the limits of the feature below.
    w.IntReg("DeviceCalibOffsetReg", kDeviceCalibOffset, "RW", false, true, nullptr, nullptr, true,
             kSetLoads);
    w.Integer("DeviceCalibOffset", "DeviceCalibOffsetReg", -1000, 1000, 1, "Distance offset.",
              nullptr, "mm");
    w.IntReg("ProcessingModeReg", kProcessingMode, "RW", false);
    w.Enumeration("ProcessingMode", "ProcessingModeReg", {{"Standard", 0}, {"Raw", 1}},
                  "Processing on the camera.");

    // Lens
    w.Category("LensControl",
               {"LensCenterX", "LensCenterY", "LensFocalLengthX", "LensFocalLengthY"});
    // Unless given per run, the principal point follows the image size.
    w.FloatReg("LensCenterX", kCenterX, "RO", "Principal point, column.", "px", {"WidthReg"});
    w.FloatReg("LensCenterY", kCenterY, "RO", "Principal point, row.", "px", {"HeightReg"});
    w.FloatReg("LensFocalLengthX", kFocalX, "RO", "Focal length, horizontal.", "px");
    w.FloatReg("LensFocalLengthY", kFocalY, "RO", "Focal length, vertical.", "px");

    // Sequencer (both naming generations)
    w.Category("SequencerControl",
               {"SequencerMode", "SequencerConfigurationMode", "SequencerSetSelector",
                "SequencerSetLoad", "SequencerSetSave", "SequenceEnable", "SequenceSetTotalNumber",
                "SequenceSetIndex", "SequenceSetLoad", "SequenceSetStore"});
    w.IntReg("SequencerModeReg", kSequencerMode, "RW", false, false);
    w.Enumeration("SequencerMode", "SequencerModeReg", {{"Off", 0}, {"On", 1}},
                  "Runs the sequencer.");
    w.IntReg("SequencerConfigurationModeReg", kSequencerConfigurationMode, "RW", false, false);
    w.Enumeration("SequencerConfigurationMode", "SequencerConfigurationModeReg",
                  {{"Off", 0}, {"On", 1}}, "Allows sets to be configured.");
    w.IntReg("SequencerSetSelectorReg", kSequencerSetSelector, "RW", false, false);
    // The range 0 to 3 matches the four entries of Device's m_sets; SequenceSetIndex below uses
    // the same range. Changing the number of sets means changing both.
    w.Integer("SequencerSetSelector", "SequencerSetSelectorReg", 0, 3, 1,
              "Selects a sequencer set.");
    // This name and SequenceSetLoadReg appear as strings in kSetLoads and kModeChanges. Renaming a
    // node here without changing those lists breaks the invalidation, and the compiler cannot
    // notice.
    w.IntReg("SequencerSetLoadReg", kSequencerSetLoad, "WO", false, false);
    w.IntReg("SequencerSetSaveReg", kSequencerSetSave, "WO", false, false);
    w.Command("SequencerSetLoad", "SequencerSetLoadReg",
              "Loads the selected set into the features.");
    w.Command("SequencerSetSave", "SequencerSetSaveReg",
              "Stores the features into the selected set.");
    w.IntReg("SequenceEnableReg", kSequenceEnable, "RW", false, false);
    w.Boolean("SequenceEnable", "SequenceEnableReg", "Runs the sequence.");
    w.IntReg("SequenceSetTotalNumber", kSequenceSetTotalNumber, "RO", false, true,
             "Number of sequence sets.");
    w.IntReg("SequenceSetIndexReg", kSequenceSetIndex, "RW", false, false);
    w.Integer("SequenceSetIndex", "SequenceSetIndexReg", 0, 3, 1, "Selects a sequence set.");
    w.IntReg("SequenceSetLoadReg", kSequenceSetLoad, "WO", false, false);
    w.IntReg("SequenceSetStoreReg", kSequenceSetStore, "WO", false, false);
    w.Command("SequenceSetLoad", "SequenceSetLoadReg", "Loads the selected set into the features.");
    w.Command("SequenceSetStore", "SequenceSetStoreReg",
              "Stores the features into the selected set.");

    // Events
    w.Category("EventControl", {"EventSelector", "EventNotification", "TestEventGenerate"});
    w.IntReg("EventSelectorReg", kEventSelector, "RW", false);
    w.Enumeration("EventSelector", "EventSelectorReg", {{"FrameEnd", 0}}, "Selects an event.",
                  {"EventNotification"});
    // Belongs to the event chosen by EventSelector, so it is read from the camera each time like
    // the other selected registers.
    w.IntReg("EventNotificationReg", kEventNotification, "RW", false, false);
    w.Enumeration("EventNotification", "EventNotificationReg", {{"Off", 0}, {"On", 1}},
                  "Sends the selected event on the message channel.");
    w.IntReg("TestEventGenerateReg", kTestEventGenerate, "WO", false, false);
    w.Command("TestEventGenerate", "TestEventGenerateReg", "Sends one test event.");

    // Transport layer
    w.Category("TransportLayerControl", {"PayloadSize",
                                         "TLParamsLocked",
                                         "GevVersionMajor",
                                         "GevVersionMinor",
                                         "GevDeviceModeIsBigEndian",
                                         "GevMACAddress",
                                         "GevCurrentIPAddress",
                                         "GevCurrentSubnetMask",
                                         "GevCurrentDefaultGateway",
                                         "GevFirstURL",
                                         "GevSecondURL",
                                         "GevNumberOfInterfaces",
                                         "GevMessageChannelCount",
                                         "GevStreamChannelCount",
                                         "GevGVCPCapability",
                                         "GevGVSPCapability",
                                         "GevHeartbeatTimeout",
                                         "GevGVCPHeartbeatDisable",
                                         "GevTimestampTickFrequency",
                                         "GevTimestampControlLatch",
                                         "GevTimestampControlReset",
                                         "GevTimestampValue",
                                         "GevCCP",
                                         "GevPrimaryApplicationIPAddress",
                                         "GevPrimaryApplicationSocket",
                                         "GevMCPHostPort",
                                         "GevMCDA",
                                         "GevMCTT",
                                         "GevMCRC",
                                         "GevMCSP",
                                         "GevSCPHostPort",
                                         "GevSCPSPacketSize",
                                         "GevSCPSFireTestPacket",
                                         "GevSCPSDoNotFragment",
                                         "GevSCPSBigEndian",
                                         "GevSCPD",
                                         "GevSCDA",
                                         "GevSCSP",
                                         "GevGVSPExtendedIDMode"});
    // The size depends on Width and Height, so it is not cached: a host that allocated from an old
    // value would have buffers of the wrong size. By the tooltip's formula, 640 x 480 needs
    // 4300800 bytes.
    w.IntReg("PayloadSize", kPayloadSize, "RO", false, false,
             "Bytes of a delivered buffer: width x height x 14.");
    w.IntReg("TLParamsLockedReg", kTLParamsLocked, "RW", false, false);
    // Width, Height and GevSCPSPacketSize name this feature as their lock. The host sets it to 1
    // around an acquisition and back to 0 afterwards; the description itself only makes the host
    // refuse those writes.
    w.Integer("TLParamsLocked", "TLParamsLockedReg", 0, 1, 1,
              "Locks the features that change the payload.");
    // Two halves of one register: 0x00020001 reads as major 2 and minor 1.
    w.MaskedReg("GevVersionMajor", kVersion, 0, 15, "RO");
    w.MaskedReg("GevVersionMinor", kVersion, 16, 31, "RO");
    w.MaskedReg("GevDeviceModeIsBigEndian", kDeviceMode, 0, 0, "RO");
    // Joins two 32-bit registers into one number: HIGH 0x024E and LOW 0x56000001 give
    // 0x024E56000001. The shift is written with &lt; because a raw < would start a tag.
    w.o << "  <IntSwissKnife Name=\"GevMACAddress\">\n    <pVariable "
           "Name=\"HIGH\">GevMACAddressHigh</pVariable>\n"
           "    <pVariable Name=\"LOW\">GevMACAddressLow</pVariable>\n"
           "    <Formula>(HIGH &lt;&lt; 32) | LOW</Formula>\n  </IntSwissKnife>\n";
    // Just the lower 16 bits belong to the address; the mask keeps the upper half of the register
    // out of the formula.
    w.MaskedReg("GevMACAddressHigh", kMacHigh, 16, 31, "RO");
    w.IntReg("GevMACAddressLow", kMacLow, "RO", true);
    w.IntReg("GevCurrentIPAddress", kCurrentIp, "RO", true);
    w.IntReg("GevCurrentSubnetMask", kCurrentSubnet, "RO", true);
    w.IntReg("GevCurrentDefaultGateway", kCurrentGateway, "RO", true);
    w.StringReg("GevFirstURL", kFirstUrl, 512, "RO", "Location of this description.");
    w.StringReg("GevSecondURL", kSecondUrl, 512, "RO", "Second location of this description.");
    w.IntReg("GevNumberOfInterfaces", kNetworkInterfaces, "RO", true);
    w.IntReg("GevMessageChannelCount", kMessageChannels, "RO", true);
    w.IntReg("GevStreamChannelCount", kStreamChannels, "RO", true);
    w.IntReg("GevGVCPCapability", kGvcpCapability, "RO", true, true, nullptr, "Guru");
    w.IntReg("GevGVSPCapability", kGvspCapability, "RO", true, true, nullptr, "Guru");
    w.IntReg("GevHeartbeatTimeoutReg", kHeartbeatTimeout, "RW", true, false);
    // Limits are in milliseconds, from half a second to ten minutes. The camera ends the control
    // privilege when this time passes without a command, so a host must send something more often
    // than the value set here.
    w.Integer("GevHeartbeatTimeout", "GevHeartbeatTimeoutReg", 500, 600000, 1,
              "Time the camera keeps the control privilege without a command.", nullptr, "ms");
    w.MaskedReg("GevGVCPHeartbeatDisable", kGvcpConfiguration, 31, 31, "RW");
    // One node per half, as for the MAC address. A frequency of 1000000000 Hz is 0x3B9ACA00 and
    // fits in LOW, leaving HIGH at 0.
    w.IntReg("GevTimestampTickFrequencyHigh", kTickFrequencyHigh, "RO", true);
    w.IntReg("GevTimestampTickFrequencyLow", kTickFrequencyLow, "RO", true);
    w.o << "  <IntSwissKnife Name=\"GevTimestampTickFrequency\">\n"
           "    <pVariable Name=\"HIGH\">GevTimestampTickFrequencyHigh</pVariable>\n"
           "    <pVariable Name=\"LOW\">GevTimestampTickFrequencyLow</pVariable>\n"
           "    <Formula>(HIGH &lt;&lt; 32) | LOW</Formula>\n  </IntSwissKnife>\n";
    // Latch and reset are two commands on this one register and are told apart by the value each
    // writes.
    w.IntReg("GevTimestampControl", kTimestampControl, "WO", true, false);
    w.Command("GevTimestampControlLatch", "GevTimestampControl", "Latches the timestamp.",
              int(kTimestampLatch));
    w.Command("GevTimestampControlReset", "GevTimestampControl", "Resets the timestamp.",
              int(kTimestampReset));
    // The two halves are fetched by separate reads, so the latch command has to come first to
    // freeze a matching pair. Neither is cached, or the value of an earlier latch would be
    // returned.
    w.IntReg("GevTimestampValueHigh", kTimestampHigh, "RO", true, false);
    w.IntReg("GevTimestampValueLow", kTimestampLow, "RO", true, false);
    w.o << "  <IntSwissKnife Name=\"GevTimestampValue\">\n"
           "    <pVariable Name=\"HIGH\">GevTimestampValueHigh</pVariable>\n"
           "    <pVariable Name=\"LOW\">GevTimestampValueLow</pVariable>\n"
           "    <Formula>(HIGH &lt;&lt; 32) | LOW</Formula>\n  </IntSwissKnife>\n";
    // The camera can end the privilege by itself when the heartbeat lapses, so a cached value
    // could claim control that is already gone.
    w.IntReg("GevCCPReg", kCcp, "RW", true, false);
    // ExclusiveAccess is 3, the control bit 2 together with the exclusive bit 1. The empty braces
    // stand for no selected features and are needed to reach the visibility argument.
    w.Enumeration("GevCCP", "GevCCPReg",
                  {{"OpenAccess", 0}, {"ExclusiveAccess", 3}, {"ControlAccess", 2}},
                  "Control privilege.", {}, "Guru");
    w.IntReg("GevPrimaryApplicationIPAddress", kPrimaryAddress, "RO", true, false);
    w.MaskedReg("GevPrimaryApplicationSocket", kPrimaryPort, 16, 31, "RO", false);
    // The port sits in the lower half: 50000 is register value 0x0000C350. Port 0 means the
    // message channel is closed.
    w.MaskedReg("GevMCPHostPort", kMcp, 16, 31, "RW", false);
    w.IntReg("GevMCDA", kMcda, "RW", true, false);
    w.IntReg("GevMCTT", kMctt, "RW", true, false);
    w.IntReg("GevMCRC", kMcrc, "RW", true, false);
    w.MaskedReg("GevMCSP", kMcsp, 16, 31, "RO", false);
    w.MaskedReg("GevSCPHostPort", kScp, 16, 31, "RW", false);
    // Size, test packet, do-not-fragment and byte order are fields of one register. Changing one
    // field means writing the whole word, so the nodes are uncached to keep the neighbouring bits
    // from being overwritten with old ones.
    w.MaskedReg("GevSCPSPacketSizeReg", kScps, 16, 31, "RW", false);
    // The step of 4 counts from the minimum: 1500 is 576 plus 231 steps. Of those 1500 bytes, 28
    // go to the IP and UDP headers, leaving 1472 for the stream protocol.
    w.Integer("GevSCPSPacketSize", "GevSCPSPacketSizeReg", 576, 9000, 4,
              "Bytes of each stream packet, IP and UDP headers included.", "TLParamsLocked");
    w.MaskedReg("GevSCPSFireTestPacket", kScps, 0, 0, "RW", false);
    w.MaskedReg("GevSCPSDoNotFragment", kScps, 1, 1, "RW", false);
    w.MaskedReg("GevSCPSBigEndian", kScps, 2, 2, "RO", false);
    w.IntReg("GevSCPD", kScpd, "RW", true, false);
    w.IntReg("GevSCDA", kScda, "RW", true, false);
    w.MaskedReg("GevSCSP", kScsp, 16, 31, "RO", false);
    w.MaskedReg("GevGVSPExtendedIDMode", kGvspConfiguration, 1, 1, "RW", false,
                "1: stream packets carry 64-bit block ids.");

    // The pPort elements written above refer to this node by the name Device; it stands for the
    // connection through which the host reads and writes registers.
    o << "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";

    return o.str();
}

// Plain XML is copied as it is; otherwise libzip writes an archive into a growing memory buffer,
// which is then read back into f.bytes. The work goes in a strict order: create the buffer, open
// it as an archive, add the entry, close the archive, read the buffer. A failing step throws
// std::runtime_error, and no partly built file is returned.
DescriptionFile BuildDescriptionFile(const std::string& xml, bool zipped) {
    DescriptionFile f;
    if (!zipped) {
        f.bytes.assign(xml.begin(), xml.end());
        f.fileName = "camsim_vireo.xml";
        return f;
    }
    f.fileName = "camsim_vireo.zip";
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* archive = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!archive) throw std::runtime_error("cannot make zip buffer");
    // A successful open hands the buffer to the archive, and zip_close then drops that reference.
    // The extra one taken here keeps the buffer alive so the result can be read after the close.
    zip_source_keep(archive);
    zip_t* z = zip_open_from_source(archive, ZIP_TRUNCATE, &err);
    if (!z) {
        zip_source_free(archive);
        throw std::runtime_error("cannot open zip buffer");
    }
    // The last argument 0 means libzip borrows the text and does not free it. It is not read until
    // zip_close, so xml must stay alive and unchanged until then.
    zip_source_t* entry = zip_source_buffer(z, xml.data(), xml.size(), 0);
    // The archive takes over `entry` only when the add succeeds, so on failure it is freed here.
    // If creating it failed it is null, and zip_source_free accepts that.
    if (!entry || zip_file_add(z, "camsim_vireo.xml", entry, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(entry);
        zip_discard(z);
        zip_source_free(archive);
        throw std::runtime_error("cannot add zip entry");
    }
    // The compression and writing happen here, so most errors show up at this point. A failed
    // close leaves z open and it must be discarded; after a successful one z is gone and just the
    // kept reference to the buffer remains.
    if (zip_close(z) < 0) {
        zip_discard(z);
        zip_source_free(archive);
        throw std::runtime_error("cannot write zip archive");
    }
    zip_stat_t st;
    // Now that the archive is closed, the buffer's size is the size of the finished zip. The
    // source has to be opened again before it can be read.
    if (zip_source_stat(archive, &st) < 0 || zip_source_open(archive) < 0) {
        zip_source_free(archive);
        throw std::runtime_error("cannot read zip archive");
    }
    f.bytes.resize(st.size);
    zip_int64_t n = zip_source_read(archive, f.bytes.data(), st.size);
    zip_source_close(archive);
    zip_source_free(archive);
    // Checked after the source is released, so throwing leaves nothing open. The sign is tested
    // first because -1 converted to unsigned would be a huge number and not an error mark.
    if (n < 0 || zip_uint64_t(n) != st.size) throw std::runtime_error("short zip archive");
    return f;
}

// Changes the stored CRC-32 in both places where a zip keeps it, so a reader meets a wrong
// checksum whichever header it uses. The compressed data and the length stay the same. Plain XML
// contains neither signature and is left as it is; a second call on the same zip restores the
// original bytes.
void DamageZipChecksum(DescriptionFile& file) {
    // Signature and offset of the CRC-32 in the local and in the central directory header.
    const std::pair<uint32_t, size_t> headers[] = {{0x04034B50, 14}, {0x02014B50, 16}};
    for (const auto& [signature, crcOffset] : headers) {
        // The bound covers the signature and the four CRC bytes together. Written as a sum, it
        // cannot wrap below zero for short files: an empty one ends the loop at once.
        for (size_t at = 0; at + crcOffset + 4 <= file.bytes.size(); ++at) {
            const uint8_t* p = file.bytes.data() + at;
            // Zip numbers are little-endian, so the bytes 50 4B 03 04 make 0x04034B50. Building
            // the value byte by byte works on any host byte order and alignment.
            if ((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24) != signature)
                continue;
            // XOR with a nonzero value is certain to change the byte, whatever it was. The search
            // stops at the first header of each kind, which is enough for an archive with one
            // entry.
            file.bytes[at + crcOffset] ^= 0x5A;
            break;
        }
    }
}

// Address and length are hexadecimal without a 0x prefix, as the URL form requires: x.zip of 5000
// bytes at 0x10000 gives Local:x.zip;10000;1388. The length must be that of the bytes actually
// served, or the host fetches too little or too much. A name too long for the buffer would be cut
// off along with the numbers; the two names set above are far shorter.
std::string FirstUrl(const DescriptionFile& file, uint32_t address) {
    char b[128];
    std::snprintf(b, sizeof b, "Local:%s;%X;%zX", file.fileName.c_str(), address,
                  file.bytes.size());
    return b;
}

}  // namespace camsim
