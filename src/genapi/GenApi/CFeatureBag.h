#pragma once
// Feature bag: the writable, streamable feature values of a node map as text lines
// "name<TAB>value", written and read in the persistence-file format.
#include <istream>
#include <ostream>
#include <utility>
#include <vector>

#include "GenApi/Interfaces.h"

namespace GenApi {

class CFeatureBag {
public:
    static constexpr const char* kMagicGuid = "{05D8C294-F295-4dfb-9D01-096BD04049F4}";
    static constexpr const char* kBaggerGuid = "{4709CB3C-7322-4460-84C3-DA11DDA09939}";
    static constexpr const char* kVersionLine = "# GenApi persistence file (version 3.1.0)";

    explicit CFeatureBag(const gcstring& Name = "") : m_name(Name) {}

    // Collects features depth-first from "Root" in category order: each feature once, only
    // streamable read/write integers, floats, booleans, enumerations and strings. A feature
    // with selectors is stored once per selector combination, its selector lines first; the
    // selectors are restored afterwards. maxEntries < 0: no limit; filter: names to keep.
    // Returns the number of lines stored. A read or access-mode query that fails throws an
    // AccessException naming the feature and the reason, and leaves the bag empty.
    int64_t StoreToBag(INodeMap* pNodeMap, int maxEntries = -1,
                       gcstring_vector* pFeatureFilter = nullptr);
    // Applies the lines in order with FromString; failures go to pErrorList. False on any error.
    bool LoadFromBag(INodeMap* pNodeMap, bool Verify = true, gcstring_vector* pErrorList = nullptr);

    const gcstring& GetBagName() const { return m_name; }
    const gcstring& GetInfo() const { return m_info; }
    void SetInfo(const gcstring& info) { m_info = info; }
    const std::vector<std::pair<gcstring, gcstring>>& Entries() const { return m_entries; }
    void Add(const gcstring& name, const gcstring& value) { m_entries.emplace_back(name, value); }
    void Clear() {
        m_entries.clear();
        m_info.clear();
    }

    friend std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag);
    // Throws RuntimeException for an empty stream or a missing magic GUID; a line that is
    // neither a comment nor "name<TAB>value" sets failbit.
    friend std::istream& operator>>(std::istream& is, CFeatureBag& bag);

private:
    gcstring m_name;
    gcstring m_info;
    std::vector<std::pair<gcstring, gcstring>> m_entries;
};

}  // namespace GenApi
