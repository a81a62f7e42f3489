#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <httpserver.hpp>

// Answers every method with what it saw of the request, as JSON.
class EchoResource : public httpserver::http_resource {
public:
    explicit EchoResource(std::string name) : name(std::move(name)) {}
    std::shared_ptr<httpserver::http_response> render(const httpserver::http_request& req) override;

private:
    std::string name;
};

// Answers POST and PUT with the body exactly as received.
class BodyResource : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& req) override {
        return std::make_shared<httpserver::string_response>(req.get_content(), 200, "application/octet-stream");
    }
    std::shared_ptr<httpserver::http_response> render_PUT(const httpserver::http_request& req) override {
        return render_POST(req);
    }
};

// Renders GET only; fails in three ways on the other methods.
class FaultyResource : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override {
        return std::make_shared<httpserver::string_response>("{\"made\": true}", 201, "application/json");
    }
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request&) override {
        throw std::runtime_error("broken");
    }
    std::shared_ptr<httpserver::http_response> render_PUT(const httpserver::http_request&) override { throw 42; }
    std::shared_ptr<httpserver::http_response> render_PATCH(const httpserver::http_request&) override {
        return nullptr;
    }
};

// Counts the requests that reach it.
class CountingResource : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render(const httpserver::http_request&) override {
        calls++;
        return std::make_shared<httpserver::string_response>("counted");
    }
    std::atomic<int> calls{0};
};

// Holds every GET inside the resource until Release, so a test can see how many are served at once.
class GateResource : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override;
    // False when fewer than count requests were inside within a few seconds.
    bool WaitForInside(int count);
    void Release();

private:
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    bool released = false;
};
