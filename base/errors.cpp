#include "base/errors.h"

#include <cstdio>

namespace bytedist {

namespace {
std::string ExternalMessage(std::uint32_t code) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "External exception %X", static_cast<unsigned>(code));
    return buffer;
}
}  // namespace

EExternalException::EExternalException(std::uint32_t code)
    : Exception(ExternalMessage(code)), code_(code) {}

}  // namespace bytedist
