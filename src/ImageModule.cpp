/*
 * Hands out the image library's interface by casting the module loader's untyped pointer to
 * ImageModule.
 */
#include "ImageModule.h"

#include "QLXModule.h"

namespace {

QLXModule library("libqlx-image.so", "qlxImageModule");

} // namespace

ImageModule* ImageModule::Get() {
    return static_cast<ImageModule*>(library.Get());
}

ImageModule* ImageModule::Loaded() {
    return static_cast<ImageModule*>(library.Loaded());
}
