#include "datalayer/FeaturePersistence.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "GenApi/CFeatureBag.h"
#include "GenICam/GCException.h"
#include "datalayer/CriticalTrace.h"
#include "datalayer/SafeFileWriter.h"
#include "logging/LogSources.h"

using namespace GenApi;

namespace FeaturePersistence {

const char* const NodeMapSeparator =
    "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<";
const char* const SequenceStepMarker = "[SEQUENCE_STEP]";

namespace {

INode* node(INodeMap* map, const char* name) {
    return map ? map->GetNode(name) : nullptr;
}

bool isSfnc2(INodeMap* first) {
    return first && readIntegerFeature(first, "DeviceSFNCVersionMajor", 0) >= 2;
}

void storeNodeMapToStream(std::ostream& os, INodeMap* map) {
    if (!map) throw INVALID_ARGUMENT_EXCEPTION("Node map is NULL.");
    CFeatureBag bag;
    bag.StoreToBag(map, -1, nullptr);
    os << bag;
}

// Puts the sequencer back after a failed save as far as the camera still answers: the save's
// own failure is what the caller reports, not a second one of a camera that is gone.
template <class F>
void restoreAfterFailure(F&& restore) {
    criticalTrace(QStringLiteral("GTL setValue failed!"), logSourceApplication);
    try {
        restore();
    } catch (const GenICam::GenericException& e) {
        criticalTrace(QStringLiteral("Restoring the sequencer failed: %1").arg(e.GetDescription()),
                      logSourceApplication);
    }
}

void checkStream(const std::ostream& os) {
    if (!os) throw RUNTIME_EXCEPTION("The file could not be saved.");
}

void saveSequenceToStream(std::ostream& os, INodeMap* map) {
    if (!readBooleanFeature(map, "SequenceEnable", false)) {
        storeNodeMapToStream(os, map);
        checkStream(os);
        return;
    }
    try {
        if (!writeBooleanFeature(map, "SequenceEnable", false))
            throw RUNTIME_EXCEPTION("SetValue failed for \"SequenceEnable\".");
        const int64_t total = readIntegerFeature(map, "SequenceSetTotalNumber", 0);
        if (total == 0)
            throw RUNTIME_EXCEPTION("GetValue returned 0 for \"SequenceSetTotalNumber\".");
        for (int64_t i = 0; i < total; ++i) {
            if (!writeIntegerFeature(map, "SequenceSetIndex", i, 3))
                throw RUNTIME_EXCEPTION("SetValue failed for \"SequenceSetIndex\".");
            if (!executeFeatureCommand(map, "SequenceSetLoad"))
                throw RUNTIME_EXCEPTION("Execute failed for \"SequenceSetLoad\".");
            os << SequenceStepMarker << '\n';
            storeNodeMapToStream(os, map);
            checkStream(os);
        }
    } catch (...) {
        restoreAfterFailure([&] { (void)writeBooleanFeature(map, "SequenceEnable", true); });
        throw;
    }
    if (!writeBooleanFeature(map, "SequenceEnable", true))
        throw RUNTIME_EXCEPTION("SetValue failed for \"SequenceEnable\".");
}

void saveSfnc2SequenceToStream(std::ostream& os, INodeMap* map) {
    if (readTextFeature(map, "SequencerMode", "Off") == "On")
        throw RUNTIME_EXCEPTION("Unable to save features while sequencer mode on.");
    if (readTextFeature(map, "SequencerConfigurationMode", "Off") != "On") {
        storeNodeMapToStream(os, map);
        checkStream(os);
        return;
    }
    const int64_t minimum = readIntegerMinimum(map, "SequencerSetSelector", 0);
    const int64_t maximum = readIntegerMaximum(map, "SequencerSetSelector", 0);
    int64_t increment = readIntegerIncrement(map, "SequencerSetSelector", 1);
    if (increment <= 0) increment = 1;  // a zero step would never end
    const int64_t saved = readIntegerFeature(map, "SequencerSetSelector", 0);
    for (int64_t s = minimum; s <= maximum; s += increment) {
        try {
            if (!writeIntegerFeature(map, "SequencerSetSelector", s, 3))
                throw RUNTIME_EXCEPTION("SetValue failed for \"SequencerSetSelector\".");
            if (!executeFeatureCommand(map, "SequencerSetLoad"))
                throw RUNTIME_EXCEPTION("Execute failed for \"SequencerSetLoad\".");
            os << SequenceStepMarker << '\n';
            storeNodeMapToStream(os, map);
            checkStream(os);
        } catch (...) {
            restoreAfterFailure([&] {
                (void)writeIntegerFeature(map, "SequencerSetSelector", saved, 3);
                (void)executeFeatureCommand(map, "SequencerSetLoad");
            });
            throw;
        }
    }
    if (!writeIntegerFeature(map, "SequencerSetSelector", saved, 3))
        throw RUNTIME_EXCEPTION("SetValue failed for \"SequencerSetSelector\".");
    if (!executeFeatureCommand(map, "SequencerSetLoad"))
        throw RUNTIME_EXCEPTION("Execute failed for \"SequencerSetLoad\".");
}

void checkArguments(const char* fileName, const std::vector<INodeMap*>& maps) {
    if (!fileName || !*fileName) throw RUNTIME_EXCEPTION("Filename is empty.");
    if (maps.empty())
        throw LOGICAL_ERROR_EXCEPTION(
            "At least one node map mussed be passed in for saving the features.");
}

// One section of a file, parsed: plain (one bag) or a sequence of step bags.
struct Section {
    bool sequence = false;
    std::vector<CFeatureBag> bags;
};

CFeatureBag parseBlock(const std::string& text) {
    std::istringstream is(text);
    CFeatureBag bag;
    is >> bag;  // throws for a missing magic GUID
    if (is.bad() || (is.fail() && !is.eof()))
        throw RUNTIME_EXCEPTION(
            "A line holds neither a comment nor a feature name and a value separated by a tab.");
    return bag;
}

// A feature file is a few hundred lines per node map and sequencer set: anything far larger is
// not one, and is refused before it is read whole or parsed.
constexpr std::size_t kMaxFileSize = std::size_t{16} << 20;
constexpr std::size_t kMaxLineLength = std::size_t{4} << 20;

std::string readBounded(const char* fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw RUNTIME_EXCEPTION("The file could not be opened.");  // the caller names it
    std::string content;
    std::vector<char> chunk(std::size_t{1} << 16);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        content.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (content.size() > kMaxFileSize)
            throw RUNTIME_EXCEPTION("The file is larger than %zu MiB; nothing was loaded.",
                                    kMaxFileSize >> 20);
    }
    if (in.bad()) throw RUNTIME_EXCEPTION("The file could not be read.");
    return content;
}

// Splits the file into sections and blocks. Lines end with LF or CR LF; the last line counts
// also without a line end; empty lines are dropped. A block that follows a step line is a
// step, so a section with a single step is still a sequence.
std::vector<Section> parseFile(const std::string& content) {
    std::vector<Section> sections(1);
    std::string pending;
    bool pendingIsStep = false;
    auto flush = [&] {
        if (!pending.empty()) {
            Section& s = sections.back();
            if (pendingIsStep) s.sequence = true;
            s.bags.push_back(parseBlock(pending));
        }
        pending.clear();
    };
    std::size_t at = 0;
    std::size_t lineNumber = 0;
    while (at < content.size()) {
        std::size_t end = content.find('\n', at);
        if (end == std::string::npos) end = content.size();
        ++lineNumber;
        if (end - at > kMaxLineLength)
            throw RUNTIME_EXCEPTION("Line %zu is longer than %zu bytes.", lineNumber,
                                    kMaxLineLength);
        std::string line = content.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, std::strlen(SequenceStepMarker), SequenceStepMarker) == 0) {
            flush();
            pendingIsStep = true;
        } else if (line == NodeMapSeparator) {
            flush();
            pendingIsStep = false;
            sections.emplace_back();
        } else if (!line.empty()) {
            pending += line;
            pending += '\n';
        }
    }
    flush();
    return sections;
}

// A file can name any number of features and carry values of any length: a report of its
// lines shows the first few, each cut short, and counts the rest.
constexpr std::size_t kReportedLines = 10;
constexpr std::size_t kReportedLineLength = 200;

std::string boundedList(const std::vector<std::string>& lines, const char* rest) {
    std::string text;
    const std::size_t shown = std::min(lines.size(), kReportedLines);
    for (std::size_t i = 0; i < shown; ++i) {
        const std::string_view line(lines[i]);
        if (line.size() > kReportedLineLength) {
            // The cut never splits a UTF-8 character.
            std::size_t cut = kReportedLineLength;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                --cut;
            text.append(line.substr(0, cut));
            text += "...";
        } else {
            text.append(line);
        }
        text += '\n';
    }
    if (lines.size() > shown)
        text += "... and " + std::to_string(lines.size() - shown) + " more " + rest + ".\n";
    return text;
}

// The value a feature shows now, "" where it is no readable value or a selector (a selector is
// set before each feature it selects, so its changes say nothing of what the file changed).
std::string shownValue(INodeMap* map, const gcstring& name) {
    INode* n = map->GetNode(name);
    if (!n || !IsReadable(n)) return {};
    if (CSelectorPtr selector = n; selector && selector->IsSelector()) return {};
    CValuePtr value = n;
    return value ? std::string(value->ToString().c_str()) : std::string();
}

// Applies the bag once, line by line: the lines the map takes and the reasons it refuses the
// others are noted in the report, and what was taken stays applied. The lines that changed a
// value the camera showed come first in the report, as they are what the user looks for.
void loadBag(const CFeatureBag& bag, INodeMap* map, bool validate, LoadReport& report) {
    if (!map) throw INVALID_ARGUMENT_EXCEPTION("Node map is NULL.");
    std::vector<std::string> changed;
    std::vector<std::string> unchanged;
    // What was taken goes into the report also when a failure (a camera that stops answering)
    // ends the bag part of the way.
    const auto note = [&] {
        auto& all = report.appliedSettings;
        all.insert(all.begin() + static_cast<std::ptrdiff_t>(report.changingSettings),
                   changed.begin(), changed.end());
        report.changingSettings += changed.size();
        all.insert(all.end(), unchanged.begin(), unchanged.end());
    };
    std::string last;
    try {
        for (const auto& [name, value] : bag.Entries()) {
            CFeatureBag line;
            line.Add(name, value);
            gcstring_vector errors;
            const std::string before = shownValue(map, name);
            if (line.LoadFromBag(map, validate, &errors)) {
                ++report.applied;
                // A line the camera took counts as a change when its value cannot be read back:
                // it was written.
                bool changes = true;
                try {
                    changes = shownValue(map, name) != before;
                } catch (const GenICam::GenericException&) {
                }
                std::string applied = std::string(name.c_str()) + " = " + value.c_str();
                // A selector is stored again before each feature it selects: a repeat of the
                // line just applied tells the user nothing new.
                if (applied != last) {
                    last = applied;
                    (changes ? changed : unchanged).push_back(std::move(applied));
                }
            }
            for (const gcstring& error : errors)
                report.problems.emplace_back(error.c_str());
        }
    } catch (...) {
        note();
        throw;
    }
    note();
}

// Vendor and model from a bag's information line "Device: <vendor> <model> version ...".
std::string deviceName(const std::string& info) {
    const std::string prefix = "Device: ";
    if (info.compare(0, prefix.size(), prefix) != 0) return {};
    const std::size_t end = info.find(" version ", prefix.size());
    return info.substr(prefix.size(),
                       end == std::string::npos ? std::string::npos : end - prefix.size());
}

// The number of sequencer sets the map offers, 0 when it does not say.
int64_t sequencerSetCount(INodeMap* map, bool sfnc2) {
    if (!sfnc2) return std::max<int64_t>(readIntegerFeature(map, "SequenceSetTotalNumber", 0), 0);
    CIntegerPtr selector = node(map, "SequencerSetSelector");
    if (!selector || !IsReadable(selector)) return 0;
    const int64_t increment = std::max<int64_t>(selector->GetInc(), 1);
    const int64_t span = selector->GetMax() - selector->GetMin();
    return span < 0 ? 0 : span / increment + 1;
}

// The setting lines of the first `loaded` sections, those a load into that many node maps
// applies: header and comment lines are no settings, nor are the lines of sections no node map
// takes.
std::size_t countSettings(const std::vector<Section>& sections, std::size_t loaded) {
    std::size_t settings = 0;
    for (std::size_t i = 0; i < sections.size() && i < loaded; ++i)
        for (const CFeatureBag& bag : sections[i].bags)
            settings += bag.Entries().size();
    return settings;
}

// Refuses a file whose first `loaded` sections hold no settings. Settings that lie only in
// sections past those are named as such: the file is not empty, it is meant for more node maps
// than the camera has.
void checkHasSettings(const std::vector<Section>& sections, std::size_t loaded) {
    if (countSettings(sections, loaded) != 0) return;
    std::vector<std::string> held;  // the numbers, from 1, of the sections with settings
    for (std::size_t i = loaded; i < sections.size(); ++i)
        for (const CFeatureBag& bag : sections[i].bags)
            if (!bag.Entries().empty()) {
                held.push_back(std::to_string(i + 1));
                break;
            }
    if (held.empty())
        throw RUNTIME_EXCEPTION("The file holds no camera settings; nothing was loaded.");
    std::string named = held.back();
    if (held.size() > 1) {
        named = " and " + named;
        for (std::size_t i = held.size() - 1; i-- > 0;)
            named = held[i] + (i + 2 < held.size() ? ", " : "") + named;
    }
    throw RUNTIME_EXCEPTION(
        "The file holds camera settings only in %s %s, which no node map of the camera takes; "
        "nothing was loaded.",
        held.size() > 1 ? "sections" : "section", named.c_str());
}

// Refuses a file before anything of it is applied: one without any settings, and one whose
// sequence has more steps than the camera has sets (each step stores into a set of its own;
// the selector would put the extra steps onto the last set).
void checkSections(const std::vector<Section>& sections, const std::vector<INodeMap*>& maps,
                   bool sfnc2) {
    checkHasSettings(sections, maps.size());
    for (std::size_t i = 0; i < sections.size() && i < maps.size(); ++i) {
        if (!sections[i].sequence || !maps[i]) continue;
        const int64_t sets = sequencerSetCount(maps[i], i == 0 && sfnc2);
        const auto steps = static_cast<int64_t>(sections[i].bags.size());
        if (sets > 0 && steps > sets)
            throw RUNTIME_EXCEPTION(
                "The file holds %lld sequencer steps, but the camera has %lld sequencer sets; "
                "nothing was loaded.",
                static_cast<long long>(steps), static_cast<long long>(sets));
    }
}

void loadSequenceSection(Section& section, INodeMap* map, bool validate, LoadReport& report) {
    if (!section.sequence) {
        for (CFeatureBag& bag : section.bags)
            loadBag(bag, map, validate, report);
        return;
    }
    if (!writeBooleanFeature(map, "SequenceEnable", false))
        throw RUNTIME_EXCEPTION("SetValue failed for \"SequenceEnable\".");
    for (CFeatureBag& bag : section.bags) {
        loadBag(bag, map, validate, report);
        if (!executeFeatureCommand(map, "SequenceSetStore"))
            throw RUNTIME_EXCEPTION("Execute failed for \"SequenceSetStore\".");
    }
    if (!writeBooleanFeature(map, "SequenceEnable", true))
        throw RUNTIME_EXCEPTION("SetValue failed for \"SequenceEnable\".");
}

void loadSfnc2SequenceSection(Section& section, INodeMap* map, bool validate, LoadReport& report) {
    if (!section.sequence) {
        for (CFeatureBag& bag : section.bags)
            loadBag(bag, map, validate, report);
        return;
    }
    const int64_t minimum = readIntegerMinimum(map, "SequencerSetSelector", 0);
    const int64_t increment = readIntegerIncrement(map, "SequencerSetSelector", 1);
    const int64_t noted = readIntegerFeature(map, "SequencerSetSelector", 0);
    const std::string mode = readTextFeature(map, "SequencerConfigurationMode", "Off");
    if (!writeTextFeature(map, "SequencerConfigurationMode", "On"))
        throw RUNTIME_EXCEPTION("SetValue failed for \"SequencerConfigurationMode\".");
    int64_t set = minimum;
    for (std::size_t i = 0; i < section.bags.size(); ++i, set += increment) {
        if (!writeIntegerFeature(map, "SequencerSetSelector", set, 3)) {
            if (i == 0) throw RUNTIME_EXCEPTION("SetValue failed for \"SequencerSetSelector\".");
            throw RUNTIME_EXCEPTION("SetValue failed for \"SequencerSetSelector\" %lld.",
                                    static_cast<long long>(set));
        }
        loadBag(section.bags[i], map, validate, report);
        if (!executeFeatureCommand(map, "SequencerSetSave"))
            throw RUNTIME_EXCEPTION("Execute failed for \"SequencerSetSave\".");
    }
    if (!writeIntegerFeature(map, "SequencerSetSelector", noted, 3))
        throw RUNTIME_EXCEPTION("SetValue failed for \"SequencerSetSelector\".");
    if (!executeFeatureCommand(map, "SequencerSetLoad"))
        throw RUNTIME_EXCEPTION("Execute failed for \"SequencerSetLoad\" %lld.",
                                static_cast<long long>(noted));
    if (!writeTextFeature(map, "SequencerConfigurationMode", mode))
        throw RUNTIME_EXCEPTION("SetValue failed for \"SequencerConfigurationMode\".");
}

}  // namespace

int64_t readIntegerFeature(INodeMap* map, const char* name, int64_t def) {
    CIntegerPtr p = node(map, name);
    return p && IsReadable(p) ? p->GetValue(false, false) : def;
}

bool readBooleanFeature(INodeMap* map, const char* name, bool def) {
    CBooleanPtr p = node(map, name);
    return p && IsReadable(p) ? p->GetValue(false, false) : def;
}

std::string readTextFeature(INodeMap* map, const char* name, const std::string& def) {
    INode* n = node(map, name);
    CEnumerationPtr e = n;
    if (e) return IsReadable(e) ? std::string(e->ToString().c_str()) : def;
    CStringPtr s = n;
    if (s) return IsReadable(s) ? std::string(s->GetValue().c_str()) : def;
    return def;
}

int64_t readIntegerMinimum(INodeMap* map, const char* name, int64_t def) {
    CIntegerPtr p = node(map, name);
    return p && IsReadable(p) ? p->GetMin() : def;
}

int64_t readIntegerMaximum(INodeMap* map, const char* name, int64_t def) {
    CIntegerPtr p = node(map, name);
    return p && IsReadable(p) ? p->GetMax() : def;
}

int64_t readIntegerIncrement(INodeMap* map, const char* name, int64_t def) {
    CIntegerPtr p = node(map, name);
    return p && IsReadable(p) ? p->GetInc() : def;
}

bool writeBooleanFeature(INodeMap* map, const char* name, bool value) {
    CBooleanPtr p = node(map, name);
    if (!p || !IsWritable(p)) return false;
    p->SetValue(value, true);
    return true;
}

bool writeIntegerFeature(INodeMap* map, const char* name, int64_t value, int correction) {
    CIntegerPtr p = node(map, name);
    if (!p || !IsWritable(p)) return false;
    const int64_t minimum = p->GetMin();
    const int64_t maximum = p->GetMax();
    int64_t increment = p->GetInc();
    if (increment <= 0) increment = 1;
    if (correction == 0) {
        if (value < minimum || value > maximum || (value - minimum) % increment != 0) return false;
    } else {
        value = std::clamp(value, minimum, maximum);
        const int64_t remainder = (value - minimum) % increment;
        if (remainder != 0) {
            const bool up = correction == 1 || (correction == 3 && 2 * remainder >= increment);
            value -= remainder;
            if (up && value <= maximum - increment) value += increment;
        }
    }
    p->SetValue(value, true);
    return true;
}

bool writeTextFeature(INodeMap* map, const char* name, const std::string& value) {
    INode* n = node(map, name);
    CEnumerationPtr e = n;
    if (e) {
        if (!IsWritable(e)) return false;
        IEnumEntry* entry = e->GetEntryByName(value.c_str());
        if (!entry || !IsAvailable(entry)) return false;
        e->FromString(value.c_str(), true);
        return true;
    }
    CStringPtr s = n;
    if (s) {
        s->SetValue(value.c_str(), true);
        return true;
    }
    return false;
}

bool executeFeatureCommand(INodeMap* map, const char* name) {
    CCommandPtr p = node(map, name);
    if (!p || !IsWritable(p)) return false;
    p->Execute(true);
    return true;
}

void save(const char* fileName, const std::vector<INodeMap*>& nodeMaps) {
    checkArguments(fileName, nodeMaps);
    // The whole file is built first: a refused or failed save leaves the existing file as is.
    std::ostringstream os;
    if (isSfnc2(nodeMaps[0]))
        saveSfnc2SequenceToStream(os, nodeMaps[0]);
    else
        saveSequenceToStream(os, nodeMaps[0]);
    for (std::size_t i = 1; i < nodeMaps.size(); ++i) {
        os << NodeMapSeparator << '\n';
        saveSequenceToStream(os, nodeMaps[i]);
    }
    const std::string text = os.str();
    std::string error;
    if (!SafeFileWriter::writeFile(fileName, text.data(), text.size(), error))
        throw RUNTIME_EXCEPTION("%s", error.c_str());  // the caller names the file
}

namespace {
std::vector<Section> readSections(const char* fileName) {
    if (!fileName || !*fileName) throw RUNTIME_EXCEPTION("Filename is empty.");
    const std::string content = readBounded(fileName);
    try {
        return parseFile(content);
    } catch (const GenICam::GenericException& e) {
        throw RUNTIME_EXCEPTION("The selected file could not be loaded. %s", e.GetDescription());
    }
}
}  // namespace

void check(const char* fileName, std::size_t nodeMaps) {
    checkHasSettings(readSections(fileName), nodeMaps);
}

LoadReport load(const char* fileName, const std::vector<INodeMap*>& nodeMaps, bool validate) {
    LoadReport report;
    load(fileName, nodeMaps, validate, report);
    return report;
}

void load(const char* fileName, const std::vector<INodeMap*>& nodeMaps, bool validate,
          LoadReport& report) {
    report = LoadReport();
    checkArguments(fileName, nodeMaps);
    std::vector<Section> sections = readSections(fileName);
    report.settings = countSettings(sections, nodeMaps.size());
    const bool sfnc2 = isSfnc2(nodeMaps[0]);
    checkSections(sections, nodeMaps, sfnc2);
    for (const CFeatureBag& bag : sections[0].bags) {
        if (bag.GetInfo().empty()) continue;
        report.fileDevice = deviceName(bag.GetInfo().c_str());
        break;
    }
    if (nodeMaps[0]) {
        CFeatureBag probe;
        (void)probe.StoreToBag(nodeMaps[0], 0, nullptr);
        report.cameraDevice = deviceName(probe.GetInfo().c_str());
    }
    for (std::size_t i = 0; i < sections.size() && i < nodeMaps.size(); ++i) {
        if (i == 0 && sfnc2)
            loadSfnc2SequenceSection(sections[i], nodeMaps[i], validate, report);
        else
            loadSequenceSection(sections[i], nodeMaps[i], validate, report);
    }
}

bool LoadReport::otherDevice() const {
    return !fileDevice.empty() && !cameraDevice.empty() && fileDevice != cameraDevice;
}

std::string LoadReport::summary(const std::string& fileName) const {
    std::string text = applied == settings
                           ? "Loaded the camera settings from file " + fileName + "."
                           : "Applied " + std::to_string(applied) + " of " +
                                 std::to_string(settings) + " camera settings from file " +
                                 fileName + ".";
    if (otherDevice())
        text += "\nThe file was saved from a camera \"" + fileDevice + "\"; this camera is \"" +
                cameraDevice + "\".";
    // What a partial load or another camera's file changed is not what the user saved: the
    // report names it.
    // The lines that changed a value come first and are marked: the others left the camera as
    // it was.
    if (applied != settings || otherDevice()) {
        const std::string list = appliedList();
        if (!list.empty()) text += "\n" + list;
    }
    if (!problems.empty())
        text += "\nThese settings could not be applied:\n" + boundedList(problems, "problems");
    return text;
}

std::string LoadReport::appliedList() const {
    if (appliedSettings.empty()) return {};
    std::vector<std::string> marked = appliedSettings;
    for (std::size_t i = 0; i < changingSettings && i < marked.size(); ++i)
        marked[i].insert(0, "* ");
    return (changingSettings == 0 ? "These settings were applied, none changed a value:\n"
                                  : "These settings were applied (* changed a value):\n") +
           boundedList(marked, "settings");
}

}  // namespace FeaturePersistence
