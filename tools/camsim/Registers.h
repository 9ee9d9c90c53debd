// Addresses of the registers the simulated camera serves.
#pragma once

#include <cstdint>

namespace camsim::reg {

// GigE Vision bootstrap registers (big-endian)
constexpr uint32_t kVersion = 0x0000;
constexpr uint32_t kDeviceMode = 0x0004;
constexpr uint32_t kMacHigh = 0x0008;
constexpr uint32_t kMacLow = 0x000C;
constexpr uint32_t kIpConfigOptions = 0x0010;
constexpr uint32_t kIpConfigCurrent = 0x0014;
constexpr uint32_t kCurrentIp = 0x0024;
constexpr uint32_t kCurrentSubnet = 0x0034;
constexpr uint32_t kCurrentGateway = 0x0044;
constexpr uint32_t kManufacturerName = 0x0048;  // 32 bytes
constexpr uint32_t kModelName = 0x0068;         // 32 bytes
constexpr uint32_t kDeviceVersion = 0x0088;     // 32 bytes
constexpr uint32_t kManufacturerInfo = 0x00A8;  // 48 bytes
constexpr uint32_t kSerialNumber = 0x00D8;      // 16 bytes
constexpr uint32_t kUserName = 0x00E8;          // 16 bytes
constexpr uint32_t kFirstUrl = 0x0200;          // 512 bytes
constexpr uint32_t kSecondUrl = 0x0400;         // 512 bytes
constexpr uint32_t kNetworkInterfaces = 0x0600;
constexpr uint32_t kPersistentIp = 0x064C;
constexpr uint32_t kPersistentSubnet = 0x065C;
constexpr uint32_t kPersistentGateway = 0x066C;
constexpr uint32_t kMessageChannels = 0x0900;
constexpr uint32_t kStreamChannels = 0x0904;
constexpr uint32_t kActionSignals = 0x0908;
constexpr uint32_t kGvspCapability = 0x092C;
constexpr uint32_t kMessageCapability = 0x0930;
constexpr uint32_t kGvcpCapability = 0x0934;
constexpr uint32_t kHeartbeatTimeout = 0x0938;
constexpr uint32_t kTickFrequencyHigh = 0x093C;
constexpr uint32_t kTickFrequencyLow = 0x0940;
constexpr uint32_t kTimestampControl = 0x0944;
constexpr uint32_t kTimestampHigh = 0x0948;
constexpr uint32_t kTimestampLow = 0x094C;
constexpr uint32_t kDiscoveryAckDelay = 0x0950;
constexpr uint32_t kGvcpConfiguration = 0x0954;
constexpr uint32_t kPendingTimeout = 0x0958;
constexpr uint32_t kGvspConfiguration = 0x0960;
constexpr uint32_t kCcp = 0x0A00;
constexpr uint32_t kPrimaryPort = 0x0A04;
constexpr uint32_t kPrimaryAddress = 0x0A14;
constexpr uint32_t kMcp = 0x0B00;
constexpr uint32_t kMcda = 0x0B10;
constexpr uint32_t kMctt = 0x0B14;
constexpr uint32_t kMcrc = 0x0B18;
constexpr uint32_t kMcsp = 0x0B1C;
constexpr uint32_t kScp = 0x0D00;
constexpr uint32_t kScps = 0x0D04;
constexpr uint32_t kScpd = 0x0D08;
constexpr uint32_t kScda = 0x0D18;
constexpr uint32_t kScsp = 0x0D1C;
constexpr uint32_t kScc = 0x0D20;
constexpr uint32_t kSccfg = 0x0D24;
constexpr uint32_t kBootstrapEnd = 0x1000;

// Capability and configuration bits
constexpr uint32_t kGvcpCapUserName = 0x80000000;
constexpr uint32_t kGvcpCapSerial = 0x40000000;
constexpr uint32_t kGvcpCapHeartbeatDisable = 0x20000000;
constexpr uint32_t kGvcpCapCcpApplication = 0x08000000;
constexpr uint32_t kGvcpCapDiscoveryAckDelay = 0x01000000;
constexpr uint32_t kGvcpCapWritableAckDelay = 0x00800000;
constexpr uint32_t kGvcpCapExtendedStatus = 0x00400000;
constexpr uint32_t kGvcpCapEventData = 0x10;
constexpr uint32_t kGvcpCapEvent = 0x08;
constexpr uint32_t kGvcpCapPacketResend = 0x04;
constexpr uint32_t kGvcpCapWriteMem = 0x02;
constexpr uint32_t kGvcpCapConcatenation = 0x01;
constexpr uint32_t kGvspCapLegacyBlockId = 0x40000000;
constexpr uint32_t kGvspConfig64BitIds = 0x40000000;
constexpr uint32_t kGvcpConfigHeartbeatDisable = 0x00000001;
constexpr uint32_t kCcpExclusive = 0x1;
constexpr uint32_t kCcpControl = 0x2;
constexpr uint32_t kCcpSwitchover = 0x4;
constexpr uint32_t kScpsFireTestPacket = 0x80000000;
constexpr uint32_t kScpsDoNotFragment = 0x40000000;
constexpr uint32_t kScpsBigEndian = 0x20000000;
constexpr uint32_t kTimestampReset = 0x1;
constexpr uint32_t kTimestampLatch = 0x2;

// The camera's own area (little-endian). Rows of the camera's documented register table
// keep their addresses; the features below the table use the free space behind it.
constexpr uint32_t kCamFirmwareText = 0x01000000;       // 256 bytes text
constexpr uint32_t kAcquisitionStart = 0x01000100;      // command, write 1
constexpr uint32_t kAcquisitionFrameRate = 0x01000104;  // float, frames/s
constexpr uint32_t kAcquisitionStop = 0x01000108;       // command, write 1
constexpr uint32_t kOperatingMode = 0x0100010C;         // 0 LongRangeHQ .. 3 ShortRange
constexpr uint32_t kFilterSpatial = 0x01000110;
constexpr uint32_t kFilterTemporal = 0x01000114;
constexpr uint32_t kOutlierRemoval = 0x01000118;
constexpr uint32_t kRectification = 0x0100011C;      // 0 Off (radial), 1 On (z)
constexpr uint32_t kComponentSelector = 0x01000120;  // 0 Range, 1 Intensity, 2 Confidence
constexpr uint32_t kComponentEnable = 0x01000124;    // of the selected component
constexpr uint32_t kPixelFormat = 0x01000130;        // of the selected component
constexpr uint32_t kDepthMin = 0x0100013C;           // millimetres, read-only
constexpr uint32_t kDepthMax = 0x01000140;           // millimetres, read-only
constexpr uint32_t kTLParamsLocked = 0x01000144;
constexpr uint32_t kPayloadSize = 0x01000148;  // width * height * 14, read-only
constexpr uint32_t kSfncMajor = 0x0100014C;
constexpr uint32_t kSequencerMode = 0x01000150;
constexpr uint32_t kSequencerConfigurationMode = 0x01000154;
constexpr uint32_t kSequencerSetSelector = 0x01000158;
constexpr uint32_t kSequencerSetLoad = 0x0100015C;
constexpr uint32_t kSequencerSetSave = 0x01000160;
constexpr uint32_t kDeviceCalibOffset = 0x01000164;     // signed millimetres
constexpr uint32_t kProcessingMode = 0x01000168;        // 0 Standard, 1 Raw
constexpr uint32_t kAcquisitionMode = 0x01000200;       // 0 Continuous, 1 SingleFrame
constexpr uint32_t kExposureAuto = 0x01000204;          // 0 Off, 1 Continuous
constexpr uint32_t kExposureTimeSelector = 0x01000208;  // 0 Common
constexpr uint32_t kExposureTime = 0x0100020C;          // float, microseconds
constexpr uint32_t kSfncMinor = 0x01000210;
constexpr uint32_t kSfncSubMinor = 0x01000214;
constexpr uint32_t kWidthMax = 0x01000218;
constexpr uint32_t kHeightMax = 0x0100021C;
constexpr uint32_t kSequenceEnable = 0x01000220;
constexpr uint32_t kSequenceSetTotalNumber = 0x01000224;
constexpr uint32_t kSequenceSetIndex = 0x01000228;
constexpr uint32_t kSequenceSetLoad = 0x0100022C;
constexpr uint32_t kSequenceSetStore = 0x01000230;
constexpr uint32_t kEventSelector = 0x01000240;      // 0 FrameEnd
constexpr uint32_t kEventNotification = 0x01000244;  // of the selected event: 0 Off, 1 On
constexpr uint32_t kTestEventGenerate = 0x01000248;  // command: sends one test event
constexpr uint32_t kCamAreaBase = 0x01000000;
constexpr uint32_t kCamAreaSize = 0x300;

constexpr uint32_t kSensorWidth = 0x01100000;   // uint32, pixels
constexpr uint32_t kSensorHeight = 0x01100004;  // uint32, rows per half-image
constexpr uint32_t kCenterX = 0x01100008;       // float
constexpr uint32_t kCenterY = 0x0110000C;       // float
constexpr uint32_t kFocalX = 0x01100010;        // float
constexpr uint32_t kFocalY = 0x01100014;        // float
constexpr uint32_t kLensAreaBase = 0x01100000;
constexpr uint32_t kLensAreaSize = 0x20;

// Device-specific byte registers, some at odd addresses: plain read-write memory here.
constexpr uint32_t kScratchBase = 0x02570000;
constexpr uint32_t kScratchSize = 0x3000;

// The device description file.
constexpr uint32_t kXmlBase = 0x00100000;

// Event identifiers sent on the message channel
constexpr uint16_t kEventFrameEnd = 0x9001;
constexpr uint16_t kEventTest = 0x9000;  // device-specific test event

}  // namespace camsim::reg
