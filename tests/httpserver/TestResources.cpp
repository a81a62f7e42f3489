/*
 * Gives the server tests answers they can check: a request turned back into JSON, and requests
 * held behind a gate. GateResource keeps a count and a flag under one mutex, and one condition
 * variable serves both directions: an arriving GET wakes WaitForInside, and Release wakes the held
 * GETs.
 */
#include "TestResources.h"

#include <chrono>

#include <json/json.h>

std::shared_ptr<httpserver::http_response> EchoResource::render(const httpserver::http_request& req) {
    Json::Value seen;
    seen["name"] = name;
    seen["method"] = req.get_method();
    seen["path"] = req.get_path();
    seen["pieces"] = Json::arrayValue;
    for (const std::string& piece : req.get_path_pieces()) {
        seen["pieces"].append(piece);
    }
    seen["piece1"] = req.get_path_piece(1);
    seen["querystring"] = req.get_querystring();
    seen["args"] = Json::objectValue;
    for (const auto& [key, value] : req.get_args()) {
        seen["args"][key] = value;
    }
    seen["header"] = req.get_header("x-qlx-test");
    seen["content"] = req.get_content();
    return std::make_shared<httpserver::string_response>(Json::writeString(Json::StreamWriterBuilder(), seen), 200,
                                                         "application/json");
}

std::shared_ptr<httpserver::http_response> GateResource::render_GET(const httpserver::http_request&) {
    std::unique_lock guard(lock);
    // The count is never lowered and released is never reset, so once Release has run, later
    // requests pass straight through and still raise the count.
    inside++;
    changed.notify_all();
    bool opened = changed.wait_for(guard, std::chrono::seconds(30), [this] { return released; });
    return std::make_shared<httpserver::string_response>(opened ? "released" : "timed out");
}

bool GateResource::WaitForInside(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return inside >= count; });
}

void GateResource::Release() {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
}
