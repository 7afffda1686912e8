// filter_host.h - calsg4 as a host of the filter: finds the filter library,
// loads it at run time, looks up fltInfo, fltLoad and fltSave by name, and
// fills the host records for them.
#ifndef CALSG4_LIB_FILTER_HOST_H
#define CALSG4_LIB_FILTER_HOST_H

#include <cstdint>
#include <string>

#include "filter/filter.h"
#include "lib/bitmap.h"

namespace calsg4 {

struct FilterFileInfo {
    int formatId = 0;
    std::string formatName;
    int32_t width = 0;
    int32_t height = 0;
    int32_t dpi = 0;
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
    bool noCodedData = false;  // the codec found no coded data and read the page as white
};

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
