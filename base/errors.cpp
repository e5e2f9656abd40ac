/*
 * Builds the message texts that need more than a fixed string: an external error's code, the words
 * for a file error's kind, and why a file is too short.
 */
#include "base/errors.h"

#include <cstdio>

namespace bytedist {

namespace {
std::string ExternalMessage(std::uint32_t code) {
    char buffer[40];
    // The code is not padded, so 0x0EEFFACE reads "EEFFACE"; eight digits at most fit the buffer.
    std::snprintf(buffer, sizeof buffer, "External exception %X", static_cast<unsigned>(code));
    return buffer;
}
}  // namespace

const char* FileErrorText(FileErrorKind kind) {
    switch (kind) {
        case FileErrorKind::kOpen:
            return "cannot open file";
        case FileErrorKind::kRead:
            return "cannot read file";
        case FileErrorKind::kCreate:
            return "cannot create file";
        case FileErrorKind::kWrite:
            // Shares the final return, which also answers for a value outside the enumeration.
            break;
    }
    return "write error";
}

std::string EFileTooShort::Reason() const {
    if (sizeNotReported_)
        return "reports size 0, as files in /proc and /sys do whatever they hold: a file that "
               "reports size 0 cannot be analysed";
    return "too short: " + std::to_string(size_) + (size_ == 1 ? " byte" : " bytes") +
           ", a triple needs 3";
}

EExternalException::EExternalException(std::uint32_t code)
    : Exception(ExternalMessage(code)), code_(code) {}

}  // namespace bytedist
