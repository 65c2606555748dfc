// Any bytes as the user's program settings file: read, checked, and never a default password that is not
// six digits.
#include "MemoryFile.h"
#include "settings/AppConfig.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    static fuzz::TMemoryFile file;
    static const bool named = ::setenv("QUELLMARK_CONFIG", file.path().toLocal8Bit().constData(), 1) == 0;
    if (!named)
        __builtin_trap();
    file.write(data, size);
    const TAppConfig config = load_app_config();
    if (!is_device_password(config.default_password))
        __builtin_trap();
    return 0;
}
