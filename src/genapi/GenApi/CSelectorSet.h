#pragma once
// The selectors of a feature and a walk over all their value combinations, so a feature that
// depends on selectors can be read or written once per combination.
#include "GenApi/Interfaces.h"

namespace GenApi {

class CSelectorSet {
public:
    // pBase: the selected feature (any interface of its node). Null gives an empty set.
    // throwOnReadError: a selector whose access or values cannot be read now throws instead of
    // being left as it stands.
    explicit CSelectorSet(IBase* pBase, bool throwOnReadError = false);

    // Selectors of the feature, outermost first. incremental=false: every selecting node;
    // incremental=true: only those the walk changes (writable, more than one value; one whose
    // access or values cannot be read now is left as it stands).
    void GetSelectorList(FeatureList_t& SelectorList, bool Incremental = false) const;
    bool IsEmpty() const { return m_walk.empty(); }

    // Walk: SetFirst() sets every walked selector to its first value (remembering the
    // current ones), SetNext() steps like an odometer and returns false after the last
    // combination, Restore() puts the remembered values back.
    void SetFirst();
    bool SetNext();
    void Restore();

    // Upper bound of values taken from one integer selector (its range can be huge).
    static constexpr size_t kMaxIntegerSelectorValues = 1024;

private:
    struct Walked {
        INode* node = nullptr;
        std::vector<gcstring> values;  // text forms, applied with FromString
        size_t pos = 0;
        gcstring saved;
        bool haveSaved = false;
    };
    void Collect(INode* node, int depth);
    static std::vector<gcstring> ValuesOf(INode* selector);
    void Apply(Walked& w);

    std::vector<INode*> m_all;
    std::vector<Walked> m_walk;
};

}  // namespace GenApi
