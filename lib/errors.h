// errors.h - one function that says in words what every result code of the
// filter (FLT_) and of the fax codec (FAX_) means.
#ifndef CALSG4_LIB_ERRORS_H
#define CALSG4_LIB_ERRORS_H

#include <cstdint>
#include <string>

#include "calsg4/calsg4.hpp"

namespace calsg4 {

// What the host knows about the operation that gave the code.
struct ResultContext {
    enum class Operation { kIdentify, kLoad, kSave } operation = Operation::kLoad;
    int32_t width = 0;  // of the image, when known
    int32_t height = 0;
    int32_t rowsDecoded = -1;  // from the codec's load record, -1 when unknown
    int32_t failedTile = -1;   // likewise
    uint64_t maxPixels = 0;    // the pixel limit in force
    int openErrno = 0;         // errno after a failed open or write, when known
};

// A message in words for any result code; codes nobody defined are named as
// such (with their number), so that nothing reaches the user as a bare
// number.
std::string describeResult(int code, const ResultContext &context);

// The kind of failure a result code stands for, and the Error for it.
ErrorCode errorCodeOfResult(int code);
Error resultError(int code, const ResultContext &context);

}  // namespace calsg4

#endif  // CALSG4_LIB_ERRORS_H
