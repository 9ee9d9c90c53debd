// Differential test against Aravis: our engine and Aravis's ArvGc read the same description
// and the same register memory and must agree on every feature, before and after writes
// made by either side.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "AravisPeer.h"
#include "GenApiSchemaCheck.h"

using namespace GenApi;

namespace {

struct Peers {
    rgtest::AravisFake fake;
    rgtest::AravisPort port{fake.Device()};
    CNodeMapRef map;
    ArvGc* gc = fake.Genicam();
    Peers() {
        map._LoadXMLFromString(fake.Xml());
        map._Connect(&port);
    }
    ArvGcNode* Theirs(INode* n) { return arv_gc_get_node(gc, n->GetName().c_str()); }
};

// Aravis's reading of one feature as text, or nullopt when Aravis fails to read it.
std::optional<std::string> TheirValue(ArvGcNode* node, EInterfaceType type) {
    GError* err = nullptr;
    std::string out;
    switch (type) {
        case intfIInteger: {
            if (!ARV_IS_GC_INTEGER(node)) return std::nullopt;
            out = std::to_string(arv_gc_integer_get_value(ARV_GC_INTEGER(node), &err));
            break;
        }
        case intfIFloat: {
            if (!ARV_IS_GC_FLOAT(node)) return std::nullopt;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.9g",
                          arv_gc_float_get_value(ARV_GC_FLOAT(node), &err));
            out = buf;
            break;
        }
        case intfIBoolean: {
            if (!ARV_IS_GC_BOOLEAN(node)) return std::nullopt;
            out = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &err) ? "1" : "0";
            break;
        }
        case intfIEnumeration: {
            if (!ARV_IS_GC_ENUMERATION(node)) return std::nullopt;
            const char* s = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &err);
            out = s ? s : "";
            break;
        }
        case intfIString: {
            if (!ARV_IS_GC_STRING(node)) return std::nullopt;
            const char* s = arv_gc_string_get_value(ARV_GC_STRING(node), &err);
            out = s ? s : "";
            break;
        }
        default:
            return std::nullopt;
    }
    if (err) {
        g_error_free(err);
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> OurValue(INode* n) {
    try {
        if (CFloatPtr f = n) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.9g", f->GetValue(false, true));
            return std::string(buf);
        }
        if (CBooleanPtr b = n) return std::string(b->GetValue(false, true) ? "1" : "0");
        if (CIntegerPtr i = n) return std::to_string(i->GetValue(false, true));
        if (CEnumerationPtr e = n) return e->ToString(false, true).str();
        if (CStringPtr s = n) return s->GetValue(false, true).str();
    } catch (const GenICam::GenericException&) {
    }
    return std::nullopt;
}

bool Comparable(INode* n) {
    switch (n->GetPrincipalInterfaceType()) {
        case intfIInteger:
        case intfIFloat:
        case intfIBoolean:
        case intfIEnumeration:
        case intfIString:
            return true;
        default:
            return false;
    }
}

// Value nodes the two engines may not both read, each with its reason. Every other value node
// must be compared, and every node named here must still be one that is not: an excuse that no
// longer applies is a failure too.
const std::map<std::string, std::string>& Excused() {
    static const std::map<std::string, std::string> excused = {
        {"AcquisitionCommandRegister",
         "write-only register: we refuse to read it, Aravis reads it anyway"},
        {"TriggerSoftwareCommandRegister",
         "write-only register: we refuse to read it, Aravis reads it anyway"},
    };
    return excused;
}

// Compares every value node and checks that those left uncompared are exactly the excused ones;
// returns the number compared.
int CompareAll(Peers& p, const char* stage) {
    NodeList_t nodes;
    p.map._Ptr->GetNodes(nodes);
    int compared = 0;
    std::set<std::string> uncompared;
    for (INode* n : nodes) {
        if (!Comparable(n)) continue;
        ArvGcNode* theirs = p.Theirs(n);
        if (!theirs) {
            ADD_FAILURE() << stage << ": Aravis has no node " << n->GetName();
            continue;
        }
        const auto ours = OurValue(n);
        const auto their = TheirValue(theirs, n->GetPrincipalInterfaceType());
        if (!IsReadable(n)) {
            EXPECT_FALSE(ours.has_value()) << stage << ": " << n->GetName();
            uncompared.insert(n->GetName().str());
            continue;
        }
        EXPECT_EQ(ours.has_value(), their.has_value())
            << stage << ": " << n->GetName() << " ours=" << ours.value_or("<error>")
            << " theirs=" << their.value_or("<error>");
        if (ours && their) {
            EXPECT_EQ(*ours, *their) << stage << ": " << n->GetName();
            ++compared;
        } else {
            uncompared.insert(n->GetName().str());
        }
        if (CIntegerPtr i = n; i && ARV_IS_GC_INTEGER(theirs)) {
            GError* err = nullptr;
            const gint64 mn = arv_gc_integer_get_min(ARV_GC_INTEGER(theirs), &err);
            const gint64 mx = err ? 0 : arv_gc_integer_get_max(ARV_GC_INTEGER(theirs), &err);
            if (!err) {
                EXPECT_EQ(i->GetMin(), mn) << stage << ": min of " << n->GetName();
                EXPECT_EQ(i->GetMax(), mx) << stage << ": max of " << n->GetName();
            }
            if (err) g_error_free(err);
        }
    }
    for (const std::string& name : uncompared)
        EXPECT_TRUE(Excused().count(name))
            << stage << ": " << name << " was not compared and has no excuse";
    for (const auto& [name, reason] : Excused())
        EXPECT_TRUE(uncompared.count(name))
            << stage << ": " << name << " is compared now; drop its excuse (" << reason << ")";
    return compared;
}

TEST(AravisDiffTest, EveryFeatureAgreesWithAravis) {
    Peers p;
    EXPECT_GT(CompareAll(p, "initial"), 40);
}

TEST(AravisDiffTest, WritesOfEitherSideAreSeenByTheOther) {
    Peers p;
    // Our writes, read back by Aravis.
    CIntegerPtr(p.map._GetNode("Width"))->SetValue(256);
    CIntegerPtr(p.map._GetNode("BinningHorizontal"))->SetValue(2);
    CEnumerationPtr(p.map._GetNode("PixelFormat"))->FromString("Mono16");
    // TriggerSelector lives in a node of its own (no register): each engine keeps its own copy.
    CEnumerationPtr(p.map._GetNode("TriggerSelector"))->FromString("AcquisitionStart");
    arv_gc_enumeration_set_string_value(
        ARV_GC_ENUMERATION(arv_gc_get_node(p.gc, "TriggerSelector")), "AcquisitionStart", nullptr);
    CEnumerationPtr(p.map._GetNode("TriggerMode"))->FromString("On");
    CFloatPtr(p.map._GetNode("ExposureTimeAbs"))->SetValue(2500.0);
    CFloatPtr(p.map._GetNode("AcquisitionFrameRate"))->SetValue(12.5);
    CBooleanPtr(p.map._GetNode("TestBoolean"))->SetValue(true);
    CStringPtr(p.map._GetNode("TestStringReg"))->SetValue("hello aravis");
    CIntegerPtr(p.map._GetNode("StructEntry_0_15"))->SetValue(0x1234);
    CIntegerPtr(p.map._GetNode("StructEntry_16_31"))->SetValue(-2);
    CompareAll(p, "after our writes");
    EXPECT_EQ(
        arv_gc_integer_get_value(ARV_GC_INTEGER(arv_gc_get_node(p.gc, "TestRegister")), nullptr),
        0x1234fffe);

    // Aravis's writes, read by us (ignoring our caches).
    GError* err = nullptr;
    arv_gc_integer_set_value(ARV_GC_INTEGER(arv_gc_get_node(p.gc, "Height")), 200, &err);
    arv_gc_enumeration_set_string_value(
        ARV_GC_ENUMERATION(arv_gc_get_node(p.gc, "TriggerSelector")), "FrameStart", &err);
    CEnumerationPtr(p.map._GetNode("TriggerSelector"))->FromString("FrameStart");
    arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(arv_gc_get_node(p.gc, "TriggerSource")),
                                        "Software", &err);
    arv_gc_integer_set_value(ARV_GC_INTEGER(arv_gc_get_node(p.gc, "StructEntry_15")), 1, &err);
    arv_gc_float_set_value(ARV_GC_FLOAT(arv_gc_get_node(p.gc, "ExposureTimeAbs")), 777.0, &err);
    ASSERT_EQ(err, nullptr) << err->message;
    p.map._Ptr->InvalidateNodes();
    CompareAll(p, "after Aravis's writes");
    EXPECT_EQ(CIntegerPtr(p.map._GetNode("Height"))->GetValue(), 200);
    EXPECT_EQ(CIntegerPtr(p.map._GetNode("PayloadSize"))->GetValue(), 256 * 200 * 2);
}

// The schema check on a description written by others, which declares schema version 1.0: it is
// validated against that version's schema (under which its GUIDs "0" are allowed) and breaks
// one rule there, an enumeration as a formula's integer variable.
TEST(AravisSchemaCheck, DescriptionWrittenByOthersMeetsTheSchemaVersionItDeclares) {
    RG_SKIP_WITHOUT_GENAPI_SCHEMA();
    rgtest::AravisFake fake;
    ASSERT_NE(fake.Xml().find("xmlns=\"http://www.genicam.org/GenApi/Version_1_0\""),
              std::string::npos);
    const std::vector<std::string> violations = rgtest::GenApiSchemaViolations(fake.Xml());
    std::string all;
    for (const auto& v : violations)
        all += "  " + v + "\n";
    ASSERT_EQ(violations.size(), 1u) << all;
    EXPECT_NE(violations[0].find("key-sequence ['PixelFormat'] of keyref 'pVariable_Integer'"),
              std::string::npos)
        << all;
}

}  // namespace
