/*
 * Decodes minisign public keys and signature files and checks signatures with libsodium.
 * decode_public_key unwraps the configured text and passes its second line to
 * parse_public_key_line. parse_signature only splits and decodes, so nothing in its Signature is
 * proven until verify or verify_trusted_comment accepts it. Those two share the algorithm, key id
 * and global signature checks; verify also hashes the data and checks the main signature over it.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace tw::updates {
namespace {

void init_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // sodium_init returns 1 when the library was already initialised, so only a negative
        // result is a failure.
        if (sodium_init() < 0) std::abort();  // no usable random source: nothing can work
    });
}

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
    // Nothing we decode may be empty, and libsodium wants a real buffer.
    if (text.empty()) return std::nullopt;
    // Decoding yields at most three bytes for four characters, so a buffer as long as the text is
    // large enough; it is cut to the real length afterwards.
    std::vector<unsigned char> out(text.size());
    size_t len = 0;
    // No characters are set to be ignored and no end pointer is passed, so a space, a stray
    // character or missing padding fails the whole decode.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// The file's lines without their line ends; a final line end is optional.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // Without a line end, substr takes the rest of the text. "a\n" gives one line, but "a\n\n"
        // gives two, the second empty, so an extra blank line at the end breaks the callers' exact
        // line counts.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

std::string key_id_text(const KeyId& id) {
    // minisign shows the id as a little-endian 64-bit number in hex.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The test comes before the decrement, so the unsigned index stops cleanly at 0. Bytes 01 02
    // 03 04 05 06 07 08 give "0807060504030201".
    for (size_t i = id.size(); i-- > 0;) {
        out += hex[id[i] >> 4];
        out += hex[id[i] & 15];
    }
    return out;
}

Result<PublicKey> parse_public_key_line(std::string_view line) {
    const auto bytes = base64(line);
    // 42 bytes in a fixed layout: two algorithm letters, the key id at offset 2 and the Ed25519
    // key at offset 10. The exact size check keeps the copies below in bounds.
    if (!bytes || bytes->size() != 2 + 8 + 32) return fail("the public key line is not a minisign public key");
    // A key carries "Ed" even when its signatures are the prehashed "ED", so the two fields must
    // not be compared with each other.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("the public key is not an Ed25519 minisign key");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<PublicKey> decode_public_key(std::string_view base64_of_key_file) {
    init_sodium();
    if (base64_of_key_file.empty()) return fail("the updater's public key is not set");
    const auto file = base64(base64_of_key_file);
    if (!file) return fail("the updater's public key is not standard Base64");
    const std::string text(file->begin(), file->end());
    const auto parts = lines(text);
    if (parts.size() != 2 || !parts[0].starts_with(untrusted_prefix))
        return fail("the updater's public key is not a two-line minisign public key file");
    return TW_TRY_WITH("the updater's public key does not decode", parse_public_key_line(parts[1]));
}

Result<Signature> parse_signature(std::string_view signature_file) {
    const auto parts = lines(signature_file);
    if (parts.size() != 4) return fail("the signature file does not have four lines");
    if (!parts[0].starts_with(untrusted_prefix)) return fail("the signature file lacks its untrusted comment");
    if (!parts[2].starts_with(trusted_prefix)) return fail("the signature file lacks its trusted comment");

    Signature sig;
    const auto main = base64(parts[1]);
    if (!main || main->size() != 2 + 8 + 64) return fail("the signature line does not decode");
    // The letters are kept unjudged here; check_algorithm_and_key later refuses anything but "ED".
    sig.algorithm = {static_cast<char>((*main)[0]), static_cast<char>((*main)[1])};
    std::memcpy(sig.key_id.data(), main->data() + 2, 8);
    std::memcpy(sig.signature.data(), main->data() + 10, 64);

    // The comment must stay byte for byte as signed, since the global signature covers it without
    // its prefix. Trimming or normalising it would make that check fail.
    sig.trusted_comment = std::string(parts[2].substr(trusted_prefix.size()));

    const auto global = base64(parts[3]);
    if (!global || global->size() != 64) return fail("the global signature line does not decode");
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

namespace {

// A matching key id is only a label and proves nothing. Comparing it first gives an error that
// names both keys, where the signature check could only say that it failed.
Result<void> check_algorithm_and_key(const PublicKey& key, const Signature& sig) {
    if (sig.algorithm == std::array<char, 2>{'E', 'd'})
        return fail("the package has a legacy (not prehashed) signature, which is not accepted");
    if (sig.algorithm != std::array<char, 2>{'E', 'D'}) return fail("the package signature has an unknown algorithm");
    if (sig.key_id != key.key_id)
        return fail("the package was signed with key " + key_id_text(sig.key_id) + ", not with the updater's key " +
                    key_id_text(key.key_id));
    return {};
}

Result<void> check_global_signature(const PublicKey& key, const Signature& sig) {
    // The signed message is the 64 signature bytes followed directly by the comment. This binds
    // the comment to that one signature, so a comment taken from another signature file does not
    // pass.
    std::vector<unsigned char> signed_comment(sig.signature.begin(), sig.signature.end());
    signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return fail("the signature's trusted comment does not match its global signature");
    return {};
}

}  // namespace

// Success proves the comment, not a package: the main signature is not checked against any data
// here.
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& sig) {
    init_sodium();
    TW_TRY(check_algorithm_and_key(key, sig));
    return check_global_signature(key, sig);
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
    init_sodium();
    TW_TRY(check_algorithm_and_key(key, sig));

    // An "ED" signature covers the unkeyed 64-byte BLAKE2b hash, not the data itself. The output
    // length is an input to BLAKE2b, so a shorter buffer would give a different hash and not a
    // prefix of this one.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> prehash{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    if (crypto_generichash(prehash.data(), prehash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0) != 0)
        return fail("the package could not be hashed");
    if (crypto_sign_verify_detached(sig.signature.data(), prehash.data(), prehash.size(), key.key.data()) != 0)
        return fail("the package signature does not match the package");
    return check_global_signature(key, sig);
}

}  // namespace tw::updates
