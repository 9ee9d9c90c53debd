#pragma once

#include <string>
#include <vector>

#include "engine/NodeBase.h"

namespace GenApi::Engine {

// Where a node's value lives: a constant, another node, or one of several chosen by an index.
class ValueSource {
public:
    void Configure(NodeBase& owner, Linker& l, bool isFloat);
    bool Present() const { return m_present; }
    int64_t Int(bool ignoreCache);
    double Float(bool ignoreCache);
    void SetInt(int64_t v);
    void SetFloat(double v);
    std::string Str(bool ignoreCache);
    void SetStr(const std::string& s);
    // The node currently behind the value (null for a constant).
    NodeBase* Target();
    // Whether a read would come from caches: a constant always does.
    bool CacheValid() {
        NodeBase* t = Target();
        return t ? t->IsValueCacheValidInternal() : true;
    }
    EAccessMode Access();

private:
    struct Indexed {
        int64_t index;
        NodeBase* node = nullptr;
        int64_t i = 0;
        double f = 0;
    };
    Indexed* Current(bool ignoreCache = false);
    NodeBase* m_owner = nullptr;
    bool m_present = false;
    NodeBase* m_pValue = nullptr;
    int64_t m_i = 0;
    double m_f = 0;
    std::string m_s;
    NodeBase* m_pIndex = nullptr;
    std::vector<Indexed> m_indexed;
    Indexed m_default;
    std::vector<NodeBase*> m_copies;
};

}  // namespace GenApi::Engine
