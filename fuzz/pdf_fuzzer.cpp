// pdf_fuzzer.cpp - the PDF reader (the PDF module's page count and page
// reader, on qpdf) on arbitrary bytes.
//
// Properties: every answer is a Result of success, "damaged" (format),
// "no such page" (argument) or "no single Group 4 image" (unsupported),
// never an exception; a page read has a size, data no longer than the
// input, and only the fields asked for.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/pdf_module.h"

namespace fuzz {

int runInput(const uint8_t *data, size_t size) {
    using namespace calsg4::pdfmodule;
    ScratchFile &file = ScratchFile::instance();
    file.set(data, size);
    int32_t pages = 0;
    Result r = pageCount(file.name(), pages);
    FUZZ_CHECK(r.kind == 0 || r.kind == 2);
    if (r.kind != 0) {
        return r.kind;
    }
    FUZZ_CHECK(pages >= 0);
    const std::vector<std::string> keys = {"doccls", "notes"};
    int last = 0;
    for (int32_t page = 1; page <= pages + 1 && page <= 4; ++page) {
        PageIn in;
        r = readPage(file.name(), page, keys, in);
        FUZZ_CHECK(r.kind == 0 || r.kind == 2 || r.kind == 4 || r.kind == 5);
        FUZZ_CHECK(r.kind != 0 || page <= pages);
        FUZZ_CHECK(r.kind == 0 || !r.message.empty());
        if (r.kind == 0) {
            FUZZ_CHECK(in.data.size() <= size);
            for (const auto &[key, value] : in.fields) {
                FUZZ_CHECK(key == "doccls" || key == "notes");
            }
        }
        last = r.kind;
    }
    return last;
}

}  // namespace fuzz
