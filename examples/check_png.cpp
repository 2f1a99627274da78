// Checks a PNG file that the example client wrote: its size, and every
// pixel against the test pattern of the frame it should hold.
//
//   orvane_example_check FILE WIDTH HEIGHT FRAME
//
// Exit status 0 when the picture is that frame of the pattern.
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "pattern.h"
#include "png_file.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: orvane_example_check FILE WIDTH HEIGHT FRAME\n");
        return 2;
    }
    const int width = atoi(argv[2]), height = atoi(argv[3]), frame = atoi(argv[4]);
    int file_width = 0, file_height = 0;
    std::vector<uint8_t> rgba;
    if (!readPng(argv[1], &file_width, &file_height, &rgba)) {
        fprintf(stderr, "%s: not a PNG file that can be read\n", argv[1]);
        return 1;
    }
    if (file_width != width || file_height != height) {
        fprintf(stderr, "%s: %dx%d, not %dx%d\n", argv[1], file_width, file_height, width, height);
        return 1;
    }
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const PatternPixel want = patternPixel(x, y, frame, width, height);
            const uint8_t *got = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            if (got[0] == want.red && got[1] == want.green && got[2] == want.blue && got[3] == want.alpha)
                continue;
            if (wrong++ < 5)
                fprintf(stderr, "%s: pixel (%d, %d) is %u %u %u %u, frame %d has %u %u %u %u\n", argv[1], x, y,
                        got[0], got[1], got[2], got[3], frame, want.red, want.green, want.blue, want.alpha);
        }
    }
    if (wrong) {
        fprintf(stderr, "%s: %d of %d pixels differ from frame %d\n", argv[1], wrong, width * height, frame);
        return 1;
    }
    printf("%s: %dx%d, every pixel is frame %d of the pattern\n", argv[1], width, height, frame);
    return 0;
}
