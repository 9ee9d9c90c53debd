#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/Formula.h"
#include "engine/NodeBase.h"

namespace GenApi::Engine {

// Shared by SwissKnife, IntSwissKnife, Converter and IntConverter.
class FormulaVars : public Formula::Variables {
public:
    void Configure(NodeBase& owner, Linker& l, std::vector<NodeBase*>& reads);
    // Variables plus <Formula> of a SwissKnife; throws when the formula is missing.
    Formula ConfigureSwissKnife(NodeBase& owner, Linker& l);
    // Variables, <pValue>, <FormulaTo> (may be absent: read-only) and <FormulaFrom> of a
    // converter; returns the pValue node.
    NodeBase* ConfigureConverter(NodeBase& owner, Linker& l, Formula& to, Formula& from);
    // A SwissKnife is readable while all its inputs are.
    EAccessMode SwissKnifeAccess() { return AllReadable() ? RO : NA; }
    // A converter follows its target; without FormulaTo it cannot write.
    static EAccessMode ConverterAccess(NodeBase& target, const Formula& to) {
        return to.Empty() ? Combine(target.AccessMode(), RO) : target.AccessMode();
    }
    Formula Parse(NodeBase& owner, const std::string& text,
                  const std::vector<std::string>& extra = {});
    int64_t Int(int index) override;
    double Float(int index) override;
    // Sets the value of the extra names (FROM / TO) for the next evaluation, in both
    // arithmetics: an integer formula may compute a function in floating point, a float
    // formula a bit operation in integers.
    void SetExtra(int64_t v) { m_extraInt = v, m_extraFloat = static_cast<double>(v); }
    void SetExtra(double v) { m_extraFloat = v, m_extraInt = DoubleToInt(v); }
    // Evaluates f; ignoreCache reaches every variable read.
    int64_t EvaluateInt(const Formula& f, bool ignoreCache);
    double EvaluateFloat(const Formula& f, bool ignoreCache);
    bool AllReadable();

private:
    struct Var {
        std::string name;
        NodeBase* node = nullptr;
        double constant = 0;
        bool isConstant = false;
        std::string expression;
        std::shared_ptr<Formula> parsed;
        bool isExtra = false;
    };
    std::vector<Var> m_vars;
    NodeBase* m_owner = nullptr;
    int64_t m_extraInt = 0;
    double m_extraFloat = 0;
    bool m_ignoreCache = false;
};

}  // namespace GenApi::Engine
