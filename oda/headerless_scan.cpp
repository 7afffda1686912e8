// headerless_scan.cpp - files that begin directly with the ODA descriptor
// block, without the 2048-byte text header. The scan skips elements by their
// lengths, looks into the fourth [2] element for orientation and resolution
// attributes, and searches a 256-byte window for the image size and for the
// bytes in front of the tile directory, where the tiled load goes on.
#include <string.h>

#include "filter/bytes.h"
#include "filter/image.h"
#include "host/kernel.h"
#include "oda/ber.h"
#include "oda/oda.h"

namespace {

constexpr int32_t kWindowSize = kOdaWindowSize;
constexpr int32_t kHeaderRead = kOdaHeaderRead;
constexpr int32_t kAttributeElement = 3;  // the fourth [2] element
// Bytes carried from one piece of the attribute element into the next: one
// less than the longest pattern looked for (A0 06 02 01 c).
constexpr int32_t kCarry = 4;
constexpr int32_t kDefaultResolution = 200;

constexpr uint8_t kResolutionAttribute[4] = {0xA0, 0x06, 0x02, 0x01};

// What the attribute element has said so far; kept across its pieces.
struct AttributeScan {
    bool inside;
    int32_t pelPath;
    int32_t lineProgression;
};

int32_t pelPathFromCode(uint8_t v) {
    switch (v) {
        case 0:
            return 0;
        case 1:
            return 90;
        case 2:
            return 180;
        default:
            return 270;
    }
}

int32_t resolutionFromCode(uint8_t c) {
    switch (c) {
        case 1:
            return 1200;
        case 2:
            return 600;
        case 3:
            return 400;
        case 4:
            return 300;
        case 5:
            return 240;
        default:
            return kDefaultResolution;
    }
}

// One position of the attribute element; bytes[0] is the byte there and
// `available` bytes from it belong to the element.
void scanAttributeAt(AttributeScan *scan, ImageDescriptor *descriptor, const uint8_t *bytes,
                     int32_t available) {
    if (bytes[0] == kOdaTagPresentation) {
        scan->inside = true;
    }
    if (!scan->inside) {
        return;
    }
    if (available >= 3 && bytes[1] == 0x01) {
        if (bytes[0] == 0x80) {
            scan->pelPath = pelPathFromCode(bytes[2]);
        } else if (bytes[0] == 0x81) {
            scan->lineProgression = bytes[2] == 1 ? 90 : 270;
        }
    }
    descriptor->orientationFlags = orientationBitFromAngles(scan->pelPath, scan->lineProgression);
    if (available >= 5 && descriptor->xResolution == kDefaultResolution &&
        memcmp(bytes, kResolutionAttribute, sizeof kResolutionAttribute) == 0) {
        descriptor->xResolution = resolutionFromCode(bytes[4]);
    }
}

// Runs the `remaining` content bytes of the attribute element, which follow
// at the current file position, through the window in pieces. The last
// kCarry bytes of a piece are looked at again with the next one, so a
// pattern across a boundary is seen; each position is looked at once.
int scanAttributeElement(HostFile file, ImageDescriptor *descriptor, int64_t remaining) {
    uint8_t window[kWindowSize];
    AttributeScan scan = {false, 0, 0};
    int32_t held = 0;  // bytes at the front of the window not yet looked at
    while (remaining > 0) {
        int32_t room = kWindowSize - held;
        int32_t piece = static_cast<int32_t>(remaining < room ? remaining : room);
        if (hostFileRead(file, window + held, piece) != piece) {
            return FLT_E_READ;
        }
        remaining -= piece;
        int32_t filled = held + piece;
        // Look at every position whose patterns lie wholly in the window;
        // at the element's end, at every position left.
        int32_t stop = remaining > 0 ? filled - kCarry : filled;
        for (int32_t j = 0; j < stop; ++j) {
            int32_t available = filled - j;
            scanAttributeAt(&scan, descriptor, window + j, available);
        }
        held = filled - stop;
        memmove(window, window + stop, static_cast<size_t>(held));
    }
    return FLT_OK;
}

// An image size in the window at p (0x80 followed by 02 or 04, then 0x81 and
// the height). Sizes whose bytes lie beyond `count` are not taken.
int takeImageSize(const uint8_t *window, int32_t count, int32_t p, ImageDescriptor *descriptor) {
    if (p + 1 >= count) {
        return FLT_OK;
    }
    int32_t widthBytes = window[p + 1];
    if (widthBytes != 2 && widthBytes != 4) {
        return FLT_OK;
    }
    int32_t heightTag = p + 2 + widthBytes;
    if (heightTag >= count) {
        return FLT_OK;
    }
    if (window[heightTag] != 0x81) {
        return FLT_E_BADFILE;
    }
    if (heightTag + 1 >= count) {
        return FLT_OK;
    }
    int32_t heightBytes = window[heightTag + 1] == 2 ? 2 : 4;
    if (heightTag + 2 + heightBytes > count) {
        return FLT_OK;
    }
    const uint8_t *w = window + p + 2;
    const uint8_t *h = window + heightTag + 2;
    descriptor->width = static_cast<int32_t>(widthBytes == 2 ? loadBe16(w) : loadBe32(w));
    descriptor->height = static_cast<int32_t>(heightBytes == 2 ? loadBe16(h) : loadBe32(h));
    return FLT_OK;
}

}  // namespace

int scanHeaderlessOda(HostFile file, ImageDescriptor *descriptor, CalsLayout *layout,
                      const uint8_t first8[8]) {
    *layout = CALS_LAYOUT_ODA_ONLY;
    descriptor->orientationFlags |= ORIENT_PEL90_LINE270;
    descriptor->xResolution = kDefaultResolution;
    if (first8[0] != kOdaTagFirst || first8[1] != kBerOneByteLongForm) {
        return FLT_E_BADFILE;
    }

    // The first element is skipped whole; then at most five elements, each
    // [2] (skipped, or scanned when it is the fourth) until [3].
    int64_t position = int64_t{first8[2]} + 3;
    uint8_t window[kWindowSize];
    for (int32_t i = 0; i < kOdaMaxPageElements; ++i) {
        if (readAt(file, position, window, kHeaderRead) != kHeaderRead) {
            return FLT_E_READ;
        }
        if (window[0] == kOdaTagLast) {
            break;
        }
        if (window[0] != kOdaTagPage) {
            return FLT_E_BADFILE;
        }
        BerLength length;
        int result = decodeBerLength(window + 1, kHeaderRead - 1, &length);
        int64_t end = 0;
        if (result == FLT_OK) {
            result = berElementEnd(position, &length, &end);
        }
        if (result != FLT_OK) {
            return result;
        }
        if (i == kAttributeElement) {
            // Content within the 8 bytes just read is not looked at; an
            // element that ends inside them is not scanned at all.
            int64_t remaining = end - (position + kHeaderRead);
            if (remaining > 0) {
                result = scanAttributeElement(file, descriptor, remaining);
                if (result != FLT_OK) {
                    return result;
                }
            }
        }
        position = end;
    }

    // The window: the image size, and the bytes in front of the directory.
    // A file that ends within it is scanned as far as it goes.
    int32_t count = readAt(file, position, window, kWindowSize);
    if (count < 1) {
        return FLT_E_READ;
    }
    descriptor->width = 0;
    descriptor->height = 0;
    bool page = false;
    bool seen = false;
    int64_t after = position + count;
    int32_t scanEnd = count < kOdaWindowScanPositions ? count : kOdaWindowScanPositions;
    for (int32_t p = 0; p < scanEnd; ++p) {
        uint8_t b = window[p];
        if (b == kOdaTagPage && p != 0) {
            page = true;
        }
        if (b == kOdaTagLayout || b == kOdaTagPresentation) {
            seen = true;
        }
        if (page && b == 0x80) {
            int result = takeImageSize(window, count, p, descriptor);
            if (result != FLT_OK) {
                return result;
            }
        }
        if (page && seen && p + 6 <= count &&
            memcmp(window + p, kOdaDirectoryMarker, sizeof kOdaDirectoryMarker) == 0) {
            bool zeros = p + 8 <= count && window[p + 6] == 0 && window[p + 7] == 0;
            after = position + p + (zeros ? 8 : 6);
            break;
        }
    }
    hostFileSeek(file, static_cast<int32_t>(after), HOST_SEEK_SET);
    if (descriptor->width == 0 || descriptor->height == 0) {
        return count < kWindowSize ? FLT_E_READ : FLT_E_BADFILE;
    }
    return FLT_OK;
}
