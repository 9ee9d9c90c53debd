/*
 * Finds the selectors that govern a feature and steps the adjustable ones through their value
 * combinations. The constructor gathers selectors into m_all, then copies to m_walk those that are
 * readable, writable and have at least two values; the value lists are read there once and not
 * refreshed. Callers run SetFirst(), then SetNext() until it returns false, then Restore(). No
 * destructor restores, so a walk left early must call Restore() too.
 */
#include "GenApi/CSelectorSet.h"

#include <algorithm>

#include "GenApi/Pointer.h"

namespace GenApi {

CSelectorSet::CSelectorSet(IBase* pBase, bool throwOnReadError) {
    CNodePtr node(pBase);
    if (!node) return;
    Collect(node, 0);
    for (INode* s : m_all) {
        std::vector<gcstring> values;
        try {
            if (!IsWritable(s) || !IsReadable(s)) continue;
            values = ValuesOf(s);
        } catch (const GenICam::GenericException&) {
            if (throwOnReadError) throw;
            continue;  // a selector that cannot be asked now is left as it stands
        }
        if (values.size() < 2) continue;
        Walked w;
        w.node = s;
        w.values = std::move(values);
        m_walk.push_back(std::move(w));
    }
}

// Selectors of selectors come first, so an outer selector is set before the inner one whose
// values it may restrict.
void CSelectorSet::Collect(INode* node, int depth) {
    if (depth > 16) return;
    CSelectorPtr sel(node);
    if (!sel) return;
    FeatureList_t selecting;
    sel->GetSelectingFeatures(selecting);
    for (INode* s : selecting) {
        if (std::find(m_all.begin(), m_all.end(), s) != m_all.end()) continue;
        Collect(s, depth + 1);
        // Searched again because the recursion may have added s itself when selectors select each
        // other; the depth limit ends such a cycle.
        if (std::find(m_all.begin(), m_all.end(), s) == m_all.end()) m_all.push_back(s);
    }
}

std::vector<gcstring> CSelectorSet::ValuesOf(INode* selector) {
    std::vector<gcstring> out;
    if (CEnumerationPtr e = selector) {
        NodeList_t entries;
        e->GetEntries(entries);
        for (INode* n : entries)
            if (IsAvailable(n)) out.push_back(CEnumEntryPtr(n)->GetSymbolic());
    } else if (CIntegerPtr i = selector) {
        const int64_t mn = i->GetMin(), mx = i->GetMax();
        const int64_t inc = std::max<int64_t>(1, i->GetInc());
        // Min 0, max 10, step 4 gives 0, 4, 8: at 8 the remaining distance 2 is below 4, so the
        // loop ends before v += inc can pass the maximum or overflow.
        for (int64_t v = mn; v <= mx && out.size() < kMaxIntegerSelectorValues; v += inc) {
            out.push_back(gcstring(std::to_string(v)));
            // Unsigned: the distance from a negative value to a large maximum exceeds int64.
            if (static_cast<uint64_t>(mx) - static_cast<uint64_t>(v) < static_cast<uint64_t>(inc))
                break;
        }
    }
    return out;
}

void CSelectorSet::GetSelectorList(FeatureList_t& list, bool incremental) const {
    list.clear();
    if (!incremental) {
        list.assign(m_all.begin(), m_all.end());
        return;
    }
    for (const Walked& w : m_walk)
        list.push_back(w.node);
}

void CSelectorSet::Apply(Walked& w) {
    CValuePtr(w.node)->FromString(w.values[w.pos], false);
}

void CSelectorSet::SetFirst() {
    for (Walked& w : m_walk) {
        // Saved once per walk, so a repeated SetFirst() keeps the original values, not those the
        // walk has set.
        if (!w.haveSaved) {
            w.saved = CValuePtr(w.node)->ToString();
            w.haveSaved = true;
        }
        w.pos = 0;
        Apply(w);
    }
}

// With 2 and 3 values the positions run 00, 01, 02, 10, 11, 12; the next call puts both back to 0
// and returns false.
bool CSelectorSet::SetNext() {
    // The innermost (last) selector moves fastest.
    for (size_t k = m_walk.size(); k-- > 0;) {
        Walked& w = m_walk[k];
        if (w.pos + 1 < w.values.size()) {
            ++w.pos;
            Apply(w);
            return true;
        }
        w.pos = 0;
        Apply(w);
    }
    return false;
}

void CSelectorSet::Restore() {
    // Outer selectors go back first, since they may restrict which inner values are accepted.
    for (Walked& w : m_walk)
        if (w.haveSaved) {
            CValuePtr(w.node)->FromString(w.saved, false);
            w.haveSaved = false;
        }
}

}  // namespace GenApi
