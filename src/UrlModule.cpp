/*
 * Casts the library's void pointer back to UrlModule, the type it was exported as.
 */
#include "UrlModule.h"

#include "QLXModule.h"

namespace {

QLXModule library("libqlx-url.so", "qlxUrlModule");

} // namespace

UrlModule* UrlModule::Get() {
    return static_cast<UrlModule*>(library.Get());
}
