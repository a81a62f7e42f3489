#pragma once

#include <memory>

#include "httpserver/http_request.hpp"
#include "httpserver/http_response.hpp"

namespace httpserver {

// What a path serves. Each method's render_X falls back to render(), whose default answers 405 with an empty body,
// so a resource answers only the methods it overrides. Renders run on the server's worker threads, several at once.
class http_resource {
public:
    virtual ~http_resource() = default;

    virtual std::shared_ptr<http_response> render(const http_request& req);
    virtual std::shared_ptr<http_response> render_GET(const http_request& req) { return render(req); }
    virtual std::shared_ptr<http_response> render_POST(const http_request& req) { return render(req); }
    virtual std::shared_ptr<http_response> render_PUT(const http_request& req) { return render(req); }
    virtual std::shared_ptr<http_response> render_HEAD(const http_request& req) { return render(req); }
    virtual std::shared_ptr<http_response> render_DELETE(const http_request& req) { return render(req); }
    virtual std::shared_ptr<http_response> render_TRACE(const http_request& req) { return render(req); }
    virtual std::shared_ptr<http_response> render_OPTIONS(const http_request& req) { return render(req); }
    virtual std::shared_ptr<http_response> render_PATCH(const http_request& req) { return render(req); }
    virtual std::shared_ptr<http_response> render_CONNECT(const http_request& req) { return render(req); }

    // Whether the request runs a command or changes state. Such a request is refused (403) when it comes from a web
    // page of another host (its Origin or Referer names a host other than the one it was sent to), so a page a user
    // opens cannot drive the server. By default every method but GET, HEAD and OPTIONS changes state; a resource
    // whose GET requests do too says so here.
    virtual bool changes_state(const http_request& req) const;

protected:
    http_resource() = default;
};

} // namespace httpserver
