// The moving test pattern the example client draws, one picture per frame,
// shared with the program that checks the PNG it writes.
//
// Over a red ramp that scrolls 4 pixels to the left every frame, green
// grows from top to bottom and blue alternates in 16-pixel checks; a white
// 24 x 24 square travels diagonally and wraps round at the edges.
#ifndef ORVANE_EXAMPLES_PATTERN_H
#define ORVANE_EXAMPLES_PATTERN_H

#include <stdint.h>

struct PatternPixel {
    uint8_t red, green, blue, alpha;
};

inline PatternPixel patternPixel(int x, int y, int frame, int width, int height) {
    const int square = 24;
    const int square_x = width > square ? (frame * 6) % (width - square) : 0;
    const int square_y = height > square ? (frame * 3) % (height - square) : 0;
    if (x >= square_x && x < square_x + square && y >= square_y && y < square_y + square)
        return {255, 255, 255, 255};
    PatternPixel p;
    p.red = static_cast<uint8_t>((x + 4 * frame) * 4);
    p.green = static_cast<uint8_t>(height > 1 ? y * 255 / (height - 1) : 0);
    p.blue = ((x / 16 + y / 16) % 2) ? 192 : 64;
    p.alpha = 255;
    return p;
}

#endif
