/*
 * Turns formula text into a tree of nodes and computes that tree in int64 or double arithmetic.
 * Parse() runs a recursive-descent parser that asks the resolver for variable indexes; the
 * finished tree no longer needs the text. EvaluateInt() and EvaluateFloat() walk the tree through
 * EvalI and EvalF and read variables from the caller's object. The two walkers call each other:
 * EvalF hands bit operators to EvalI, and EvalI hands most functions to EvalF. The nesting and
 * node limits applied while parsing also bound the recursion of both.
 */
#include "engine/Formula.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "GenICam/GCException.h"

namespace GenApi::Engine {

// Neg and Plus are the unary signs, Sub and Add the binary operators. A new operator needs a case
// in both EvalF and EvalI, which otherwise leave their switch and return 0.
enum class Op {
    Num,
    Var,
    Neg,
    Plus,
    Not,
    BitNot,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow,
    Shl,
    Shr,
    Lt,
    Gt,
    Le,
    Ge,
    Eq,
    Ne,
    BitAnd,
    BitXor,
    BitOr,
    And,
    Or,
    Cond,
    Func
};
// Neg here is the NEG() function, apart from Op::Neg, the minus sign. A new function needs an
// entry in the name table of Identifier() and a case in ApplyFn(), which without one returns its
// argument unchanged.
enum class Fn {
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Abs,
    Exp,
    Ln,
    Lg,
    Sqrt,
    Trunc,
    Floor,
    Ceil,
    Round,
    Sgn,
    Neg
};

// Unary operators use only a, binary ones a and b, and Cond takes a as the condition with b and c
// as its branches. Func keeps its argument in a and the optional digit count of ROUND in b.
struct Formula::Node {
    Op op;
    Fn fn = Fn::Abs;
    double num = 0;
    int64_t inum = 0;
    bool numIsInt = true;
    int var = -1;
    std::unique_ptr<Node> a, b, c;
};

namespace {

using NodeP = std::unique_ptr<Formula::Node>;

locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

// Nesting limit: one level per parenthesised group or function call, per branch of a '?:', per
// prefix operator and per '**' exponent. Real descriptions chain one '?:' per enumeration entry
// (`(S=0)?A:((S=1)?B:(...))`, two levels per entry); the bound keeps hostile descriptions from
// exhausting the stack, which costs about a dozen parser frames per level.
constexpr int kMaxNesting = 512;
// Node limit: bounds the depth of left-leaning operator chains, which evaluation recurses into.
constexpr int kMaxNodes = 4096;
// Counts the nodes made by the current parse on this thread; ParseAll() resets it, so the limit
// applies per formula.
thread_local int t_nodes = 0;

NodeP Make(Op op, NodeP a = nullptr, NodeP b = nullptr, NodeP c = nullptr) {
    if (++t_nodes > kMaxNodes)
        throw INVALID_ARGUMENT_EXCEPTION("Formula has more than %d terms", kMaxNodes);
    auto n = std::make_unique<Formula::Node>();
    n->op = op;
    n->a = std::move(a);
    n->b = std::move(b);
    n->c = std::move(c);
    return n;
}

class Parser {
public:
    Parser(const std::string& s, const Formula::Resolver& r) : s_(s), resolve_(r) {}

    NodeP ParseAll() {
        t_nodes = 0;
        NodeP n = Ternary();
        Skip();
        if (p_ != s_.size()) Fail("unexpected text");
        return n;
    }

private:
    [[noreturn]] void Fail(const char* why) {
        throw INVALID_ARGUMENT_EXCEPTION("Formula '%s': %s at position %zu", s_.c_str(), why, p_);
    }
    void Skip() {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_])))
            ++p_;
    }
    // Takes tok if it comes next after white space and tells whether it did. It compares
    // characters only, so a longer token must be tried before its prefix.
    bool Eat(const char* tok) {
        Skip();
        const size_t n = std::char_traits<char>::length(tok);
        if (s_.compare(p_, n, tok) == 0) {
            p_ += n;
            return true;
        }
        return false;
    }
    // Held while parsing a term nested one level deeper than its parent.
    struct Nested {
        Parser& p;
        explicit Nested(Parser& pp) : p(pp) {
            if (++p.depth_ > kMaxNesting) p.Fail("nesting too deep");
        }
        ~Nested() { --p.depth_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
    };
    NodeP NestedTernary() {
        Nested n(*this);
        return Ternary();
    }
    NodeP NestedUnary() {
        Nested n(*this);
        return Unary();
    }

    // The condition is a binary expression and both branches are full ternaries, so A?B:C?D:E
    // groups as A?B:(C?D:E).
    NodeP Ternary() {
        NodeP cond = Binary(1);
        if (Eat("?")) {
            NodeP x = NestedTernary();
            if (!Eat(":")) Fail("expected ':'");
            NodeP y = NestedTernary();
            return Make(Op::Cond, std::move(cond), std::move(x), std::move(y));
        }
        return cond;
    }
    // Binary operators from the loosest to the tightest binding, all left-associative. Longer
    // tokens come before their prefixes so that "<=" is never read as "<".
    struct BinaryOp {
        const char* token;
        Op op;
        int precedence;
    };
    // Bit operators bind looser than comparisons, as in C: A&1=1 means A&(1=1), so a masked
    // comparison needs parentheses.
    static constexpr BinaryOp kBinary[] = {
        {"||", Op::Or, 1},    {"&&", Op::And, 2},   {"<<", Op::Shl, 8}, {">>", Op::Shr, 8},
        {"<=", Op::Le, 7},    {">=", Op::Ge, 7},    {"<>", Op::Ne, 6},  {"|", Op::BitOr, 3},
        {"^", Op::BitXor, 4}, {"&", Op::BitAnd, 5}, {"=", Op::Eq, 6},   {"<", Op::Lt, 7},
        {">", Op::Gt, 7},     {"+", Op::Add, 9},    {"-", Op::Sub, 9},  {"*", Op::Mul, 10},
        {"/", Op::Div, 10},   {"%", Op::Mod, 10},
    };
    const BinaryOp* PeekBinary() {
        Skip();
        if (s_.compare(p_, 2, "**") == 0) return nullptr;  // an exponent Power() did not take
        for (const auto& b : kBinary)
            if (s_.compare(p_, std::char_traits<char>::length(b.token), b.token) == 0) return &b;
        return nullptr;
    }
    // Precedence climbing: one frame per operator of rising precedence instead of one per
    // precedence level, which keeps the stack per nesting level small.
    NodeP Binary(int minPrecedence) {
        NodeP l = Power();
        for (;;) {
            const BinaryOp* b = PeekBinary();
            if (!b || b->precedence < minPrecedence) return l;
            p_ += std::char_traits<char>::length(b->token);
            // The +1 ends the right operand at an operator of equal precedence, which gives left
            // association. For 8-3-2, Binary(10) returns 3 at the second minus, l becomes 8-3, and
            // the loop goes on to (8-3)-2 = 3. For 1+2*3, Binary(10) takes the whole 2*3, since 10
            // is not below 10.
            NodeP r = Binary(b->precedence + 1);
            l = Make(b->op, std::move(l), std::move(r));
        }
    }
    // The base is a whole unary term, so -2**2 is (-2)**2 = 4, and the exponent may carry its own
    // sign, as in 2**-1.
    NodeP Power() {
        NodeP l = Unary();
        if (Eat("**")) {  // right-associative
            // Power() parses the exponent itself, so 2**3**2 is 2**(3**2) = 512. Each further
            // exponent recurses, hence the nesting count.
            Nested n(*this);
            return Make(Op::Pow, std::move(l), Power());
        }
        return l;
    }
    NodeP Unary() {
        if (Eat("-")) return Make(Op::Neg, NestedUnary());
        if (Eat("+")) return Make(Op::Plus, NestedUnary());
        if (Eat("!")) return Make(Op::Not, NestedUnary());
        if (Eat("~")) return Make(Op::BitNot, NestedUnary());
        return Primary();
    }
    NodeP Primary() {
        Skip();
        if (p_ >= s_.size()) Fail("unexpected end");
        const char c = s_[p_];
        if (c == '(') {
            ++p_;
            NodeP n = NestedTernary();
            if (!Eat(")")) Fail("expected ')'");
            return n;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return Number();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            // Identifier() returns null when the name is a function, with call set and p_ at the
            // parenthesis, where Call() takes over. The initial value is only a placeholder.
            Fn call = Fn::Abs;
            NodeP n = Identifier(call);
            return n ? std::move(n) : Call(call);
        }
        Fail("unexpected character");
    }
    NodeP Number() {
        auto n = Make(Op::Num);
        const char* begin = s_.c_str() + p_;
        char* end = nullptr;
        if (s_.compare(p_, 2, "0x") == 0 || s_.compare(p_, 2, "0X") == 0) {
            errno = 0;
            const unsigned long long v = std::strtoull(begin + 2, &end, 16);
            if (end == begin + 2) Fail("bad hexadecimal number");
            // Both forms of the literal are kept, one for each evaluator: 0xFFFFFFFFFFFFFFFF is -1
            // in inum and about 1.8e19 in num.
            n->inum = static_cast<int64_t>(v);
            n->num = static_cast<double>(v);
        } else {
            // In the C locale whatever the program chose: a program that adopts a locale with a
            // decimal comma must still read "0.5" in a description.
            const double d = strtod_l(begin, &end, CLocale());
            if (end == begin) Fail("bad number");
            const std::string lit(begin, static_cast<size_t>(end - begin));
            if (lit.find_first_of(".eE") == std::string::npos) {
                // Read a second time as an integer, because a double would turn 9007199254740993
                // into 9007199254740992. Base 10 is explicit so that a leading zero does not mean
                // octal.
                n->inum = static_cast<int64_t>(std::strtoull(lit.c_str(), nullptr, 10));
            } else {
                // EvalI truncates such a literal by itself, so 0.5*4 is 0 in an integer formula
                // and 2 in a float one.
                n->numIsInt = false;
                n->inum = (std::isfinite(d) && std::fabs(d) < 9.2e18) ? static_cast<int64_t>(d) : 0;
            }
            n->num = d;
        }
        p_ += static_cast<size_t>(end - begin);
        return n;
    }
    // A name: a variable, PI or E, or a function whose call Primary() parses. The name's
    // string lives only in this frame, not in the frames of the nested argument.
    NodeP Identifier(Fn& call) {
        const size_t start = p_;
        while (p_ < s_.size() &&
               (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_' || s_[p_] == '.'))
            ++p_;
        const std::string id = s_.substr(start, p_ - start);
        static const struct {
            const char* n;
            Fn f;
        } fns[] = {
            {"SIN", Fn::Sin},     {"COS", Fn::Cos},   {"TAN", Fn::Tan},     {"ASIN", Fn::Asin},
            {"ACOS", Fn::Acos},   {"ATAN", Fn::Atan}, {"ABS", Fn::Abs},     {"EXP", Fn::Exp},
            {"LN", Fn::Ln},       {"LG", Fn::Lg},     {"SQRT", Fn::Sqrt},   {"TRUNC", Fn::Trunc},
            {"FLOOR", Fn::Floor}, {"CEIL", Fn::Ceil}, {"ROUND", Fn::Round}, {"SGN", Fn::Sgn},
            {"NEG", Fn::Neg},
        };
        // Variables shadow functions and constants of the same name.
        const int var = resolve_ ? resolve_(id) : -1;
        if (var >= 0) {
            auto n = Make(Op::Var);
            n->var = var;
            return n;
        }
        Skip();
        if (p_ < s_.size() && s_[p_] == '(') {
            for (const auto& f : fns)
                if (id == f.n) {
                    call = f.f;
                    return nullptr;
                }
            Fail("unknown function");
        }
        if (id == "PI" || id == "E") {
            auto n = Make(Op::Num);
            n->numIsInt = false;
            n->num = id == "PI" ? M_PI : M_E;
            n->inum = static_cast<int64_t>(n->num);
            return n;
        }
        p_ = start;
        Fail("unknown variable");
    }
    // The argument list of a function, at its opening parenthesis.
    NodeP Call(Fn f) {
        ++p_;
        auto n = Make(Op::Func, NestedTernary());
        n->fn = f;
        if (f == Fn::Round && Eat(",")) n->b = NestedTernary();
        if (!Eat(")")) Fail("expected ')'");
        return n;
    }

    const std::string& s_;
    const Formula::Resolver& resolve_;
    size_t p_ = 0;
    int depth_ = 0;
};

// Integer arithmetic wraps like the hardware registers it models instead of being undefined.
int64_t Wrap(uint64_t v) {
    return static_cast<int64_t>(v);
}

double ApplyFn(Fn f, double x, double y, bool hasY) {
    switch (f) {
        case Fn::Sin:
            return std::sin(x);
        case Fn::Cos:
            return std::cos(x);
        case Fn::Tan:
            return std::tan(x);
        case Fn::Asin:
            return std::asin(x);
        case Fn::Acos:
            return std::acos(x);
        case Fn::Atan:
            return std::atan(x);
        case Fn::Abs:
            return std::fabs(x);
        case Fn::Exp:
            return std::exp(x);
        case Fn::Ln:
            return std::log(x);
        case Fn::Lg:
            return std::log10(x);
        case Fn::Sqrt:
            return std::sqrt(x);
        case Fn::Trunc:
            return std::trunc(x);
        case Fn::Floor:
            return std::floor(x);
        case Fn::Ceil:
            return std::ceil(x);
        case Fn::Round: {
            // The digit count is cut to a whole number. ROUND(2.345,1) scales by 10, rounds 23.45
            // to 23 and returns 2.3; a negative count rounds left of the point, so ROUND(1234,-2)
            // gives 1200. Halves go away from zero.
            const double scale = hasY ? std::pow(10.0, std::trunc(y)) : 1.0;
            return std::round(x * scale) / scale;
        }
        case Fn::Sgn:
            return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
        case Fn::Neg:
            return -x;
    }
    return x;
}

// Truncates toward zero and saturates, because casting a double outside the int64 range is
// undefined. 1e19 gives the largest int64, while NaN and both infinities give 0.
int64_t ToInt(double d) {
    if (!std::isfinite(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

int64_t EvalI(const Formula::Node& n, Formula::Variables& v);

// Comparisons and logic yield 1.0 or 0.0. Division by zero does not throw here as it does in
// EvalI: it gives an infinity or NaN.
double EvalF(const Formula::Node& n, Formula::Variables& v) {
    switch (n.op) {
        case Op::Num:
            return n.num;
        case Op::Var:
            return v.Float(n.var);
        case Op::Neg:
            return -EvalF(*n.a, v);
        case Op::Plus:
            return EvalF(*n.a, v);
        case Op::Not:
            return EvalF(*n.a, v) == 0.0 ? 1.0 : 0.0;
        case Op::BitNot:
            return static_cast<double>(~ToInt(EvalF(*n.a, v)));
        case Op::Add:
            return EvalF(*n.a, v) + EvalF(*n.b, v);
        case Op::Sub:
            return EvalF(*n.a, v) - EvalF(*n.b, v);
        case Op::Mul:
            return EvalF(*n.a, v) * EvalF(*n.b, v);
        case Op::Div:
            return EvalF(*n.a, v) / EvalF(*n.b, v);
        case Op::Mod:
            return std::fmod(EvalF(*n.a, v), EvalF(*n.b, v));
        case Op::Pow:
            return std::pow(EvalF(*n.a, v), EvalF(*n.b, v));
        case Op::Lt:
            return EvalF(*n.a, v) < EvalF(*n.b, v);
        case Op::Gt:
            return EvalF(*n.a, v) > EvalF(*n.b, v);
        case Op::Le:
            return EvalF(*n.a, v) <= EvalF(*n.b, v);
        case Op::Ge:
            return EvalF(*n.a, v) >= EvalF(*n.b, v);
        case Op::Eq:
            return EvalF(*n.a, v) == EvalF(*n.b, v);
        case Op::Ne:
            return EvalF(*n.a, v) != EvalF(*n.b, v);
        // Evaluation stops at the first operand that decides the result, and the variables of the
        // second are then not read.
        case Op::And:
            return (EvalF(*n.a, v) != 0.0) && (EvalF(*n.b, v) != 0.0);
        case Op::Or:
            return (EvalF(*n.a, v) != 0.0) || (EvalF(*n.b, v) != 0.0);
        // Only the chosen branch is evaluated, so a condition can guard a variable read or a
        // division.
        case Op::Cond:
            return EvalF(*n.a, v) != 0.0 ? EvalF(*n.b, v) : EvalF(*n.c, v);
        case Op::Func:
            return ApplyFn(n.fn, EvalF(*n.a, v), n.b ? EvalF(*n.b, v) : 0.0, n.b != nullptr);
        case Op::Shl:
        case Op::Shr:
        case Op::BitAnd:
        case Op::BitOr:
        case Op::BitXor:
            // The operands are computed in integers too, so (7/2)|0 is 3 even in a float formula.
            // Results beyond 2^53 may round on the way back to double.
            return static_cast<double>(EvalI(n, v));  // bit operators work on integers
    }
    return 0;
}

int64_t EvalI(const Formula::Node& n, Formula::Variables& v) {
    // The left operand as unsigned, where overflow wraps by definition. The binary cases store it
    // first, so that variables on the left are read before those on the right.
    auto ua = [&] { return static_cast<uint64_t>(EvalI(*n.a, v)); };
    switch (n.op) {
        case Op::Num:
            return n.numIsInt ? n.inum : ToInt(n.num);
        case Op::Var:
            return v.Int(n.var);
        case Op::Neg:
            return Wrap(0 - ua());
        case Op::Plus:
            return EvalI(*n.a, v);
        case Op::Not:
            return EvalI(*n.a, v) == 0;
        case Op::BitNot:
            return Wrap(~ua());
        case Op::Add: {
            const uint64_t a = ua();
            return Wrap(a + static_cast<uint64_t>(EvalI(*n.b, v)));
        }
        case Op::Sub: {
            const uint64_t a = ua();
            return Wrap(a - static_cast<uint64_t>(EvalI(*n.b, v)));
        }
        case Op::Mul: {
            const uint64_t a = ua();
            return Wrap(a * static_cast<uint64_t>(EvalI(*n.b, v)));
        }
        case Op::Div:
        case Op::Mod: {
            const int64_t a = EvalI(*n.a, v), b = EvalI(*n.b, v);
            if (b == 0) throw RUNTIME_EXCEPTION("Division by zero in formula");
            // The smallest int64 divided by -1 overflows, which is undefined and traps on some
            // processors, so both operators are answered without dividing. The quotient then wraps
            // to the smallest int64 again.
            if (b == -1) return n.op == Op::Div ? Wrap(0 - static_cast<uint64_t>(a)) : 0;
            return n.op == Op::Div ? a / b : a % b;
        }
        case Op::Pow: {
            const int64_t base = EvalI(*n.a, v), e = EvalI(*n.b, v);
            // A negative exponent goes through floating point and is truncated: 2**-1 is 0.5,
            // which becomes 0.
            if (e < 0) return ToInt(std::pow(static_cast<double>(base), static_cast<double>(e)));
            uint64_t r = 1, b = static_cast<uint64_t>(base);
            // Square and multiply, one round per exponent bit: for 3**5, k runs 5, 2, 1 while r
            // goes 3, 3, 243 and b goes 9, 81, 6561. Once r has wrapped to 0 it stays 0, so the
            // loop can stop.
            for (int64_t k = e; k > 0 && r != 0; k >>= 1) {
                if (k & 1) r *= b;
                b *= b;
            }
            return Wrap(r);
        }
        case Op::Shl: {
            const uint64_t a = ua();
            // Masking keeps the count within 0 to 63, since larger or negative counts are
            // undefined; 1<<64 is therefore 1.
            return Wrap(a << (EvalI(*n.b, v) & 63));
        }
        case Op::Shr: {
            const int64_t a = EvalI(*n.a, v);
            return a >> (EvalI(*n.b, v) & 63);
        }
        case Op::Lt:
            return EvalI(*n.a, v) < EvalI(*n.b, v);
        case Op::Gt:
            return EvalI(*n.a, v) > EvalI(*n.b, v);
        case Op::Le:
            return EvalI(*n.a, v) <= EvalI(*n.b, v);
        case Op::Ge:
            return EvalI(*n.a, v) >= EvalI(*n.b, v);
        case Op::Eq:
            return EvalI(*n.a, v) == EvalI(*n.b, v);
        case Op::Ne:
            return EvalI(*n.a, v) != EvalI(*n.b, v);
        case Op::BitAnd: {
            const uint64_t a = ua();
            return Wrap(a & static_cast<uint64_t>(EvalI(*n.b, v)));
        }
        case Op::BitOr: {
            const uint64_t a = ua();
            return Wrap(a | static_cast<uint64_t>(EvalI(*n.b, v)));
        }
        case Op::BitXor: {
            const uint64_t a = ua();
            return Wrap(a ^ static_cast<uint64_t>(EvalI(*n.b, v)));
        }
        case Op::And:
            return EvalI(*n.a, v) != 0 && EvalI(*n.b, v) != 0;
        case Op::Or:
            return EvalI(*n.a, v) != 0 || EvalI(*n.b, v) != 0;
        case Op::Cond:
            return EvalI(*n.a, v) != 0 ? EvalI(*n.b, v) : EvalI(*n.c, v);
        case Op::Func:
            // ABS, NEG and SGN are computed in integers to keep all 64 bits; going through double
            // would lose digits beyond 2^53.
            if (n.fn == Fn::Abs) {
                const int64_t a = EvalI(*n.a, v);
                return a < 0 ? Wrap(0 - static_cast<uint64_t>(a)) : a;
            }
            if (n.fn == Fn::Neg) return Wrap(0 - ua());
            if (n.fn == Fn::Sgn) {
                const int64_t a = EvalI(*n.a, v);
                return (a > 0) - (a < 0);
            }
            // The other functions take their argument in floating point and only the result is
            // truncated: ROUND(7/2) is 4, though 7/2 alone is 3.
            return ToInt(EvalF(n, v));
    }
    return 0;
}

}  // namespace

// Defined here because the header only declares Node, and unique_ptr needs the complete type to
// destroy it.
Formula::Formula() = default;
Formula::~Formula() = default;
Formula::Formula(Formula&&) noexcept = default;
Formula& Formula::operator=(Formula&&) noexcept = default;

Formula Formula::Parse(const std::string& text, const Resolver& resolve) {
    Formula f;
    Parser p(text, resolve);
    f.root_ = p.ParseAll();
    return f;
}

int64_t Formula::EvaluateInt(Variables& vars) const {
    if (!root_) throw RUNTIME_EXCEPTION("Empty formula");
    return EvalI(*root_, vars);
}

double Formula::EvaluateFloat(Variables& vars) const {
    if (!root_) throw RUNTIME_EXCEPTION("Empty formula");
    return EvalF(*root_, vars);
}

}  // namespace GenApi::Engine
