#include "GenApi/CFeatureBag.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "GenApi/CSelectorSet.h"
#include "GenApi/Pointer.h"
#include "engine/StringConv.h"

namespace GenApi {
namespace {

// A read that fails now (no answer, a lost camera) fails the whole bag, naming the feature
// and the reason: a bag that left the feature out would restore less than the map held, and
// nobody would notice. Only what the map answers decides what is left out.
template <class F>
auto Reading(INode* n, const char* what, F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const GenICam::GenericException& e) {
        throw ACCESS_EXCEPTION("Failed to read %s of feature '%s': %s", what, n->GetName().c_str(),
                               e.GetDescription());
    }
}

// Only streamable read/write values are stored; one whose access mode says it cannot be read
// or written now is left out.
bool Storable(INode* n) {
    if (!n->IsStreamable()) return false;
    switch (n->GetPrincipalInterfaceType()) {
        case intfIInteger:
        case intfIFloat:
        case intfIBoolean:
        case intfIEnumeration:
        case intfIString:
            break;
        default:
            return false;
    }
    return Reading(n, "the access mode", [&] { return n->GetAccessMode(); }) == RW;
}

// Floats are stored with every digit needed to read back the same double.
gcstring ValueText(INode* n) {
    return Reading(n, "the value", [&] {
        if (CFloatPtr f = n) return gcstring(Engine::Text::FormatFloatExact(f->GetValue()));
        return CValuePtr(n)->ToString();
    });
}

gcstring InfoText(INodeMap* map) {
    auto* info = dynamic_cast<IDeviceInfo*>(map);
    if (!info) return "";
    uint16_t a, b, c;
    info->GetDeviceVersion(a, b, c);
    std::string s = "Device: " + info->GetVendorName().str() + " " + info->GetModelName().str() +
                    " version " + std::to_string(a) + "." + std::to_string(b) + "." +
                    std::to_string(c);
    if (!info->GetProductGuid().empty()) s += " ProductGuid: " + info->GetProductGuid().str();
    if (!info->GetVersionGuid().empty()) s += " VersionGuid: " + info->GetVersionGuid().str();
    return s;
}

}  // namespace

int64_t CFeatureBag::StoreToBag(INodeMap* map, int maxEntries, gcstring_vector* filter) {
    m_entries.clear();
    m_info.clear();
    if (!map) throw INVALID_ARGUMENT_EXCEPTION("Node map is NULL.");
    GenICam::AutoLock lock(map->GetLock());
    m_info = InfoText(map);
    CCategoryPtr root = map->GetNode("Root");
    if (!root) return 0;

    // The lines become the bag's only when every read succeeded: a bag that failed holds nothing
    // a caller could write out as if it were complete.
    std::vector<std::pair<gcstring, gcstring>> entries;
    auto full = [&] {
        return maxEntries >= 0 && entries.size() >= static_cast<size_t>(maxEntries);
    };
    auto add = [&](INode* n) {
        if (!full()) entries.emplace_back(n->GetName(), ValueText(n));
    };
    std::unordered_set<INode*> seen;
    std::vector<INode*> stack{map->GetNode("Root")};
    std::unordered_set<INode*> visitedCategories;
    while (!stack.empty() && !full()) {
        INode* n = stack.back();
        stack.pop_back();
        if (CCategoryPtr cat = n) {
            if (!visitedCategories.insert(n).second) continue;
            FeatureList_t features;
            cat->GetFeatures(features);
            for (auto it = features.rbegin(); it != features.rend(); ++it)
                stack.push_back(*it);
            continue;
        }
        if (!seen.insert(n).second) continue;
        if (filter && std::find(filter->begin(), filter->end(), n->GetName()) == filter->end())
            continue;
        if (!Storable(n)) continue;
        // A selector that cannot be asked now would leave the feature's other values out.
        CSelectorSet selectors = Reading(n, "the selectors", [&] { return CSelectorSet(n, true); });
        if (selectors.IsEmpty()) {
            add(n);
            continue;
        }
        FeatureList_t walked;
        selectors.GetSelectorList(walked, true);
        // Loading applies lines in order: end the block with the selectors' present values so a
        // loaded map ends up where the stored one was.
        std::vector<std::pair<gcstring, gcstring>> current;
        for (INode* s : walked)
            current.emplace_back(s->GetName(), ValueText(s));
        try {
            selectors.SetFirst();
            do {
                // A combination in which the feature is not readable has no value to store.
                if (!Reading(n, "the access mode", [&] { return IsReadable(n); })) continue;
                const gcstring value = ValueText(n);
                for (INode* s : walked)
                    add(s);
                if (!full()) entries.emplace_back(n->GetName(), value);
            } while (!full() && selectors.SetNext());
        } catch (...) {
            // The read's failure is what the caller hears of; restoring is tried all the same.
            try {
                selectors.Restore();
            } catch (const GenICam::GenericException&) {
            }
            throw;
        }
        selectors.Restore();
        for (const auto& e : current)
            if (!full()) entries.push_back(e);
    }
    m_entries = std::move(entries);
    return static_cast<int64_t>(m_entries.size());
}

bool CFeatureBag::LoadFromBag(INodeMap* map, bool verify, gcstring_vector* errors) {
    if (!map) throw INVALID_ARGUMENT_EXCEPTION("Node map is NULL.");
    bool ok = true;
    auto fail = [&](const gcstring& text) {
        ok = false;
        if (errors) errors->push_back(text);
    };
    for (const auto& [name, value] : m_entries) {
        INode* n = map->GetNode(name);
        if (!n) {
            fail("Node '" + name + "' does not exist");
            continue;
        }
        CValuePtr v = n;
        if (!v) {
            fail("Node '" + name + "' has no value");
            continue;
        }
        try {
            if (!IsWritable(n)) {
                fail("Node '" + name + "' is not writable");
                continue;
            }
            v->FromString(value, verify);
        } catch (const GenICam::GenericException& e) {
            fail(gcstring(e.GetDescription()));
        }
    }
    return ok;
}

std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag) {
    os << "# " << CFeatureBag::kMagicGuid << '\n';
    if (!bag.m_info.empty()) os << CFeatureBag::kVersionLine << '\n' << "# " << bag.m_info << '\n';
    for (const auto& [name, value] : bag.m_entries)
        os << name << '\t' << value << '\n';
    return os;
}

std::istream& operator>>(std::istream& is, CFeatureBag& bag) {
    bag.m_entries.clear();
    bag.m_info.clear();
    if (is.peek() == std::char_traits<char>::eof()) throw RUNTIME_EXCEPTION("The stream is eof");
    std::string line;
    std::getline(is, line);
    const std::string head = line.substr(0, 1023);
    if (head.find(CFeatureBag::kMagicGuid) == std::string::npos) {
        if (head.find(CFeatureBag::kBaggerGuid) != std::string::npos)
            throw RUNTIME_EXCEPTION(
                "The stream has been created using the CFeatureBagger class thus must be "
                "restored using the CFeatureBagger class as well");
        throw RUNTIME_EXCEPTION(
            "The stream is not a GenApi feature stream since it is missing the magic GUID in the "
            "first line");
    }
    bool versionSeen = false;
    while (std::getline(is, line)) {
        // A last line without a line end still counts; getline returns it with eofbit set.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '#') {
            if (line == CFeatureBag::kVersionLine)
                versionSeen = true;
            else if (versionSeen && bag.m_info.empty() && line.size() > 2)
                bag.m_info = line.substr(2);
            continue;
        }
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            is.setstate(std::ios::failbit);
            return is;
        }
        bag.m_entries.emplace_back(gcstring(line.substr(0, std::min<size_t>(tab, 1023))),
                                   gcstring(line.substr(tab + 1)));
        if (is.eof()) break;
    }
    // Reaching the end is the normal way out; only a malformed line leaves the stream failed.
    if (is.eof()) is.clear(std::ios::eofbit);
    return is;
}

}  // namespace GenApi
