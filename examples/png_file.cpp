/*
 * Both directions use libpng's simplified API: a zeroed png_image gets its version and format, one
 * call moves the pixels, and that call's success is returned.
 */
#include "png_file.h"

#include <png.h>

bool writePng(const char *path, int width, int height, const uint8_t *rgba) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    const bool ok = png_image_write_to_file(&image, path, 0, rgba, 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool readPng(const char *path, int *width, int *height, std::vector<uint8_t> *rgba) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return false;
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE is computed from image.format, so the format must be set first; 2 x 3 pixels
    // give 2 * 3 * 4 = 24 bytes.
    rgba->resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    png_image_free(&image);
    return ok;
}
