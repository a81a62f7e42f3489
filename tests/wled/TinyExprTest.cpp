/*
 * Checks the expression library through its public calls: one-shot evaluation with te_interp, and
 * te_compile, te_eval and te_free for expressions evaluated repeatedly with bound variables.
 * Ordinary arithmetic is compared with python3, while colour functions, error positions and
 * nesting limits have fixed expectations. A failed parse shows up as NaN or a null expression
 * together with a positive error position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tinyexpr.h"

namespace {

double interp(const std::string& text, int* error = nullptr) {
    // Starts at −1 so that a call which forgets to write the error does not pass for success.
    int e = -1;
    double v = te_interp(text.c_str(), &e);
    if (error)
        *error = e;
    else
        EXPECT_EQ(e, 0) << text;
    return v;
}

TEST(TinyExpr, ColourFunctions) {
    EXPECT_EQ(interp("rgb(255,128,0)"), 16744448);
    EXPECT_EQ(interp("hsv(0,0,1)"), 16777215);
    // A condition very close to zero counts as false, while a negative one counts as true.
    EXPECT_EQ(interp("if(0.00005,1,2)"), 2);
    EXPECT_EQ(interp("if(-0.5,1,2)"), 1);
    EXPECT_EQ(interp("rgb(1.9, -0.9, 256)"), 65536 + 256); // truncated toward zero, spilling upward
    EXPECT_EQ(interp("rgb(0, 0, -1)"), -1);
    EXPECT_EQ(interp("hsv(0,1,1)"), 0xFF0000);
    EXPECT_EQ(interp("hsv(1/3,1,1)"), 0x00FF00);
    // Half saturation gives 127.5 for red, truncated to 127, while green and blue stay full.
    EXPECT_EQ(interp("hsv(0.5,0.5,1)"), (127 << 16) + 255 * 256 + 255);
    EXPECT_EQ(interp("hsv(1,1,1)"), 0xFF00FF); // i = 6 takes the last row, (V, P, Q)
}

// Ordinary expressions, each beside its python form; python3 with math judges the value.
TEST(TinyExpr, AgreesWithPython) {
    // The grammars differ on powers: 2^3^2 groups from the left and is 64, where python's 2**3**2
    // is 512, and -2^2 is 4 because the sign binds first. Here log is base ten.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1+2*3", "1+2*3"},
        {"(1+2)*3", "(1+2)*3"},
        {"2^10", "2**10"},
        {"2^3^2", "(2**3)**2"},
        {"-2^2", "(-2)**2"},
        {"10 % 4 + 7.5 % 2", "math.fmod(10,4)+math.fmod(7.5,2)"},
        {"-7 % 3", "math.fmod(-7,3)"},
        {"1/3", "1/3"},
        {"--3 - -+4", "3+4"},
        {"sqrt(2)*sin(pi/4)+cos(0)", "math.sqrt(2)*math.sin(math.pi/4)+math.cos(0)"},
        {"ln(e^2) + log10(1000) + log(100)", "math.log(math.e**2)+math.log10(1000)+math.log10(100)"},
        {"exp(1.5) - abs(-3.25) + floor(-2.5) + ceil(2.1)", "math.exp(1.5)-3.25+math.floor(-2.5)+math.ceil(2.1)"},
        {"atan2(1, -1) + atan(1) + asin(0.5) + acos(0.5)",
         "math.atan2(1,-1)+math.atan(1)+math.asin(0.5)+math.acos(0.5)"},
        {"tan(0.3)+sinh(0.4)+cosh(0.5)+tanh(0.6)", "math.tan(0.3)+math.sinh(0.4)+math.cosh(0.5)+math.tanh(0.6)"},
        {"pow(1.5, 2.5) + 1e3 + .5", "math.pow(1.5,2.5)+1e3+.5"},
        {"fac(6) + ncr(10, 3) + npr(5, 2)", "math.factorial(6)+math.comb(10,3)+math.perm(5,2)"},
        {"  3 *( 4 - 6 )/ 8 ", "3*(4-6)/8"},
    };
    std::string program = "import math\n";
    for (const auto& c : cases)
        program += "print(repr(float(" + c.second + ")))\n";
    // The program is passed in single quotes, so a python form must not contain one.
    std::string command = "python3 -c '" + program + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128];
    for (const auto& c : cases) {
        // Results are matched to cases by order, one line each; if python stops early, the missing
        // line ends the test here.
        ASSERT_NE(fgets(line, sizeof line, p), nullptr) << c.first;
        EXPECT_DOUBLE_EQ(interp(c.first), std::stod(line)) << c.first;
    }
    EXPECT_EQ(pclose(p), 0);
}

TEST(TinyExpr, SyntaxErrorsGivePosition) {
    // Positions count from 1 and point at the first character that cannot be accepted, or one past
    // the end when more was expected: the third comma of rgb(1,2,3,4) is character 10.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 1},          {"1+", 3},   {"(1", 3},       {"1)", 2},
        {"nosuch(1)", 1}, {"sin", 4},  {"rgb(1,2)", 8}, {"rgb(1,2,3,4)", 10},
        {"2 3", 3},       {"1+*2", 3},
    };
    for (const auto& [text, at] : cases) {
        int error = 0;
        EXPECT_TRUE(std::isnan(interp(text, &error))) << text;
        EXPECT_EQ(error, at) << text;
    }
    int error = 0;
    EXPECT_EQ(te_compile(nullptr, nullptr, 0, &error), nullptr);
    EXPECT_GT(error, 0);
}

double twice(double a) {
    return 2 * a;
}
double sum3(double a, double b, double c) {
    return a + b + c;
}

TEST(TinyExpr, BoundVariablesAndFunctions) {
    double x = 2, pi = 10;
    // Variables are bound by address, so x and pi must outlive the compiled expression. The
    // function type must match the real number of arguments, since the call goes through an
    // untyped pointer.
    const te_variable vars[] = {
        {"x", &x, TE_VARIABLE, nullptr},
        {"pi", &pi, TE_VARIABLE, nullptr}, // bindings come before the built-ins
        {"twice", reinterpret_cast<const void*>(twice), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
        {"sum3", reinterpret_cast<const void*>(sum3), TE_FUNCTION3, nullptr},
    };
    int error = -1;
    te_expr* e = te_compile("twice(x) + sum3(x, 1, pi) + rgb(0, 0, x)", vars, 4, &error);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(te_eval(e), 4 + 13 + 2);
    // No recompiling is needed: the expression reads x again, giving 10 + 16 + 5 where it gave 4 +
    // 13 + 2.
    x = 5;
    EXPECT_EQ(te_eval(e), 10 + 16 + 5);
    te_free(e);
    te_free(nullptr);
    EXPECT_TRUE(std::isnan(te_eval(nullptr)));
}

TEST(TinyExpr, DepthIsBounded) {
    // Parsing brackets recurses, so without a limit this input would exhaust the stack; it has to
    // fail as an ordinary error.
    std::string deep(100000, '(');
    int error = 0;
    EXPECT_TRUE(std::isnan(interp(deep + "1" + std::string(100000, ')'), &error)));
    EXPECT_GT(error, 0);

    std::string chain = "1";
    for (int i = 0; i < 100000; i++)
        chain += "+1";
    // No brackets here, but each + wraps the sum so far, so the tree grows as deep as the chain is
    // long.
    EXPECT_TRUE(std::isnan(interp(chain, &error)));
    EXPECT_GT(error, 0);

    EXPECT_EQ(interp(std::string(100000, '-') + "5"), 5); // signs fold without nesting
    // The limit must still leave room for 150 nested brackets.
    EXPECT_EQ(interp(std::string(150, '(') + "7" + std::string(150, ')')), 7);
}

} // namespace
