#pragma once

#include <atomic>
#include <cstddef>

namespace httpserver::details {

// The request-body bytes all connections together may hold at once, so many clients each sending a body just under
// the per-request limit cannot take the board's memory.
class body_budget {
public:
    explicit body_budget(size_t limit) : limit(limit) {}

    // False, taking nothing, when the bytes would go over the limit.
    bool take(size_t bytes);
    void give_back(size_t bytes);

private:
    const size_t limit;
    std::atomic<size_t> held{0};
};

// The bytes one request holds of a budget, given back when the request ends.
class body_share {
public:
    explicit body_share(body_budget& budget) : budget(budget) {}
    ~body_share() { clear(); }
    body_share(const body_share&) = delete;
    body_share& operator=(const body_share&) = delete;

    bool grow(size_t more);
    void clear();
    size_t size() const { return bytes; }

private:
    body_budget& budget;
    size_t bytes = 0;
};

} // namespace httpserver::details
