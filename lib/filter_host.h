// filter_host.h - calsg4 as a host of the filter: finds the filter library,
// loads it at run time, looks up fltInfo, fltLoad and fltSave by name, and
// fills the host records for them.
#ifndef CALSG4_LIB_FILTER_HOST_H
#define CALSG4_LIB_FILTER_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "lib/bitmap.h"

namespace calsg4 {

struct FilterFileInfo {
    int formatId = 0;
    std::string formatName;
    int32_t width = 0;
    int32_t height = 0;
    int32_t dpi = 0;          // as the filter reads it: 0 or less is no resolution
    std::string densityText;  // the text header's "rdensty" value as it stands; empty without
    int32_t perspective = 1;
    int64_t imageSize = 0;  // rows padded to 4 bytes, worked out here in 64 bits
};

struct FilterLoadSettings {
    uint64_t maxPixels = kDefaultMaxPixels;
    int32_t threads = 0;  // codec tile threads: 0 lets the codec choose
};

struct FilterLoaded {
    Image bitmap;
    int formatId = 0;
    bool noCodedData = false;            // the codec found no coded data and read the page as white
    int32_t tileCount = 0;               // with emptyTiles: the image's tiles
    int32_t emptyTiles = 0;              // tiles without coded data, read as white
    std::vector<int32_t> emptyTileList;  // the first of them (up to 8), from 0
    int32_t trailingBytes = 0;           // bytes after the coded data that nothing accounts for
};

// Says in words what a load noted: tiles without coded data, bytes after
// the data. Empty when there is nothing to say.
std::string describeLoadNotes(const FilterLoaded &loaded);

// How a refusal of a text header the filter does not read begins; what
// follows names the record and why.
inline constexpr const char *kHeaderRefused =
    "not a CALS file the filter reads: the header does not follow the format: ";

class FilterHost {
  public:
    // The library: CALSG4_FILTER when set, else next to the program, else
    // where it is installed. Loaded once; Error when it cannot be.
    static FilterHost &get();

    const std::string &libraryPath() const { return path_; }

    // fltInfo on the file; Error in words on failure (sizes refused are
    // named against maxPixels).
    FilterFileInfo info(const std::string &file, uint64_t maxPixels = kDefaultMaxPixels) const;

    // fltInfo, the size check, then fltLoad.
    FilterLoaded load(const std::string &file, const FilterLoadSettings &settings) const;

    // fltSave of a bitmap in kind formatId (50, 129 or 130) to `file`.
    void save(const Image &bitmap, int formatId, const std::string &file) const;

  private:
    FilterHost();
    std::string path_;
    void *handle_ = nullptr;
    int (*info_)(FilterInfoRequest *) = nullptr;
    int (*load_)(FilterLoadRequest *) = nullptr;
    int (*save_)(FilterSaveRequest *) = nullptr;
};

}  // namespace calsg4

#endif  // CALSG4_LIB_FILTER_HOST_H
