#include "body_budget.hpp"

namespace httpserver::details {

bool body_budget::take(size_t bytes) {
    size_t now = held.load();
    do {
        if (bytes > limit || now > limit - bytes) {
            return false;
        }
    } while (!held.compare_exchange_weak(now, now + bytes));
    return true;
}

void body_budget::give_back(size_t bytes) {
    held -= bytes;
}

bool body_share::grow(size_t more) {
    if (more == 0) {
        return true;
    }
    if (!budget.take(more)) {
        return false;
    }
    bytes += more;
    return true;
}

void body_share::clear() {
    // Most requests have no body: the budget shared by every worker is left untouched.
    if (bytes > 0) {
        budget.give_back(bytes);
        bytes = 0;
    }
}

} // namespace httpserver::details
