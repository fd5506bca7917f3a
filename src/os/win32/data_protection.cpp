// Data protection on Windows: the per-user data-protection service. Without the
// machine-wide flag a blob opens only for the Windows user who made it; `entropy` is
// passed as the service's optional entropy, byte for byte, and must be given alike to
// open the blob. The service never prompts (CRYPTPROTECT_UI_FORBIDDEN).
#include <windows.h>
#include <dpapi.h>

#include "src/os/os.h"
#include "src/os/win32/text.h"

namespace lumorel::os {
namespace {

DATA_BLOB blob_of(std::span<const std::uint8_t> bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

ProtectResult finish(BOOL ok, DATA_BLOB& out) {
    ProtectResult result;
    if (!ok) {
        result.status = ProtectStatus::failed;
        result.error = win32::last_error_text();
        return result;
    }
    result.status = ProtectStatus::ok;
    result.bytes.assign(out.pbData, out.pbData + out.cbData);
    // The plain or sealed bytes were the service's own buffer: wipe plain key bytes
    // before handing the memory back.
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return result;
}

}  // namespace

ProtectResult protect_data(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> entropy) {
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB extra = blob_of(entropy);
    DATA_BLOB out{};
    const BOOL ok = ::CryptProtectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                                       CRYPTPROTECT_UI_FORBIDDEN, &out);
    return finish(ok, out);
}

ProtectResult unprotect_data(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy) {
    DATA_BLOB in = blob_of(blob);
    DATA_BLOB extra = blob_of(entropy);
    DATA_BLOB out{};
    const BOOL ok = ::CryptUnprotectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out);
    return finish(ok, out);
}

}  // namespace lumorel::os
