// Any text as an expression, compiled with two bound variables and a bound function, then evaluated twice with the
// variables changed in between, and once more through te_interp.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tinyexpr.h"

namespace {

double clampTo(double v, double lo) {
    return v < lo ? lo : v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    double x = 0.5, y = -3;
    const te_variable vars[] = {
        {"x", &x, TE_VARIABLE, nullptr},
        {"y", &y, TE_VARIABLE, nullptr},
        {"clampTo", reinterpret_cast<const void*>(clampTo), TE_FUNCTION2 | TE_FLAG_PURE, nullptr},
    };
    int error = 0;
    te_expr* e = te_compile(text.c_str(), vars, 3, &error);
    if (e) {
        te_eval(e);
        x = 1e308;
        y = 0;
        te_eval(e);
        te_free(e);
    }
    te_interp(text.c_str(), &error);
    return 0;
}
