/*
 * Converts between colour orders and their letters, and finds a colour's byte position by
 * searching the order's name; the table's sequence must therefore match the enum's values.
 */
#include "ColorOrder.h"

#include <array>

namespace {

// Indexed by QLXColorOrder.
constexpr std::array<const char*, 7> NAMES = {"RGB", "RBG", "GRB", "GBR", "BRG", "BGR", "W"};

const char* nameOf(QLXColorOrder order) {
    return order >= 0 && order < (int)NAMES.size() ? NAMES[order] : NAMES[kColorOrderRGB];
}

// For "GRB", 'R' is found at index 1, 'G' at 0 and 'B' at 2; "W" holds none of them, which gives
// 0.
int offsetOf(QLXColorOrder order, char colour) {
    const char* name = nameOf(order);
    for (int i = 0; name[i]; i++) {
        if (name[i] == colour)
            return i;
    }
    return 0;
}

} // namespace

QLXColorOrder ColorOrderFromString(const std::string& text) {
    for (size_t i = 0; i < NAMES.size(); i++) {
        if (text == NAMES[i])
            return static_cast<QLXColorOrder>(i);
    }
    return kColorOrderRGB;
}

std::string ColorOrderToString(QLXColorOrder order) {
    return nameOf(order);
}

int redOffset(QLXColorOrder order) {
    return offsetOf(order, 'R');
}

int greenOffset(QLXColorOrder order) {
    return offsetOf(order, 'G');
}

int blueOffset(QLXColorOrder order) {
    return offsetOf(order, 'B');
}
