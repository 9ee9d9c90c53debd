// Load Aravis's fake-camera description and read every readable feature once: our engine
// beside Aravis's ArvGc, on the same description and the same register memory, in one run.
//   build/bin/genapi_bench [iterations]   (the large description runs iterations / 50 times)
#include <arv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AravisPeer.h"

using namespace GenApi;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A feature is kept by name, not by node pointer, because every timed round builds a node map of
// its own. The type, found once by our engine, picks the getter in both readers.
struct Feature {
    std::string name;
    EInterfaceType type;
};

// Readable value features of the description, in map order.
std::vector<Feature> Features(const std::string& xml, rgtest::AravisPort& port) {
    CNodeMapRef map;
    // Loading comes before connecting, since the port attaches to a node of the loaded
    // description, and connecting before the IsReadable calls, since a node's access mode can
    // depend on register values.
    map._LoadXMLFromString(xml);
    map._Connect(&port);
    NodeList_t nodes;
    map._Ptr->GetNodes(nodes);
    std::vector<Feature> out;
    for (INode* n : nodes) {
        const EInterfaceType t = n->GetPrincipalInterfaceType();
        const bool value = t == intfIInteger || t == intfIFloat || t == intfIBoolean ||
                           t == intfIEnumeration || t == intfIString;
        // The name is copied into a string because the nodes belong to the local map and go away
        // with it on return. Categories, commands and bare registers fail the type test above.
        if (value && n->IsFeature() && IsReadable(n)) out.push_back({n->GetName().str(), t});
    }
    return out;
}

// Adds one round's times to the caller's running totals, so a caller starts them at zero. The node
// map is new on each call, so no value cached in an earlier round can shorten the reads. The
// returned sum depends on every value read, which keeps the reads from being optimised away.
size_t ReadOurs(const std::string& xml, rgtest::AravisPort& port,
                const std::vector<Feature>& features, double& loadSeconds, double& readSeconds) {
    const auto t0 = Clock::now();
    CNodeMapRef map;
    map._LoadXMLFromString(xml);
    // Connecting counts as load time here; ArvGc gets its device in the constructor, so both load
    // figures end with an engine ready to read.
    map._Connect(&port);
    const auto t1 = Clock::now();
    size_t sink = 0;
    for (const Feature& f : features) {
        // The lookup by name falls within the read time, as it does in ReadAravis.
        INode* n = map._GetNode(f.name.c_str());
        switch (f.type) {
            case intfIInteger:
                sink += static_cast<size_t>(CIntegerPtr(n)->GetValue());
                break;
            case intfIFloat:
                sink += static_cast<size_t>(CFloatPtr(n)->GetValue());
                break;
            case intfIBoolean:
                sink += CBooleanPtr(n)->GetValue();
                break;
            case intfIEnumeration:
                sink += CEnumerationPtr(n)->ToString().length();
                break;
            case intfIString:
                sink += CStringPtr(n)->GetValue().length();
                break;
            // Not reached with a list from Features, which lets through just the five types above.
            default:
                break;
        }
    }
    // The clock stops before the map is destroyed, so teardown is in neither figure; ReadAravis
    // likewise releases its ArvGc after its last time stamp.
    const auto t2 = Clock::now();
    loadSeconds += Seconds(t1 - t0);
    readSeconds += Seconds(t2 - t1);
    return sink;
}

size_t ReadAravis(ArvDevice* device, const std::string& xml, const std::vector<Feature>& features,
                  double& loadSeconds, double& readSeconds) {
    const auto t0 = Clock::now();
    ArvGc* gc = arv_gc_new(device, xml.data(), xml.size());
    const auto t1 = Clock::now();
    size_t sink = 0;
    // GLib wants this null on entry to each call that may set it, hence the free and reset at the
    // end of every pass.
    GError* err = nullptr;
    for (const Feature& f : features) {
        ArvGcNode* n = arv_gc_get_node(gc, f.name.c_str());
        switch (f.type) {
            case intfIInteger:
                sink += static_cast<size_t>(arv_gc_integer_get_value(ARV_GC_INTEGER(n), &err));
                break;
            case intfIFloat:
                sink += static_cast<size_t>(arv_gc_float_get_value(ARV_GC_FLOAT(n), &err));
                break;
            case intfIBoolean:
                sink += arv_gc_boolean_get_value(ARV_GC_BOOLEAN(n), &err);
                break;
            case intfIEnumeration: {
                const char* s = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(n), &err);
                // The getter can return null, from which a std::string must not be built; such a
                // feature adds 0. The string is not the caller's to free.
                sink += s ? std::string(s).size() : 0;
                break;
            }
            case intfIString: {
                const char* s = arv_gc_string_get_value(ARV_GC_STRING(n), &err);
                sink += s ? std::string(s).size() : 0;
                break;
            }
            default:
                break;
        }
        // A failed read does not end the round: the error is dropped and the next feature is read.
        if (err) {
            g_error_free(err);
            err = nullptr;
        }
    }
    const auto t2 = Clock::now();
    g_object_unref(gc);
    loadSeconds += Seconds(t1 - t0);
    readSeconds += Seconds(t2 - t1);
    return sink;
}

// A large description built here: integers over registers, enumerations, converted floats
// and SwissKnifes in categories under "Root"; its registers lie in the fake camera's memory.
std::string LargeDescription(int features) {
    std::string x = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Large" VendorName="Bench" SchemaMajorVersion="1" SchemaMinorVersion="1"
  SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="0" VersionGuid="0"
  StandardNameSpace="None" xmlns="http://www.genicam.org/GenApi/Version_1_1">
)";
    const int categories = 20;
    x += "<Category Name=\"Root\">";
    for (int c = 0; c < categories; ++c)
        x += "<pFeature>Cat" + std::to_string(c) + "</pFeature>";
    x += "</Category>\n";
    for (int c = 0; c < categories; ++c) {
        x += "<Category Name=\"Cat" + std::to_string(c) + "\">";
        // Deals the features out in turn, so feature i lands in category i % 20: F47 goes to Cat7.
        // With 4000 features each category lists 200.
        for (int i = c; i < features; i += categories)
            x += "<pFeature>F" + std::to_string(i) + "</pFeature>";
        x += "</Category>\n";
    }
    for (int i = 0; i < features; ++i) {
        const std::string n = std::to_string(i);
        // Each feature has its own 4-byte register, so none overlap: R0 is at 4096, R1 at 4100,
        // and R3999 at 20092. The address is written in decimal.
        const std::string reg =
            "<IntReg Name=\"R" + n + "\"><Address>" + std::to_string(0x1000 + 4 * i) +
            "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
            "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
        switch (i % 4) {
            case 0:
                x += "<Integer Name=\"F" + n + "\"><ToolTip>Feature " + n + "</ToolTip><pValue>R" +
                     n + "</pValue><Min>0</Min><Max>100000</Max><Inc>1</Inc></Integer>\n" + reg;
                break;
            case 1:
                x += "<Enumeration Name=\"F" + n + "\">";
                for (int e = 0; e < 8; ++e)
                    x += "<EnumEntry Name=\"V" + std::to_string(e) + "\"><Value>" +
                         std::to_string(e) + "</Value></EnumEntry>";
                x += "<pValue>R" + n + "</pValue></Enumeration>\n" + reg;
                break;
            // A read goes from F through the converter C to the register R. FormulaFrom serves
            // reads and FormulaTo writes: a register holding 10 reads as 5, and writing 5 stores
            // 10.
            case 2:
                x += "<Float Name=\"F" + n + "\"><pValue>C" + n +
                     "</pValue><Min>0</Min><Max>1000</Max></Float>\n"
                     "<Converter Name=\"C" +
                     n +
                     "\"><FormulaTo>FROM * 2</FormulaTo><FormulaFrom>TO / 2</FormulaFrom>"
                     "<pValue>R" +
                     n + "</pValue></Converter>\n" + reg;
                break;
            default:
                // Here i % 4 is 3, so i - 3 is at least 0 and names an Integer: F7 takes A from R7
                // and B from F4, which reads R4. With A = 5 and B = 2 the result is 21 >> 1 = 10.
                // The shift is escaped because this is XML text.
                x += "<IntSwissKnife Name=\"F" + n + "\"><pVariable Name=\"A\">R" + n +
                     "</pVariable>"
                     "<pVariable Name=\"B\">F" +
                     std::to_string(i - 3) +
                     "</pVariable>"
                     "<Formula>(A + B) * 3 &gt;&gt; 1</Formula></IntSwissKnife>\n" +
                     reg;
                break;
        }
    }
    // The name must match the pPort of every register above.
    x += "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
    return x;
}

void Run(const char* title, ArvDevice* device, const std::string& xml, rgtest::AravisPort& port,
         int iterations) {
    // Gathered once, outside the timing, so both engines read the same features in the same order.
    const std::vector<Feature> features = Features(xml, port);
    // One warm-up round each, then alternate so both see the same machine state.
    double oL = 0, oR = 0, aL = 0, aR = 0, ignore = 0;
    // Both totals go to the same throwaway variable, so the warm-up times are dropped, though its
    // values still count in the checksum.
    size_t sink = ReadOurs(xml, port, features, ignore, ignore) +
                  ReadAravis(device, xml, features, ignore, ignore);
    for (int i = 0; i < iterations; ++i) {
        sink += ReadOurs(xml, port, features, oL, oR);
        sink += ReadAravis(device, xml, features, aL, aR);
    }
    // Turns summed seconds into microseconds per round: 0.25 s over 500 iterations gives 500 us.
    // Needs iterations of at least 1, which main ensures.
    const double us = 1e6 / iterations;
    std::printf("\n%s: %zu bytes, %zu readable features, %d iterations\n", title, xml.size(),
                features.size(), iterations);
    std::printf("%-10s %12s %12s %12s\n", "engine", "load us", "read us", "total us");
    std::printf("%-10s %12.1f %12.1f %12.1f\n", "ours", oL * us, oR * us, (oL + oR) * us);
    std::printf("%-10s %12.1f %12.1f %12.1f\n", "aravis", aL * us, aR * us, (aL + aR) * us);
    // Above 1 means ours is faster. The checksum mixes both engines' values, so it does not show
    // whether they agree.
    std::printf("speed-up (aravis / ours): load %.2fx, read %.2fx, total %.2fx   [checksum %zu]\n",
                aL / oL, aR / oR, (aL + aR) / (oL + oR), sink % 1000);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number parses as 0 and is raised to 1.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    // Declared before the port that uses its device, so it is destroyed after it.
    rgtest::AravisFake fake;
    rgtest::AravisPort port(fake.Device());
    std::printf(
        "GenApi benchmark: load a description and read every readable feature once, ours beside "
        "Aravis's ArvGc\n");
    Run("Aravis fake camera description", fake.Device(), fake.Xml(), port, iterations);
    // The default 500 gives 10 rounds here; anything below 50 divides to 0 and is raised to 1.
    Run("Large synthetic description", fake.Device(), LargeDescription(4000), port,
        std::max(1, iterations / 50));
    return 0;
}
