/*
 * Both accessors cast the pointer of one file-local loader, so a null passes through unchanged.
 */
#include "mediaoutput/MediaModule.h"

#include "QLXModule.h"

namespace {

QLXModule library("libqlx-media.so", "qlxMediaModule");

} // namespace

MediaModule* MediaModule::Get() {
    return static_cast<MediaModule*>(library.Get());
}

MediaModule* MediaModule::Loaded() {
    return static_cast<MediaModule*>(library.Loaded());
}
