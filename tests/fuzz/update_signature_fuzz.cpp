// Any bytes as a minisign signature file: parsed or refused with a reason;
// whatever parses never verifies a message, nor its trusted comment or a
// release it names, under a key it was not made with.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/minisign.h"
#include "updates/release_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto signature = tw::updates::parse_signature(text);
    if (!signature) {
        if (signature.error().empty()) std::abort();
        return 0;
    }
    // An all-zero key with the signature's own id: a forged signature would
    // have to be a valid Ed25519 signature under it.
    tw::updates::PublicKey key;
    key.key_id = signature->key_id;
    if (tw::updates::verify(key, *signature, text)) std::abort();
    if (tw::updates::verify_trusted_comment(key, *signature)) std::abort();
    if (tw::updates::verify_release(key, *signature, "0.4.0", "linux-x86_64")) std::abort();
    return 0;
}
