#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/result.h"

namespace tw::updates {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

// A parsed signature file: untrusted comment, signature line, trusted
// comment, global signature line.
struct Signature {
    // "ED" (prehashed with BLAKE2b-512) or "Ed" (the legacy whole-file form).
    std::array<char, 2> algorithm{};
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// The key as configured: the standard Base64 of the two-line public key
// file. The error says what does not decode.
Result<PublicKey> decode_public_key(std::string_view base64_of_key_file);

// The key line of a public key file alone (its second line).
Result<PublicKey> parse_public_key_line(std::string_view line);

Result<Signature> parse_signature(std::string_view signature_file);

// Accepts `data` only under a prehashed signature by `key`: the key ids
// match, the signature holds over BLAKE2b-512 of the data, and the global
// signature holds over the signature and the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The part of `verify` that needs no data: a prehashed signature by `key`
// whose global signature holds over the signature and the trusted comment.
// What the trusted comment says can be relied on only after this.
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature);

std::string key_id_text(const KeyId& id);

}  // namespace tw::updates
