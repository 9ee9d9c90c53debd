// Formula evaluator: operators, precedence, functions and variables in both arithmetic modes.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "CommaLocale.h"
#include "GenICam.h"
#include "engine/Formula.h"

using GenApi::Engine::Formula;

namespace {

// A quarter of the default thread stack: the deepest accepted formula must fit, also in the
// sanitizer builds, whose unoptimised frames are the largest.
constexpr size_t kSmallStack = 2 * 1024 * 1024;

// Answers variable reads by the index that Parse's resolver handed out, so values has to be filled
// in kVars order before an evaluation. at() throws for an index outside the list; -1 is caught
// too, since the cast turns it into a huge size_t.
struct Vars : Formula::Variables {
    std::vector<double> values;
    int64_t Int(int i) override { return static_cast<int64_t>(values.at(static_cast<size_t>(i))); }
    double Float(int i) override { return values.at(static_cast<size_t>(i)); }
};

// The map iterates in key order, not in the order written here: A gets index 0, B 1, H 2, PF 3, W
// 4 and X.Max 5.
const std::map<std::string, double> kVars = {{"A", 6},   {"B", -3},          {"W", 640},
                                             {"H", 480}, {"PF", 0x01100007}, {"X.Max", 99}};

Formula Parse(const std::string& text, Vars& v) {
    // The same Vars may go through several parses; without the clear, each call would append
    // another six values.
    v.values.clear();
    std::vector<std::string> names;
    for (const auto& [k, val] : kVars) {
        names.push_back(k);
        v.values.push_back(val);
    }
    // The resolver holds its own copy of names, so it does not depend on this function's locals.
    // It returns -1 for an unknown name, which the parse has to refuse, as the "FOO + 1" case
    // checks.
    return Formula::Parse(text, [names](const std::string& id) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == id) return static_cast<int>(i);
        return -1;
    });
}

struct IntCase {
    const char* text;
    int64_t expected;
};

TEST(FormulaTest, IntegerArithmetic) {
    // In the PF row, PF >> 16 is 0x110, the mask leaves 16, and 640 * 480 * 16 / 8 is 614400. A
    // shift by 70 uses 70 & 63 = 6, hence 64. ABS(B) + SGN(B) + NEG(A) is 3 - 1 - 6.
    const IntCase cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"7 / 2", 3},
        {"-7 / 2", -3},
        {"7 % 3", 1},
        {"2 ** 10", 1024},
        {"2 ** 3 ** 2", 512},  // right-associative
        {"-2 ** 2", 4},        // unary minus binds tighter
        {"0x10 + 0xff", 271},
        {"1 << 4 | 1", 17},
        {"0xF0 >> 4 & 0x3", 3},
        {"5 ^ 1", 4},
        {"~0", -1},
        {"!0 + !5", 1},
        {"3 = 3", 1},
        {"3 <> 3", 0},
        {"2 < 3 && 3 <= 3", 1},
        {"2 > 3 || 3 >= 4", 0},
        {"1 ? 10 : 20", 10},
        {"0 ? 10 : 1 ? 30 : 40", 30},
        {"A * B", -18},
        {"W * H * ((PF >> 16) & 0xFF) / 8", 614400},
        {"ABS(B) + SGN(B) + NEG(A)", -4},
        {"TRUNC(7 / 2)", 3},
        {"9223372036854775807 + 1", std::numeric_limits<int64_t>::min()},  // wraps, no UB
        {"1 << 70", 64},                                                   // shift count masked
        {"(0 - 9223372036854775807 - 1) / -1", std::numeric_limits<int64_t>::min()},
        {"X.Max + 1", 100},
    };
    for (const auto& c : cases) {
        Vars v;
        Formula f = Parse(c.text, v);
        EXPECT_EQ(f.EvaluateInt(v), c.expected) << c.text;
    }
}

struct FloatCase {
    const char* text;
    double expected;
};

TEST(FormulaTest, FloatArithmetic) {
    // "7 / 2" keeps its fraction here, while integer mode gives 3. LG is the base-ten logarithm,
    // so its row is 1 + 1 + 3, and A / 4 + B is 1.5 - 3.
    const FloatCase cases[] = {
        {"7 / 2", 3.5},
        {"1000000 / 30", 1000000.0 / 30},
        {"2 ** 0.5", std::sqrt(2.0)},
        {"SQRT(16) + ABS(-1.5)", 5.5},
        {"SIN(PI / 2) + COS(0)", 2.0},
        {"TAN(0) + ASIN(0) + ACOS(1) + ATAN(0)", 0.0},
        {"EXP(0) + LN(E) + LG(1000)", 5.0},
        {"FLOOR(-1.5) + CEIL(1.2)", 0.0},
        {"ROUND(2.345, 2)", 2.35},
        {"ROUND(2.5)", 3.0},
        {"A / 4 + B", -1.5},
        {"1.5e3 + .5", 1500.5},
        {"A > 5 ? 1.25 : 2.5", 1.25},
        {"5 % 3", 2.0},
    };
    rgtest::CommaLocale comma;  // constants keep their decimal point in any locale
    for (const auto& c : cases) {
        Vars v;
        Formula f = Parse(c.text, v);
        EXPECT_NEAR(f.EvaluateFloat(v), c.expected, 1e-9) << c.text;
    }
}

TEST(FormulaTest, ErrorsAreGenICamExceptions) {
    const char* bad[] = {"",      "1 +",   "(1", "1 2", "FOO + 1", "UNKNOWNFN(1)",
                         "SIN 1", "1 ? 2", "@",  "0x"};
    for (const char* text : bad) {
        Vars v;
        EXPECT_THROW(Parse(text, v), GenICam::InvalidArgumentException) << text;
    }
    // B + 3 is 0. Integer division by zero has no result and must throw, while 6 / 0 in floating
    // point is infinity, so one parsed formula serves both expectations.
    Vars v;
    Formula f = Parse("A / (B + 3)", v);
    EXPECT_THROW(f.EvaluateInt(v), GenICam::RuntimeException);
    EXPECT_TRUE(std::isinf(f.EvaluateFloat(v)));
}

// `(A=0)?0:((A=1)?10:(...))` with one entry per value, the shape descriptions use to map an
// enumeration to a value: two nesting levels per entry.
std::string EnumerationChain(int entries) {
    std::string s = "0";
    // Counting down wraps the chain from the inside, so entry 0 ends up outermost. Two entries
    // give (A=0)?0:((A=1)?10:(0)). With A at 6 the result is 60 once there are at least seven
    // entries.
    for (int k = entries - 1; k >= 0; --k)
        s = "(A=" + std::to_string(k) + ")?" + std::to_string(10 * k) + ":(" + s + ")";
    return s;
}

std::string Parens(int levels) {
    const auto n = static_cast<size_t>(levels);
    return std::string(n, '(') + "A" + std::string(n, ')');
}

// Runs f on a thread with a small stack: an accepted formula must not need more.
void OnSmallStack(const std::function<void()>& f) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
    pthread_t t;
    // Without captures the lambda converts to the plain function pointer that pthread_create
    // takes; f travels through the void pointer instead.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
    // The new thread uses f and the caller's locals by address, so this function must not return
    // before the thread has ended.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(FormulaTest, NestingCountsLevelsNotParserCalls) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
        int64_t expected;  // A is 6
    };
    // The limit is 512 levels. An enumeration entry costs two, so 256 entries just fit and 257
    // need 514. Exponents are right-associative, so each "**1" nests one deeper. An even number of
    // minus signs leaves A at 6.
    const Case cases[] = {
        {"54 enumeration entries", EnumerationChain(54), true, 60},
        {"256 enumeration entries", EnumerationChain(256), true, 60},
        {"257 enumeration entries", EnumerationChain(257), false, 0},
        {"512 parentheses", Parens(512), true, 6},
        {"513 parentheses", Parens(513), false, 0},
        {"512 prefix operators", std::string(512, '-') + "A", true, 6},
        {"513 prefix operators", std::string(513, '-') + "A", false, 0},
        {"512 functions",
         [] {
             std::string s = "A";
             for (int i = 0; i < 512; ++i)
                 s = "ABS(" + s + ")";
             return s;
         }(),
         true, 6},
        {"513 exponents",
         [] {
             std::string s = "1";
             for (int i = 0; i < 513; ++i)
                 s += "**1";
             return s;
         }(),
         false, 0},
    };
    for (const auto& c : cases) {
        OnSmallStack([&] {
            Vars v;
            if (c.accepted) {
                Formula f = Parse(c.text, v);
                EXPECT_EQ(f.EvaluateInt(v), c.expected) << c.name;
                EXPECT_EQ(f.EvaluateFloat(v), static_cast<double>(c.expected)) << c.name;
            } else {
                // The message is checked as well as the type, because a plain syntax error would
                // raise the same exception without reaching the depth limit.
                try {
                    Parse(c.text, v);
                    ADD_FAILURE() << c.name << " was accepted";
                } catch (const GenICam::InvalidArgumentException& e) {
                    EXPECT_NE(std::string(e.what()).find("nesting too deep"), std::string::npos)
                        << c.name << ": " << e.what();
                }
            }
        });
    }
}

TEST(FormulaTest, HostileNestingIsRefusedNotOverflowed) {
    Vars v;
    EXPECT_THROW(Parse(std::string(100000, '(') + "1" + std::string(100000, ')'), v),
                 GenICam::InvalidArgumentException);
    EXPECT_THROW(Parse(std::string(100000, '-') + "1", v), GenICam::InvalidArgumentException);
    // A flat sum has no parentheses, yet 50000 additions in a row have to be refused too.
    std::string chain = "1";
    for (int i = 0; i < 50000; ++i)
        chain += "+1";
    EXPECT_THROW(Parse(chain, v), GenICam::InvalidArgumentException);
}

}  // namespace
