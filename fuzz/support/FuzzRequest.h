#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "httpserver.hpp"

// An API request from fuzz bytes, laid out like the request the server would hand over:
//   METHOD /path?name=value&name          (path and arguments %-decoded, as the server decodes them)
//   Header: value                         (any number, up to an empty line)
//
//   body                                  (the rest, byte for byte)
httpserver::http_request FuzzRequest(const uint8_t* data, size_t size);

// Routes the request through the server's router, with the daemon's API resources registered under their paths
// as the API server registers them; every reply is read through, as the server would send it.
void RouteApiRequest(const httpserver::http_request& request);
