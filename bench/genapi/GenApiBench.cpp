// Load Aravis's fake-camera description and read every readable feature once: our engine
// beside Aravis's ArvGc, on the same description and the same register memory, in one run.
//   build/bin/genapi_bench [iterations]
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

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Feature {
    std::string name;
    EInterfaceType type;
};

// Readable value features of the description, in map order.
std::vector<Feature> Features(const std::string& xml, rgtest::AravisPort& port) {
    CNodeMapRef map;
    map._LoadXMLFromString(xml);
    map._Connect(&port);
    NodeList_t nodes;
    map._Ptr->GetNodes(nodes);
    std::vector<Feature> out;
    for (INode* n : nodes) {
        const EInterfaceType t = n->GetPrincipalInterfaceType();
        const bool value = t == intfIInteger || t == intfIFloat || t == intfIBoolean || t == intfIEnumeration || t == intfIString;
        if (value && n->IsFeature() && IsReadable(n)) out.push_back({n->GetName().str(), t});
    }
    return out;
}

size_t ReadOurs(const std::string& xml, rgtest::AravisPort& port, const std::vector<Feature>& features,
                double& loadSeconds, double& readSeconds) {
    const auto t0 = Clock::now();
    CNodeMapRef map;
    map._LoadXMLFromString(xml);
    map._Connect(&port);
    const auto t1 = Clock::now();
    size_t sink = 0;
    for (const Feature& f : features) {
        INode* n = map._GetNode(f.name.c_str());
        switch (f.type) {
        case intfIInteger: sink += static_cast<size_t>(CIntegerPtr(n)->GetValue()); break;
        case intfIFloat: sink += static_cast<size_t>(CFloatPtr(n)->GetValue()); break;
        case intfIBoolean: sink += CBooleanPtr(n)->GetValue(); break;
        case intfIEnumeration: sink += CEnumerationPtr(n)->ToString().length(); break;
        case intfIString: sink += CStringPtr(n)->GetValue().length(); break;
        default: break;
        }
    }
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
    GError* err = nullptr;
    for (const Feature& f : features) {
        ArvGcNode* n = arv_gc_get_node(gc, f.name.c_str());
        switch (f.type) {
        case intfIInteger: sink += static_cast<size_t>(arv_gc_integer_get_value(ARV_GC_INTEGER(n), &err)); break;
        case intfIFloat: sink += static_cast<size_t>(arv_gc_float_get_value(ARV_GC_FLOAT(n), &err)); break;
        case intfIBoolean: sink += arv_gc_boolean_get_value(ARV_GC_BOOLEAN(n), &err); break;
        case intfIEnumeration: {
            const char* s = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(n), &err);
            sink += s ? std::string(s).size() : 0;
            break;
        }
        case intfIString: {
            const char* s = arv_gc_string_get_value(ARV_GC_STRING(n), &err);
            sink += s ? std::string(s).size() : 0;
            break;
        }
        default: break;
        }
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

} // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    rgtest::AravisFake fake;
    rgtest::AravisPort port(fake.Device());
    const std::vector<Feature> features = Features(fake.Xml(), port);

    // One warm-up round each, then alternate so both see the same machine state.
    double oL = 0, oR = 0, aL = 0, aR = 0, ignore = 0;
    size_t sink = ReadOurs(fake.Xml(), port, features, ignore, ignore) + ReadAravis(fake.Device(), fake.Xml(), features, ignore, ignore);
    for (int i = 0; i < iterations; ++i) {
        sink += ReadOurs(fake.Xml(), port, features, oL, oR);
        sink += ReadAravis(fake.Device(), fake.Xml(), features, aL, aR);
    }
    const double us = 1e6 / iterations;
    std::printf("GenApi benchmark: Aravis fake camera description (%zu bytes), %zu readable features, %d iterations\n",
                fake.Xml().size(), features.size(), iterations);
    std::printf("%-10s %12s %12s %12s\n", "engine", "load us", "read us", "total us");
    std::printf("%-10s %12.1f %12.1f %12.1f\n", "ours", oL * us, oR * us, (oL + oR) * us);
    std::printf("%-10s %12.1f %12.1f %12.1f\n", "aravis", aL * us, aR * us, (aL + aR) * us);
    std::printf("speed-up (aravis / ours): load %.2fx, read %.2fx, total %.2fx   [checksum %zu]\n", aL / oL, aR / oR,
                (aL + aR) / (oL + oR), sink % 1000);
    return 0;
}
