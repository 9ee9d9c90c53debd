#pragma once
// Camera feature files (".lfs"): one section per node map (remote device, data stream, device
// module), separated by a line of 87 "<"; a section is one feature-bag block, or one block per
// sequencer set, each after a "[SEQUENCE_STEP]" line. Saving builds the whole file first and
// replaces the old one only when complete; loading reads and parses the whole file before it
// changes any feature, so a bad file (malformed, without settings, too large, a sequence
// longer than the camera's) is refused with a clear error and changes nothing. A file that
// is taken is applied once, line by line: the lines the camera refuses are reported, and the
// others stay applied. Failures throw GenICam exceptions.
#include <cstddef>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"

namespace FeaturePersistence {

extern const char* const NodeMapSeparator;    // 87 "<"
extern const char* const SequenceStepMarker;  // "[SEQUENCE_STEP]"
// The node maps a camera's file has sections for (remote device, data stream, device module);
// the lines of any section after them are no node map's and are never applied.
constexpr std::size_t NodeMapCount = 3;

// What a load applied.
struct LoadReport {
    std::size_t settings = 0;                  // setting lines of the file
    std::size_t applied = 0;                   // of which the camera took
    std::vector<std::string> problems;         // why each of the others was refused
    std::vector<std::string> appliedSettings;  // "name = value" of the lines taken, repeats once:
    std::size_t changingSettings = 0;          // the first ones changed a value the camera showed
    std::string fileDevice;    // vendor and model the file was saved from ("": unknown)
    std::string cameraDevice;  // those of the camera loaded into

    // The file names another device than the camera.
    [[nodiscard]] bool otherDevice() const;
    // What happened, for the user: how many settings were applied, both devices when they
    // differ, and the refused lines; when the camera did not take the whole file as its own
    // (lines refused, or another device's file), the applied lines too, those that changed a
    // value first and marked "* ". Each list shows the first few lines, each cut short, and
    // how many more.
    [[nodiscard]] std::string summary(const std::string& fileName) const;
    // The applied lines as the summary lists them, those that changed a value first and marked
    // "* ", after a line saying so; "" when none was applied.
    [[nodiscard]] std::string appliedList() const;
};

// A feature that cannot be read (no answer, a lost camera) fails the save with its name and the
// reason; the file is then not written and one that was there stays as it was.
void save(const char* fileName, const std::vector<GenApi::INodeMap*>& nodeMaps);
LoadReport load(const char* fileName, const std::vector<GenApi::INodeMap*>& nodeMaps,
                bool validate);
// As load, noting in `report` what is applied as it goes: when a failure ends the load part of
// the way (a camera that stops answering), `report` says what the camera took until then, and
// `settings` counts the whole file's.
void load(const char* fileName, const std::vector<GenApi::INodeMap*>& nodeMaps, bool validate,
          LoadReport& report);
// Reads and parses the file as load into `nodeMaps` node maps does, touching no camera: throws
// what load throws for a file it refuses whatever the camera (none, too large, a line too
// long, malformed, no settings in the sections that load applies), so that a caller can refuse
// it before it stops the grab.
void check(const char* fileName, std::size_t nodeMaps = NodeMapCount);

// Feature access that never throws for a missing node, another type or the wrong access mode
// (GenApi's own errors while reading or writing a value do propagate).
[[nodiscard]] int64_t readIntegerFeature(GenApi::INodeMap* map, const char* name, int64_t def);
[[nodiscard]] bool readBooleanFeature(GenApi::INodeMap* map, const char* name, bool def);
[[nodiscard]] std::string readTextFeature(GenApi::INodeMap* map, const char* name,
                                          const std::string& def);
[[nodiscard]] int64_t readIntegerMinimum(GenApi::INodeMap* map, const char* name, int64_t def);
[[nodiscard]] int64_t readIntegerMaximum(GenApi::INodeMap* map, const char* name, int64_t def);
[[nodiscard]] int64_t readIntegerIncrement(GenApi::INodeMap* map, const char* name, int64_t def);
[[nodiscard]] bool writeBooleanFeature(GenApi::INodeMap* map, const char* name, bool value);
// correction 0: the value must lie in range and on the increment grid; 1 rounds up, 3 to the
// nearest grid value, anything else down (after moving it into the range).
[[nodiscard]] bool writeIntegerFeature(GenApi::INodeMap* map, const char* name, int64_t value,
                                       int correction);
[[nodiscard]] bool writeTextFeature(GenApi::INodeMap* map, const char* name,
                                    const std::string& value);
[[nodiscard]] bool executeFeatureCommand(GenApi::INodeMap* map, const char* name);

}  // namespace FeaturePersistence
