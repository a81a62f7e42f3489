// A small arithmetic expression evaluator with the interface of the TinyExpr kit: numbers, + - * / % ^,
// parentheses, unary signs, variables and functions bound by the caller, and a name-sorted table of built-in
// functions and constants that also holds the colour helpers rgb, hsv and if.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct te_expr te_expr;

// Kinds of binding in te_variable::type. A function's address is a pointer to a function taking `n` doubles.
enum {
    TE_VARIABLE = 0,
    TE_FUNCTION0 = 8,
    TE_FUNCTION1,
    TE_FUNCTION2,
    TE_FUNCTION3,
    TE_FLAG_PURE = 32,
};

typedef struct te_variable {
    const char* name;
    const void* address;
    int type;
    void* context;
} te_variable;

// Parses and evaluates at once. On a syntax error returns NaN and sets *error to the 1-based position of the
// fault; else *error is 0. `error` may be null.
double te_interp(const char* expression, int* error);

// Parses with the given bindings (looked up before the built-ins). Null and *error > 0 on a syntax error.
te_expr* te_compile(const char* expression, const te_variable* variables, int var_count, int* error);

// Evaluates a compiled expression, reading bound variables as they are now.
double te_eval(const te_expr* n);

void te_free(te_expr* n);

#ifdef __cplusplus
}
#endif
