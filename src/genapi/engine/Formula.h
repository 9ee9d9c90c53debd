#pragma once
// Formula language of the SwissKnife and Converter nodes: C-like operators ("=" compares,
// "<>" differs, "**" raises), the usual maths functions, PI and E, and named variables. A
// formula is parsed once when the node map loads and evaluated in int64 or double arithmetic.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace GenApi::Engine {

class Formula {
public:
    // Resolves an identifier to a variable index at parse time; -1 means unknown.
    using Resolver = std::function<int(const std::string& name)>;
    // Reads variable i at evaluation time.
    struct Variables {
        virtual ~Variables() = default;
        virtual int64_t Int(int index) = 0;
        virtual double Float(int index) = 0;
    };

    Formula();
    ~Formula();
    Formula(Formula&&) noexcept;
    Formula& operator=(Formula&&) noexcept;

    // Throws GenICam::InvalidArgumentException with the position and the reason.
    static Formula Parse(const std::string& text, const Resolver& resolve);

    int64_t EvaluateInt(Variables& vars) const;
    double EvaluateFloat(Variables& vars) const;
    bool Empty() const { return root_ == nullptr; }

    struct Node;

private:
    std::unique_ptr<Node> root_;
};

}  // namespace GenApi::Engine
