#pragma once

// The HTTP server layer: resources registered by path on a libmicrohttpd server.
#include "httpserver/create_webserver.hpp"
#include "httpserver/http_request.hpp"
#include "httpserver/http_resource.hpp"
#include "httpserver/http_response.hpp"
#include "httpserver/http_utils.hpp"
#include "httpserver/string_response.hpp"
#include "httpserver/webserver.hpp"
