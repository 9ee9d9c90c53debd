// Camera feature files on the simulated camera's own node map (in process, its registers
// reached through GVCP commands): round trips with sequencer sets by both sequencer rules,
// text the reader must accept, and files or calls it must refuse without changing anything.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>

#include "Be32s.h"
#include "Device.h"
#include "GenApi/GenApi.h"
#include "GenICam/GCException.h"
#include "QtTestSupport.h"
#include "Registers.h"
#include "datalayer/FeaturePersistence.h"

using namespace GenApi;
namespace fp = FeaturePersistence;

namespace {

const camsim::Peer kHost{0x0A000001, 50000};

class DevicePort : public IPort {
public:
    explicit DevicePort(camsim::Device& d) : m_dev(d) {}
    void Read(void* buf, int64_t address, int64_t length) override {
        if (readsLeft == 0) throw TIMEOUT_EXCEPTION("the camera does not answer");
        if (readsLeft > 0) --readsLeft;
        ++reads;
        auto* out = static_cast<uint8_t*>(buf);
        for (int64_t done = 0; done < length;) {
            const auto n = static_cast<uint16_t>(
                std::min<int64_t>(length - done, int64_t(camsim::kMaxMemAccess)));
            camsim::Bytes ack = send(camsim::kReadMemCmd, Be32s({uint32_t(address + done), n}));
            std::copy(ack.begin() + 12, ack.end(), out + done);
            done += n;
        }
    }
    void Write(const void* buf, int64_t address, int64_t length) override {
        ++writes;
        camsim::Bytes body = Be32s({uint32_t(address)});
        const auto* in = static_cast<const uint8_t*>(buf);
        body.insert(body.end(), in, in + length);
        send(camsim::kWriteMemCmd, body);
    }
    EAccessMode GetAccessMode() const override { return RW; }

    int writes = 0;
    int reads = 0;
    int readsLeft = -1;  // reads answered before the camera is gone; -1: all

private:
    camsim::Bytes send(uint16_t command, const camsim::Bytes& body) {
        camsim::Effects fx;
        camsim::Bytes ack = m_dev.Handle(
            *camsim::ParseGvcpCommand(camsim::BuildCommand(0x01, command, ++m_id, body)), kHost,
            std::chrono::steady_clock::now(), fx);
        if (camsim::Get16(&ack[0]) != camsim::kStatusSuccess)
            throw ACCESS_EXCEPTION("camera status 0x%04X", unsigned(camsim::Get16(&ack[0])));
        return ack;
    }
    camsim::Device& m_dev;
    uint16_t m_id = 0;
};

// One simulated camera with its node map, opened with control access.
struct SimCamera {
    explicit SimCamera(uint32_t sfncMajor, const std::string& model = {}) {
        config.sfncMajor = sfncMajor;
        if (!model.empty()) config.model = model;
        device = std::make_unique<camsim::Device>(
            config, camsim::NetworkIdentity{0x0A00000A, 0xFFFFFF00, 0, {}});
        port = std::make_unique<DevicePort>(*device);
        camsim::Effects fx;
        device->Handle(*camsim::ParseGvcpCommand(camsim::BuildCommand(
                           0x01, camsim::kWriteRegCmd, 1, Be32s({camsim::reg::kCcp, 2}))),
                       kHost, std::chrono::steady_clock::now(), fx);
        const auto& xml = device->Description().bytes;
        map._LoadXMLFromString(std::string(xml.begin(), xml.end()));
        map._Connect(port.get());
    }
    INodeMap* get() { return map._Ptr; }
    int64_t integer(const char* name) { return fp::readIntegerFeature(get(), name, -99999); }
    std::string text(const char* name) { return fp::readTextFeature(get(), name, "?"); }

    camsim::Config config;
    std::unique_ptr<camsim::Device> device;
    std::unique_ptr<DevicePort> port;
    CNodeMapRef map;
};

std::string path(const char* name) {
    return (viewertest::testFolder() + QStringLiteral("/") + QString::fromUtf8(name)).toStdString();
}

std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Set s of the sequencer holds calibration offset 10 * s + base and mode index s % 4.
void configureSets(SimCamera& cam, int base, bool sfnc2) {
    const char* modes[] = {"LongRangeHQ", "LongRange", "MidRange", "ShortRange"};
    if (sfnc2) {
        ASSERT_TRUE(fp::writeTextFeature(cam.get(), "SequencerConfigurationMode", "On"));
    }
    for (int s = 0; s < 4; ++s) {
        ASSERT_TRUE(fp::writeIntegerFeature(
            cam.get(), sfnc2 ? "SequencerSetSelector" : "SequenceSetIndex", s, 0));
        ASSERT_TRUE(fp::writeIntegerFeature(cam.get(), "DeviceCalibOffset", 10 * s + base, 0));
        ASSERT_TRUE(fp::writeTextFeature(cam.get(), "OperatingMode", modes[s]));
        ASSERT_TRUE(
            fp::executeFeatureCommand(cam.get(), sfnc2 ? "SequencerSetSave" : "SequenceSetStore"));
    }
    if (sfnc2)
        ASSERT_TRUE(fp::writeIntegerFeature(cam.get(), "SequencerSetSelector", 1, 0));
    else
        ASSERT_TRUE(fp::writeBooleanFeature(cam.get(), "SequenceEnable", true));
}

void expectSets(SimCamera& cam, int base, bool sfnc2) {
    const char* modes[] = {"LongRangeHQ", "LongRange", "MidRange", "ShortRange"};
    for (int s = 0; s < 4; ++s) {
        ASSERT_TRUE(fp::writeIntegerFeature(
            cam.get(), sfnc2 ? "SequencerSetSelector" : "SequenceSetIndex", s, 0));
        ASSERT_TRUE(
            fp::executeFeatureCommand(cam.get(), sfnc2 ? "SequencerSetLoad" : "SequenceSetLoad"));
        EXPECT_EQ(cam.integer("DeviceCalibOffset"), 10 * s + base) << s;
        EXPECT_EQ(cam.text("OperatingMode"), modes[s]) << s;
    }
}

TEST(FeaturePersistenceTest, RoundTripWithSequencerSets) {
    for (const bool sfnc2 : {true, false}) {
        SimCamera source(sfnc2 ? 2 : 1), module(sfnc2 ? 2 : 1), stream(sfnc2 ? 2 : 1);
        configureSets(source, 7, sfnc2);
        ASSERT_TRUE(fp::writeIntegerFeature(module.get(), "DeviceCalibOffset", -321, 0));
        const std::string file = path(sfnc2 ? "round2.lfs" : "round1.lfs");
        fp::save(file.c_str(), {source.get(), stream.get(), module.get()});
        const std::string text = slurp(file);
        EXPECT_EQ(count(text, std::string(87, '<') + "\n"), 2) << sfnc2;
        EXPECT_EQ(count(text, std::string(88, '<')), 0);
        EXPECT_EQ(count(text, "[SEQUENCE_STEP]\n"), 4) << sfnc2;
        // Saving leaves the sequencer as it was.
        if (sfnc2) {
            EXPECT_EQ(source.integer("SequencerSetSelector"), 1);
            EXPECT_EQ(source.text("SequencerConfigurationMode"), "On");
        } else {
            EXPECT_TRUE(fp::readBooleanFeature(source.get(), "SequenceEnable", false));
        }

        SimCamera target(sfnc2 ? 2 : 1), targetModule(sfnc2 ? 2 : 1), targetStream(sfnc2 ? 2 : 1);
        const fp::LoadReport report =
            fp::load(file.c_str(), {target.get(), targetStream.get(), targetModule.get()}, true);
        EXPECT_EQ(report.applied, report.settings) << report.summary(file);
        EXPECT_GT(report.settings, 0u);
        expectSets(target, 7, sfnc2);
        EXPECT_EQ(targetModule.integer("DeviceCalibOffset"), -321) << sfnc2;
        EXPECT_EQ(targetStream.integer("DeviceCalibOffset"), 0) << sfnc2;
    }
}

// Hand-written files: CR LF line ends, comments, empty lines, a marker with trailing text, a
// single step, and a last line without a line end.
TEST(FeaturePersistenceTest, ReaderAcceptsEditedText) {
    const std::string guid = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}";
    struct Case {
        const char* name;
        std::string text;
        int offset;   // DeviceCalibOffset afterwards
        int setZero;  // set 0's offset afterwards (SFNC 2 rules)
    } cases[] = {
        {"crlf", guid + "\r\n# comment\r\n\r\nDeviceCalibOffset\t42\r\n", 42, 0},
        {"no final line end", guid + "\nDeviceCalibOffset\t43", 43, 0},
        {"single step", "[SEQUENCE_STEP] set zero\n" + guid + "\nDeviceCalibOffset\t44\n", 0, 44},
    };
    for (const Case& c : cases) {
        SimCamera cam(2);
        // The reader returns to the selected set afterwards: set 2, which stays untouched.
        ASSERT_TRUE(fp::writeIntegerFeature(cam.get(), "SequencerSetSelector", 2, 0));
        const std::string file = path("edited.lfs");
        spit(file, c.text);
        fp::load(file.c_str(), {cam.get()}, true);
        EXPECT_EQ(cam.integer("DeviceCalibOffset"), c.offset) << c.name;
        ASSERT_TRUE(fp::writeIntegerFeature(cam.get(), "SequencerSetSelector", 0, 0));
        ASSERT_TRUE(fp::executeFeatureCommand(cam.get(), "SequencerSetLoad"));
        EXPECT_EQ(cam.integer("DeviceCalibOffset"), c.setZero) << c.name;
    }
}

template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
    return "no error";
}

TEST(FeaturePersistenceTest, RefusalsChangeNothing) {
    SimCamera cam(2);
    ASSERT_TRUE(fp::writeIntegerFeature(cam.get(), "DeviceCalibOffset", 5, 0));
    const std::string file = path("refused.lfs");
    const std::string guid = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n";
    struct Case {
        const char* content;  // null: no file
        std::string expected;
    } cases[] = {
        {nullptr, "The file could not be opened."},
        // The second block is not a feature block: the first must not be applied either.
        {"", "missing the magic GUID"},
    };
    const std::string secondBad =
        guid + "DeviceCalibOffset\t77\n[SEQUENCE_STEP]\nDeviceCalibOffset\t78\n";
    for (const Case& c : cases) {
        std::remove(file.c_str());
        if (c.content) spit(file, secondBad);
        EXPECT_NE(errorOf([&] { fp::load(file.c_str(), {cam.get()}, true); }).find(c.expected),
                  std::string::npos)
            << c.expected;
        EXPECT_EQ(cam.integer("DeviceCalibOffset"), 5);
    }
    EXPECT_EQ(errorOf([&] { fp::load("", {cam.get()}, true); }), "Filename is empty.");
    EXPECT_EQ(errorOf([&] { fp::save(file.c_str(), {}); }),
              "At least one node map mussed be passed in for saving the features.");

    // A save refused because the sequencer runs keeps the file that was there.
    spit(file, "earlier settings");
    ASSERT_TRUE(fp::writeTextFeature(cam.get(), "SequencerMode", "On"));
    EXPECT_EQ(errorOf([&] { fp::save(file.c_str(), {cam.get()}); }),
              "Unable to save features while sequencer mode on.");
    EXPECT_EQ(slurp(file), "earlier settings");
    const QStringList left = QDir(viewertest::testFolder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.filter(QStringLiteral("refused")).size(), 1);
}

// A camera that stops answering while its settings are read fails the save, with the reason;
// the file that was there stays whole and no other file is left, wherever the reads stop:
// before the first feature, inside a sequencer set or while the sequencer is put back.
TEST(FeaturePersistenceTest, ACameraLostWhileSavingFailsTheSave) {
    const std::string file = path("lost.lfs");
    for (const bool sfnc2 : {true, false}) {
        SCOPED_TRACE(sfnc2 ? "sequencer sets" : "sequence sets");
        int total = 0;  // the reads of a whole save
        {
            SimCamera cam(sfnc2 ? 2 : 1);
            configureSets(cam, 7, sfnc2);
            cam.port->reads = 0;
            fp::save(file.c_str(), {cam.get()});
            total = cam.port->reads;
        }
        ASSERT_GT(total, 8);
        int namedFeatures = 0;
        for (int answered = 0; answered < total; answered += total / 8) {
            SimCamera cam(sfnc2 ? 2 : 1);
            configureSets(cam, 7, sfnc2);
            spit(file, "earlier settings");
            cam.port->readsLeft = answered;
            const std::string error = errorOf([&] { fp::save(file.c_str(), {cam.get()}); });
            EXPECT_NE(error.find("the camera does not answer"), std::string::npos)
                << answered << ": " << error;
            if (error.find(" of feature '") != std::string::npos) ++namedFeatures;
            EXPECT_EQ(slurp(file), "earlier settings") << answered;
        }
        EXPECT_GT(namedFeatures, 0);
    }
    const QStringList left = QDir(viewertest::testFolder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.filter(QStringLiteral("lost")), QStringList{"lost.lfs"});
}

// A file that cannot be read or written is named by the caller's report: the reason does not
// name it again.
TEST(FeaturePersistenceTest, FailuresLeaveNamingTheFileToTheCaller) {
    SimCamera cam(2);
    const std::string taken = path("taken-by-a-folder.lfs");
    std::filesystem::create_directories(taken);
    const std::string missing = path("missing-file.lfs");
    std::remove(missing.c_str());
    const struct {
        const char* name;
        std::function<void()> call;
        const char* file;
    } cases[] = {
        {"save", [&] { fp::save(taken.c_str(), {cam.get()}); }, "taken-by-a-folder"},
        {"load", [&] { (void)fp::load(missing.c_str(), {cam.get()}, true); }, "missing-file"},
        {"check", [&] { fp::check(missing.c_str()); }, "missing-file"},
    };
    for (const auto& c : cases) {
        const std::string error = errorOf(c.call);
        EXPECT_NE(error, "no error") << c.name;
        EXPECT_EQ(error.find(c.file), std::string::npos) << c.name << ": " << error;
    }
    std::filesystem::remove(taken);
}

TEST(FeaturePersistenceTest, IntegerCorrection) {
    SimCamera cam(2);
    struct Case {
        int64_t value;
        int correction;
        bool written;
        int64_t result;
    } cases[] = {
        {5, 0, true, 5},         {5000, 0, false, 5}, {5000, 3, true, 1000},
        {-5000, 3, true, -1000}, {17, 1, true, 17},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fp::writeIntegerFeature(cam.get(), "DeviceCalibOffset", c.value, c.correction),
                  c.written)
            << c.value;
        EXPECT_EQ(cam.integer("DeviceCalibOffset"), c.result) << c.value;
    }
    EXPECT_FALSE(fp::writeIntegerFeature(cam.get(), "NoSuchFeature", 1, 3));
    EXPECT_EQ(fp::readIntegerFeature(cam.get(), "OperatingMode", -1), -1);
}

}  // namespace

namespace {

// Set s's calibration offset, read back through the sequencer.
int64_t setOffset(SimCamera& cam, int s, bool sfnc2) {
    EXPECT_TRUE(fp::writeIntegerFeature(cam.get(),
                                        sfnc2 ? "SequencerSetSelector" : "SequenceSetIndex", s, 0));
    EXPECT_TRUE(
        fp::executeFeatureCommand(cam.get(), sfnc2 ? "SequencerSetLoad" : "SequenceSetLoad"));
    return cam.integer("DeviceCalibOffset");
}

}  // namespace

// A sequence is loaded only when each of its steps has a set of its own (the simulated camera
// has four), and a file without any settings is refused too; a refused file changes nothing.
TEST(FeaturePersistenceTest, SequencesMustFitTheCamerasSets) {
    const std::string guid = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n";
    struct Case {
        int steps;  // -1: an empty file
        const char* refusal;
    } cases[] = {
        {1, nullptr},
        {4, nullptr},
        {5,
         "The file holds 5 sequencer steps, but the camera has 4 sequencer sets; nothing was "
         "loaded."},
        {-1, "The file holds no camera settings; nothing was loaded."},
    };
    for (const bool sfnc2 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.steps) + (sfnc2 ? " steps, SFNC 2" : " steps, SFNC 1"));
            SimCamera cam(sfnc2 ? 2 : 1);
            configureSets(cam, 7, sfnc2);
            std::string text;
            for (int k = 0; k < c.steps; ++k) {
                text += "[SEQUENCE_STEP]\n" + guid;
                if (!sfnc2) text += "SequenceSetIndex\t" + std::to_string(k) + "\n";
                text += "DeviceCalibOffset\t" + std::to_string(10 * (k + 1)) + "\n";
            }
            const std::string file = path("steps.lfs");
            spit(file, text);
            const std::string error = errorOf([&] { fp::load(file.c_str(), {cam.get()}, true); });
            EXPECT_EQ(error, c.refusal ? c.refusal : "no error");
            const int loaded = c.refusal ? 0 : c.steps;
            for (int s = 0; s < 4; ++s)
                EXPECT_EQ(setOffset(cam, s, sfnc2), s < loaded ? 10 * (s + 1) : 10 * s + 7) << s;
        }
    }
}

// The map's refusals of a file's lines are reported in a message of bounded size: the first
// problems, each cut short between two characters, and how many more there were.
TEST(FeaturePersistenceTest, RefusedLinesGiveABoundedMessage) {
    SimCamera cam(2);
    std::string text = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n";
    std::string value;
    for (int i = 0; i < (1 << 19); ++i)
        value += "\xc3\xa4";  // two bytes each: a cut may fall inside one
    text += "DeviceCalibOffset\t" + value + "\n";
    for (int i = 0; i < 3000; ++i)
        text += "NoSuchFeature" + std::to_string(i) + "\t1\n";
    const std::string file = path("unbounded.lfs");
    spit(file, text);
    const std::string error = fp::load(file.c_str(), {cam.get()}, true).summary(file);
    EXPECT_LT(error.size(), 4096u);
    EXPECT_EQ(QString::fromUtf8(error.c_str()).toStdString(), error) << "cut inside a character";
    EXPECT_NE(error.find("Node 'NoSuchFeature0' does not exist\n"), std::string::npos) << error;
    EXPECT_NE(error.find("Node 'NoSuchFeature8' does not exist\n"), std::string::npos) << error;
    EXPECT_EQ(error.find("NoSuchFeature9'"), std::string::npos) << error;
    EXPECT_NE(error.find("... and 2991 more problems.\n"), std::string::npos) << error;
}

// A camera that stops answering part of the way through a load ends it or has the lines after
// it refused, and the report given along says what the camera took until then: the file's
// lines up to there, and the number of settings in the whole file, wherever the answers stop.
TEST(FeaturePersistenceTest, ALoadCutShortReportsWhatWasTaken) {
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"DeviceCalibOffset", "31"}, {"Rectification", "On"}, {"ProcessingMode", "Raw"}};
    std::string text = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n";
    for (const auto& [name, value] : lines)
        text += name + "\t" + value + "\n";
    const std::string file = path("cut-short.lfs");
    spit(file, text);
    int partial = 0;
    for (int answered = 0;; ++answered) {
        SCOPED_TRACE(answered);
        SimCamera cam(2);
        cam.port->readsLeft = answered;
        fp::LoadReport report;
        const std::string error =
            errorOf([&] { fp::load(file.c_str(), {cam.get()}, true, report); });
        EXPECT_EQ(report.settings, lines.size());
        ASSERT_LE(report.applied, lines.size());
        ASSERT_EQ(report.appliedSettings.size(), report.applied);
        // The first lines of the file, those that changed a value listed first.
        std::vector<std::string> listed, expected;
        for (std::size_t i = 0; i < report.applied; ++i) {
            std::string line = report.appliedSettings[i];
            if (line.rfind("* ", 0) == 0) line.erase(0, 2);
            listed.push_back(line);
            expected.push_back(lines[i].first + " = " + lines[i].second);
            cam.port->readsLeft = -1;
            const char* name = lines[i].first.c_str();
            EXPECT_EQ(i == 0 ? std::to_string(cam.integer(name)) : cam.text(name), lines[i].second)
                << name;
        }
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
        if (report.applied == lines.size()) break;
        // The loss ends the load, or the lines after it are refused for it.
        if (error != "no error")
            EXPECT_NE(error.find("the camera does not answer"), std::string::npos) << error;
        else
            EXPECT_FALSE(report.problems.empty());
        if (report.applied > 0) ++partial;
        ASSERT_LT(answered, 100);
    }
    EXPECT_GT(partial, 0);
}

// A file that is taken is applied once, line by line, and the report says what happened: how
// many settings were applied, the ones the camera refused, and both cameras when the file comes
// from another model; unless the camera took the whole file as its own, the report names what
// it applied, the first few and how many more. It never reads as a failure while settings were
// applied.
TEST(FeaturePersistenceTest, ReportSaysWhatWasApplied) {
    const std::string guid = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n";
    SimCamera source(2);
    ASSERT_TRUE(fp::writeIntegerFeature(source.get(), "DeviceCalibOffset", 21, 0));
    const std::string saved = path("other-model.lfs");
    fp::save(saved.c_str(), {source.get()});
    const std::string partly = path("partly.lfs");
    spit(partly, guid + "DeviceCalibOffset\t33\nNoSuchFeature\t1\n");
    const std::string unchanged = path("unchanged.lfs");
    spit(unchanged, guid + "DeviceCalibOffset\t0\nNoSuchFeature\t1\n");
    const std::string one = path("one.lfs");
    spit(one, guid + "DeviceCalibOffset\t34\n");
    std::string lines = guid;
    for (int i = 1; i <= 25; ++i)
        lines += "DeviceCalibOffset\t" + std::to_string(i) + "\n";
    const std::string repeated = path("repeated.lfs");
    spit(repeated, guid + "DeviceCalibOffset\t35\nDeviceCalibOffset\t35\nNoSuchFeature\t1\n");
    const std::string many = path("many.lfs");
    spit(many, lines + "NoSuchFeature\t1\n");
    const struct {
        const char* name;
        std::string file;
        const char* model;
        int64_t offset;        // DeviceCalibOffset afterwards
        bool all;              // every setting applied
        const char* expected;  // in the summary
        const char* applied;   // the list of applied settings in the summary, null: none
        int writes;            // to the camera, -1: not counted
    } cases[] = {
        {"other model", saved, "vireo-3d-1280", 21, true,
         "The file was saved from a camera \"Norvex vireo_3d_640\"; this camera is \"Norvex "
         "vireo_3d_1280\".",
         "\nThese settings were applied (* changed a value):\n* DeviceCalibOffset = 21\nWidth = "
         "640\nHeight = 480\n",
         -1},
        {"same model", saved, nullptr, 21, true, "Loaded the camera settings from file ", nullptr,
         -1},
        {"a line refused", partly, nullptr, 33, false, "Applied 1 of 2 camera settings from file ",
         "\nThese settings were applied (* changed a value):\n* DeviceCalibOffset = 33\n\nThese "
         "settings could not be applied:\n",
         1},
        {"nothing changed", unchanged, nullptr, 0, false,
         "Applied 1 of 2 camera settings from file ",
         "\nThese settings were applied, none changed a value:\nDeviceCalibOffset = 0\n\nThese "
         "settings could not be applied:\n",
         1},
        {"one line", one, nullptr, 34, true, "Loaded the camera settings from file ", nullptr, 1},
        // As a selector is stored before each feature it selects: the repeat is named once.
        {"a line repeated", repeated, nullptr, 35, false,
         "Applied 2 of 3 camera settings from file ",
         "\nThese settings were applied (* changed a value):\n* DeviceCalibOffset = 35\n\nThese "
         "settings could not be applied:\n",
         2},
        {"many lines", many, nullptr, 25, false, "Applied 25 of 26 camera settings from file ",
         "* DeviceCalibOffset = 9\n* DeviceCalibOffset = 10\n... and 15 more settings.\n\nThese "
         "settings could not be "
         "applied:\n",
         25},
    };
    for (const auto& c : cases) {
        SimCamera target(2, c.model ? c.model : "");
        target.port->writes = 0;
        const fp::LoadReport report = fp::load(c.file.c_str(), {target.get()}, true);
        const std::string summary = report.summary(c.file);
        EXPECT_EQ(target.integer("DeviceCalibOffset"), c.offset) << c.name;
        EXPECT_EQ(report.applied == report.settings, c.all) << c.name;
        EXPECT_GT(report.applied, 0u) << c.name;
        EXPECT_EQ(report.otherDevice(), c.model != nullptr) << c.name;
        EXPECT_NE(summary.find(c.expected), std::string::npos) << c.name << ": " << summary;
        EXPECT_EQ(summary.find("Failed"), std::string::npos) << c.name << ": " << summary;
        if (!c.all) {
            EXPECT_NE(summary.find("Node 'NoSuchFeature' does not exist"), std::string::npos)
                << summary;
        }
        if (c.writes >= 0) {
            EXPECT_EQ(target.port->writes, c.writes) << c.name;
        }
        if (c.applied) {
            EXPECT_NE(summary.find(c.applied), std::string::npos) << c.name << ": " << summary;
        } else {
            EXPECT_EQ(summary.find("were applied"), std::string::npos) << c.name << ": " << summary;
        }
    }
}

// Files refused before anything is applied: one that holds only its header lines, one whose
// only settings lie past the three node maps' sections, one too large to be a feature file
// (refused before it is read whole), one with a line too long, and a malformed line, whose
// reason is given once.
TEST(FeaturePersistenceTest, FilesWithoutSettingsOrTooLargeAreRefused) {
    const std::string header =
        "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n# GenApi persistence file (version 3.1.0)\n"
        "# Device: Norvex vireo-3d-640 version 1.0.0\n";
    const std::string file = path("refused-early.lfs");
    const struct {
        const char* name;
        std::function<void()> write;
        std::string expected;
    } cases[] = {
        {"header lines only", [&] { spit(file, header + std::string(87, '<') + "\n" + header); },
         "The file holds no camera settings; nothing was loaded."},
        {"settings only past the node maps",
         [&] {
             const std::string section = std::string(87, '<') + "\n" + header;
             spit(file, header + section + section + section + "DeviceCalibOffset\t77\n");
         },
         "The file holds camera settings only in section 4, which no node map of the camera "
         "takes; nothing was loaded."},
        {"settings in several sections past the node maps",
         [&] {
             const std::string section = std::string(87, '<') + "\n" + header;
             spit(file, header + section + section + section + "DeviceCalibOffset\t77\n" + section +
                            section + "DeviceCalibOffset\t78\n" + section +
                            "DeviceCalibOffset\t79\n");
         },
         "The file holds camera settings only in sections 4, 6 and 7, which no node map of the "
         "camera takes; nothing was loaded."},
        {"too large",
         [&] {
             spit(file, header + "DeviceCalibOffset\t77\n");
             std::filesystem::resize_file(file, std::uintmax_t{1} << 30);
         },
         "The file is larger than 16 MiB; nothing was loaded."},
        {"line too long",
         [&] { spit(file, header + "DeviceCalibOffset\t" + std::string(5 << 20, '7') + "\n"); },
         "The selected file could not be loaded. Line 4 is longer than 4194304 bytes."},
        {"malformed line", [&] { spit(file, header + "DeviceCalibOffset 77\n"); },
         "The selected file could not be loaded. A line holds neither a comment nor a feature "
         "name and a value separated by a tab."},
    };
    SimCamera cam(2);
    ASSERT_TRUE(fp::writeIntegerFeature(cam.get(), "DeviceCalibOffset", 5, 0));
    for (const auto& c : cases) {
        c.write();
        EXPECT_EQ(errorOf([&] {
                      (void)fp::load(file.c_str(), {cam.get(), cam.get(), cam.get()}, true);
                  }),
                  c.expected)
            << c.name;
        // The check without a camera refuses the same files.
        EXPECT_EQ(errorOf([&] { fp::check(file.c_str()); }), c.expected) << c.name;
        EXPECT_EQ(cam.integer("DeviceCalibOffset"), 5) << c.name;
        std::remove(file.c_str());
    }
}
