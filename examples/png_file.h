// PNG files of 8-bit RGBA pictures, through libpng.
#ifndef ORVANE_EXAMPLES_PNG_FILE_H
#define ORVANE_EXAMPLES_PNG_FILE_H

#include <stdint.h>

#include <vector>

// Writes width x height pixels, 4 bytes each (red, green, blue, alpha),
// rows top to bottom without padding. False when the file cannot be made.
bool writePng(const char *path, int width, int height, const uint8_t *rgba);

// Reads a PNG file as such pixels, whatever its own format.
bool readPng(const char *path, int *width, int *height, std::vector<uint8_t> *rgba);

#endif
