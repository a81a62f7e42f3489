/*
 * Compiles an arithmetic expression from text into a tree of nodes, which can then be evaluated
 * repeatedly. te_compile runs a Parser over the text; its grammar methods return the index of
 * their subtree's top node in te_expr::nodes, so children are stored before their parents. Names
 * are looked up in the caller's bindings first, then in BUILTINS. Operators, built-ins and bound
 * functions all become CALL nodes, which evaluate works out recursively, arguments first. A syntax
 * error travels as a ParseError, which te_compile turns into null and a position.
 */
#include "tinyexpr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

namespace {

// Parsing and evaluation recurse: the parser's nesting and the tree's depth are capped so that no input (deep
// brackets, long operator chains) can exhaust the stack.
constexpr int MAX_DEPTH = 1000;

using AnyFn = void (*)();
using Fn0 = double (*)();
using Fn1 = double (*)(double);
using Fn2 = double (*)(double, double);
using Fn3 = double (*)(double, double, double);

struct Builtin {
    const char* name;
    // Type-erased; arity decides which of Fn0 to Fn3 evaluate casts it back to, so the two must
    // agree.
    AnyFn address;
    int arity; // -1: a constant, read from `value`
    double value;
};

// The operators are plain functions so that the parser can store them in CALL nodes like any
// built-in, and evaluate needs no case per operator.
double add(double a, double b) {
    return a + b;
}
double sub(double a, double b) {
    return a - b;
}
double mul(double a, double b) {
    return a * b;
}
double divide(double a, double b) {
    return a / b;
}
double negate(double a) {
    return -a;
}

// The fraction is dropped: fac(3.7) is 2 * 3 = 6. NaN and large values must be turned away before
// the cast, which is undefined for a double outside the range of unsigned; 171! would also
// overflow a double.
double factorial(double a) {
    if (a < 0.0 || std::isnan(a))
        return std::numeric_limits<double>::quiet_NaN();
    if (a > 170.0)
        return INFINITY;
    double r = 1.0;
    for (unsigned i = 2; i <= static_cast<unsigned>(a); i++)
        r *= i;
    return r;
}

// Multiplies up one factor at a time instead of dividing factorials, which would overflow early.
// For ncr(5, 2) the steps are 4 / 1 = 4, then 4 * 5 / 2 = 10.
double ncr(double n, double r) {
    if (n < 0.0 || r < 0.0 || n < r || std::isnan(n) || std::isnan(r))
        return std::numeric_limits<double>::quiet_NaN();
    if (n > 4294967295.0 || r > 4294967295.0)
        return INFINITY;
    unsigned long un = static_cast<unsigned long>(n), ur = static_cast<unsigned long>(r);
    // Choosing r or n - r items gives the same count, so the shorter loop is taken: ncr(50, 48)
    // needs two rounds.
    ur = std::min(ur, un - ur);
    double result = 1.0;
    for (unsigned long i = 1; i <= ur; i++) {
        result *= static_cast<double>(un - ur + i) / static_cast<double>(i);
        if (std::isinf(result))
            break;
    }
    // The quotients are not always exact in a double; rounding brings the product back to a whole
    // number.
    return std::round(result);
}

double npr(double n, double r) {
    return ncr(n, r) * factorial(r);
}

// Colour helpers for colour expressions: packed 0xRRGGBB values as doubles. Components are truncated toward zero
// and not clamped, so one out of range spills into its neighbour; the sums stay in doubles, so that any input
// (infinite, NaN, huge) gives a defined result.
double pack(double r, double g, double b) {
    // For example, (255, 128, 0) gives 16711680 + 32768 + 0 = 16744448.
    return std::trunc(r) * 65536 + std::trunc(g) * 256 + std::trunc(b);
}

double te_rgb(double r, double g, double b) {
    return pack(r, g, b);
}

// Takes fractions, with one full turn of hue being 1. Floor of 6 * h picks the sixth of the colour
// wheel and f is the position within it; Q falls and T rises as f grows. For hsv(0.5, 1, 1), i is
// 3, f is 0, P is 0 and Q and V are 255, so the result is 65535, or 0x00FFFF.
double te_hsv(double h, double s, double v) {
    double V = std::trunc(v * 255);
    // Without saturation the hue has no effect. The factor is 65536 + 256 + 1, which copies V into
    // all three components; V is already truncated, so no fraction is left.
    if (s == 0.0)
        return V * 65793;
    double i = std::floor(6 * h);
    double f = 6 * h - i;
    double P = (1 - s) * v * 255;
    double Q = (1 - s * f) * v * 255;
    double T = (1 - (1 - f) * s) * v * 255;
    if (i == 0)
        return pack(V, T, P);
    if (i == 1)
        return pack(Q, V, P);
    if (i == 2)
        return pack(P, V, T);
    if (i == 3)
        return pack(P, Q, V);
    if (i == 4)
        return pack(T, P, V);
    return pack(V, P, Q);
}

// A condition within 0.0001 of zero counts as false; negative values beyond that and NaN select a.
// Both branches have been evaluated by the time this runs, as with the arguments of any other
// function.
double te_if(double c, double a, double b) {
    return std::fabs(c) < 0.0001 ? b : a;
}

// The standard maths functions are overloaded, so this and the following wrappers give each one a
// single double signature whose address can go into the table.
double fabs1(double a) {
    return std::fabs(a);
}
double acos1(double a) {
    return std::acos(a);
}
double asin1(double a) {
    return std::asin(a);
}
double atan1(double a) {
    return std::atan(a);
}
double atan22(double a, double b) {
    return std::atan2(a, b);
}
double ceil1(double a) {
    return std::ceil(a);
}
double cos1(double a) {
    return std::cos(a);
}
double cosh1(double a) {
    return std::cosh(a);
}
double exp1(double a) {
    return std::exp(a);
}
double floor1(double a) {
    return std::floor(a);
}
double ln1(double a) {
    return std::log(a);
}
double log101(double a) {
    return std::log10(a);
}
double pow2(double a, double b) {
    return std::pow(a, b);
}
// Also serves the "%" operator. The result takes the sign of the dividend: -7 % 3 is -1.
double fmod2(double a, double b) {
    return std::fmod(a, b);
}
double sin1(double a) {
    return std::sin(a);
}
double sinh1(double a) {
    return std::sinh(a);
}
double sqrt1(double a) {
    return std::sqrt(a);
}
double tan1(double a) {
    return std::tan(a);
}
double tanh1(double a) {
    return std::tanh(a);
}

// Sorted by name for the binary search. "log" is the base-10 logarithm, as in the kit.
const Builtin BUILTINS[] = {
    {"abs", reinterpret_cast<AnyFn>(fabs1), 1, 0},
    {"acos", reinterpret_cast<AnyFn>(acos1), 1, 0},
    {"asin", reinterpret_cast<AnyFn>(asin1), 1, 0},
    {"atan", reinterpret_cast<AnyFn>(atan1), 1, 0},
    {"atan2", reinterpret_cast<AnyFn>(atan22), 2, 0},
    {"ceil", reinterpret_cast<AnyFn>(ceil1), 1, 0},
    {"cos", reinterpret_cast<AnyFn>(cos1), 1, 0},
    {"cosh", reinterpret_cast<AnyFn>(cosh1), 1, 0},
    {"e", nullptr, -1, M_E},
    {"exp", reinterpret_cast<AnyFn>(exp1), 1, 0},
    {"fac", reinterpret_cast<AnyFn>(factorial), 1, 0},
    {"floor", reinterpret_cast<AnyFn>(floor1), 1, 0},
    {"hsv", reinterpret_cast<AnyFn>(te_hsv), 3, 0},
    {"if", reinterpret_cast<AnyFn>(te_if), 3, 0},
    {"ln", reinterpret_cast<AnyFn>(ln1), 1, 0},
    {"log", reinterpret_cast<AnyFn>(log101), 1, 0},
    {"log10", reinterpret_cast<AnyFn>(log101), 1, 0},
    {"ncr", reinterpret_cast<AnyFn>(ncr), 2, 0},
    {"npr", reinterpret_cast<AnyFn>(npr), 2, 0},
    {"pi", nullptr, -1, M_PI},
    {"pow", reinterpret_cast<AnyFn>(pow2), 2, 0},
    {"rgb", reinterpret_cast<AnyFn>(te_rgb), 3, 0},
    {"sin", reinterpret_cast<AnyFn>(sin1), 1, 0},
    {"sinh", reinterpret_cast<AnyFn>(sinh1), 1, 0},
    {"sqrt", reinterpret_cast<AnyFn>(sqrt1), 1, 0},
    {"tan", reinterpret_cast<AnyFn>(tan1), 1, 0},
    {"tanh", reinterpret_cast<AnyFn>(tanh1), 1, 0},
};

// The lower bound is only the first name not less than the one sought, so equality is checked as
// well: "lo" lands on "log" and is refused.
const Builtin* findBuiltin(std::string_view name) {
    auto end = std::end(BUILTINS);
    auto it = std::lower_bound(std::begin(BUILTINS), end, name,
                               [](const Builtin& b, std::string_view n) { return std::string_view(b.name) < n; });
    return it != end && name == it->name ? it : nullptr;
}

struct Node {
    // Must stay the first member: the parser sets it by position with Node{Node::CALL} and leaves
    // the rest at their defaults.
    enum Kind { CONSTANT, VARIABLE, CALL } kind;
    double value = 0;
    // Points at the caller's own double, which has to outlive the compiled expression.
    const double* variable = nullptr;
    AnyFn function = nullptr;
    int arity = 0;
    // Indices into te_expr::nodes, not pointers, because the vector moves its elements when it
    // grows.
    int args[3] = {-1, -1, -1};
    // Height of the subtree, 1 for a leaf.
    int depth = 1;
};

// Carries no data: the position is read from the parser, whose pos stays where parsing stopped.
class ParseError {};

} // namespace

struct te_expr {
    std::vector<Node> nodes;
    // Stays -1 until the whole expression has been parsed, which te_eval answers with NaN.
    int root = -1;
};

namespace {

// Recursive descent over the text, building the tree in the expression's node array.
//   list    = expr
//   expr    = term {("+" | "-") term}
//   term    = factor {("*" | "/" | "%") factor}
//   factor  = power {"^" power}
//   power   = {"+" | "-"} base
//   base    = number | constant | variable | name "(" [expr {"," expr}] ")" | "(" expr ")"
class Parser {
public:
    Parser(const char* text, const te_variable* vars, int count, te_expr& out)
        : text(text), pos(text), vars(vars), count(count), out(out) {}

    void parse() {
        out.root = expr(0);
        skipSpace();
        // Text left after a full expression is an error: "2 3" stops at position 3.
        if (*pos)
            throw ParseError();
    }

    int errorPosition() const { return static_cast<int>(pos - text) + 1; }

private:
    const char* text;
    const char* pos;
    const te_variable* vars;
    int count;
    te_expr& out;

    void skipSpace() {
        while (*pos && std::isspace(static_cast<unsigned char>(*pos)))
            pos++;
    }

    // Blanks are skipped even when the character does not match, so an error position points at
    // the next visible character.
    bool accept(char c) {
        skipSpace();
        if (*pos != c)
            return false;
        pos++;
        return true;
    }

    // Arguments must already be in the array, as their depths are read here. A chain such as 1+1+1
    // grows by one level per operator without deepening the parser's recursion, so enter cannot
    // catch it: 1000 operands pass, 1001 fail.
    int add(Node n) {
        for (int i = 0; i < n.arity; i++)
            n.depth = std::max(n.depth, out.nodes[n.args[i]].depth + 1);
        if (n.depth > MAX_DEPTH)
            throw ParseError();
        out.nodes.push_back(n);
        return static_cast<int>(out.nodes.size()) - 1;
    }

    int call(AnyFn fn, std::initializer_list<int> args) {
        Node n{Node::CALL};
        n.function = fn;
        for (int a : args)
            n.args[n.arity++] = a;
        return add(n);
    }

    // Called in expr and base, which each nested bracket passes through. One bracket costs five
    // levels, so 199 nested pairs are accepted and the 200th is refused.
    void enter(int level) {
        if (level > MAX_DEPTH)
            throw ParseError();
    }

    // Each operator wraps the tree built so far as its left argument, which makes the chain
    // left-associative: 8-3-2 is (8-3)-2 = 3.
    int expr(int level) {
        enter(level);
        int left = term(level + 1);
        for (;;) {
            // The global qualifier is needed because the member add hides the arithmetic function.
            if (accept('+'))
                left = call(reinterpret_cast<AnyFn>(::add), {left, term(level + 1)});
            else if (accept('-'))
                left = call(reinterpret_cast<AnyFn>(sub), {left, term(level + 1)});
            else
                return left;
        }
    }

    int term(int level) {
        int left = factor(level + 1);
        for (;;) {
            if (accept('*'))
                left = call(reinterpret_cast<AnyFn>(mul), {left, factor(level + 1)});
            else if (accept('/'))
                left = call(reinterpret_cast<AnyFn>(divide), {left, factor(level + 1)});
            else if (accept('%'))
                left = call(reinterpret_cast<AnyFn>(fmod2), {left, factor(level + 1)});
            else
                return left;
        }
    }

    // Groups from the left as well: 2^3^2 is (2^3)^2 = 64.
    int factor(int level) {
        int left = power(level + 1);
        while (accept('^'))
            left = call(reinterpret_cast<AnyFn>(pow2), {left, power(level + 1)});
        return left;
    }

    int power(int level) {
        // Signs bind tighter than "^", as in the kit: -2^2 is 4.
        bool negative = false;
        // A loop, so a long run of signs uses no stack; pairs of minuses cancel and at most one
        // negate node is made.
        for (;;) {
            if (accept('-'))
                negative = !negative;
            else if (!accept('+'))
                break;
        }
        int b = base(level + 1);
        return negative ? call(reinterpret_cast<AnyFn>(negate), {b}) : b;
    }

    int number() {
        char* end = nullptr;
        // A lone "." converts nothing and leaves pos on it; no caller accepts that character, so
        // parsing still ends in an error.
        double v = std::strtod(pos, &end);
        pos = end;
        Node n{Node::CONSTANT};
        n.value = v;
        return add(n);
    }

    int base(int level) {
        enter(level);
        skipSpace();
        // The character functions need an unsigned value; a negative char would be undefined.
        unsigned char c = static_cast<unsigned char>(*pos);
        if (std::isdigit(c) || c == '.')
            return number();
        if (accept('(')) {
            int inner = expr(level + 1);
            if (!accept(')'))
                throw ParseError();
            return inner;
        }
        if (std::isalpha(c) || c == '_')
            return named(level);
        throw ParseError();
    }

    std::string_view name() {
        const char* start = pos;
        while (std::isalnum(static_cast<unsigned char>(*pos)) || *pos == '_')
            pos++;
        return std::string_view(start, pos - start);
    }

    int named(int level) {
        const char* start = pos;
        std::string_view id = name();
        // The first matching binding wins and hides a built-in of the same name.
        for (int i = 0; i < count; i++) {
            if (vars[i].name && id == vars[i].name)
                return bound(vars[i], level);
        }
        const Builtin* b = findBuiltin(id);
        if (!b) {
            // Moves back so that the error names the start of the unknown word: 3 for "1+foo".
            pos = start;
            throw ParseError();
        }
        if (b->arity < 0) {
            Node n{Node::CONSTANT};
            n.value = b->value;
            return add(n);
        }
        return arguments(b->address, b->arity, level);
    }

    int bound(const te_variable& v, int level) {
        // The purity flag has no effect here. A type of 41 becomes 9, TE_FUNCTION1, and so an
        // arity of 1.
        int kind = v.type & ~TE_FLAG_PURE;
        if (kind == TE_VARIABLE) {
            Node n{Node::VARIABLE};
            n.variable = static_cast<const double*>(v.address);
            return add(n);
        }
        if (kind < TE_FUNCTION0 || kind > TE_FUNCTION3 || !v.address)
            throw ParseError();
        // The kit passes functions through its `const void*` slot.
        return arguments(reinterpret_cast<AnyFn>(const_cast<void*>(v.address)), kind - TE_FUNCTION0, level);
    }

    // "(" with exactly `arity` comma-separated arguments ")"; a function without arguments may drop the brackets.
    int arguments(AnyFn fn, int arity, int level) {
        Node n{Node::CALL};
        n.function = fn;
        if (!accept('(')) {
            if (arity != 0)
                throw ParseError();
            return add(n);
        }
        for (int i = 0; i < arity; i++) {
            if (i > 0 && !accept(','))
                throw ParseError();
            // The node's arity counts the arguments read so far. With pow(2) the missing comma is
            // reported at the closing bracket, position 6.
            n.args[n.arity++] = expr(level + 1);
        }
        if (!accept(')'))
            throw ParseError();
        return add(n);
    }
};

// Recursion is bounded by the depth limit checked in Parser::add.
double evaluate(const te_expr& e, int index) {
    const Node& n = e.nodes[index];
    switch (n.kind) {
    case Node::CONSTANT:
        return n.value;
    case Node::VARIABLE:
        return *n.variable;
    case Node::CALL:
        break;
    }
    double a[3] = {};
    for (int i = 0; i < n.arity; i++)
        a[i] = evaluate(e, n.args[i]);
    switch (n.arity) {
    case 0:
        // A function may only be called through its real type, hence the cast back for each arity.
        return reinterpret_cast<Fn0>(n.function)();
    case 1:
        return reinterpret_cast<Fn1>(n.function)(a[0]);
    case 2:
        return reinterpret_cast<Fn2>(n.function)(a[0], a[1]);
    default:
        return reinterpret_cast<Fn3>(n.function)(a[0], a[1], a[2]);
    }
}

} // namespace

extern "C" {

// The caller owns the result and releases it with te_free. The text and the binding array are
// needed only during this call, but the bound addresses are used at each evaluation.
te_expr* te_compile(const char* expression, const te_variable* variables, int var_count, int* error) {
    if (error)
        *error = 0;
    if (!expression) {
        if (error)
            *error = 1;
        return nullptr;
    }
    auto* e = new (std::nothrow) te_expr;
    if (!e)
        return nullptr;
    Parser parser(expression, variables, std::max(var_count, 0), *e);
    // Both exceptions are handled here, since they must not reach a C caller; the partly built
    // tree is deleted.
    try {
        parser.parse();
    } catch (const ParseError&) {
        if (error)
            *error = parser.errorPosition();
        delete e;
        return nullptr;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = parser.errorPosition();
        delete e;
        return nullptr;
    }
    return e;
}

double te_eval(const te_expr* n) {
    if (!n || n->root < 0)
        return std::numeric_limits<double>::quiet_NaN();
    return evaluate(*n, n->root);
}

void te_free(te_expr* n) {
    delete n;
}

double te_interp(const char* expression, int* error) {
    // A failed compile gives null, which te_eval turns into NaN and te_free ignores.
    te_expr* e = te_compile(expression, nullptr, 0, error);
    double r = te_eval(e);
    te_free(e);
    return r;
}
}
