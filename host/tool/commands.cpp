#include "host/tool/commands.h"

#include <cstdio>

namespace hosttool {

int fail(const std::string& subject, const std::string& reason)
{
    std::fprintf(stderr, "calmvoice-host: %s: %s\n", subject.c_str(), reason.c_str());
    return kExitFailure;
}

}  // namespace hosttool
