// Signatures made by the minisign command itself, checked by our verifier.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "updates/minisign.h"

namespace tw::updates {
namespace {

using test::Keys;
using test::read_text;
using test::run_ok;
using test::TempDir;
using test::write_text;

// Holds the signed bytes and the signature text by value, so a case can use both after a later
// signing in the same directory has reused the file names.
struct Signed {
    std::string data;
    std::string minisig;
};

// `data` signed by minisign with `key`; legacy asks for the old whole-file form.
Signed sign(const TempDir& dir, const std::string& data, const fs::path& key, bool legacy = false,
            const std::string& comment = "release 0.4.0") {
    const fs::path file = dir / "package.tar.gz";
    write_text(file, data);
    std::vector<std::string> args = {"-S", "-s", key.string(), "-m", file.string(), "-t", comment};
    if (legacy) args.push_back("-l");
    run_ok("minisign", args);
    // Read back at once: each call writes package.tar.gz, so the next one in this directory puts
    // its signature in the same .minisig file.
    return {data, read_text(file.string() + ".minisig")};
}

// Aborts because gtest's ASSERT macros need a function returning void, and without a key there is
// nothing to return.
PublicKey trusted_key() {
    auto key = decode_public_key(Keys::get().pubkey);
    if (!key) std::abort();
    return *key;
}

TEST(MinisignTest, AcceptsAPrehashedSignatureByTheTrustedKey) {
    TempDir dir;
    // The comment differs from the default of sign, so the expectation on trusted_comment shows
    // that this text went through minisign and came back.
    const auto s = sign(dir, "package bytes", Keys::get().secret_key, false, "release 0.4.0 for linux");
    const auto sig = parse_signature(s.minisig);
    // The streamed error() is evaluated only on failure, so a successful result is not asked for
    // an error.
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->trusted_comment, "release 0.4.0 for linux");
    EXPECT_EQ(sig->key_id, trusted_key().key_id);
    const auto verified = verify(trusted_key(), *sig, s.data);
    EXPECT_TRUE(verified) << verified.error();
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& minisig, size_t index, const std::string& line) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < minisig.size()) {
        const size_t end = minisig.find('\n', start);
        lines.push_back(minisig.substr(start, end - start));
        // At a final newline start reaches the size and the loop ends, so "a\nb\n" gives two lines
        // and no empty third. Without a final newline, substr clamps the oversized count and the
        // rest becomes the last line.
        start = end == std::string::npos ? minisig.size() : end + 1;
    }
    // at() throws when the text has fewer lines than the index needs, so a case cannot pass
    // unaltered by accident.
    lines.at(index) = line;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

TEST(MinisignTest, RefusesEveryForgeryWithItsReason) {
    TempDir dir;
    const auto good = sign(dir, "package bytes", Keys::get().secret_key);
    const auto other = sign(dir, "package bytes", Keys::get().other_secret_key);
    const auto legacy = sign(dir, "package bytes", Keys::get().secret_key, /*legacy=*/true);
    const std::string other_id = key_id_text(parse_signature(other.minisig)->key_id);

    // Each case breaks one condition and leaves the others intact. The altered comment, for
    // instance, keeps the good package bytes, so the package signature still matches and the
    // global signature has to catch the change.
    const struct {
        const char* name;
        std::string data;
        std::string minisig;
        std::string error;
    } cases[] = {
        {"tampered package", "package bytez", good.minisig, "the package signature does not match the package"},
        {"wrong key id", other.data, other.minisig,
         "the package was signed with key " + other_id + ", not with the updater's key " +
             key_id_text(trusted_key().key_id)},
        {"legacy signature", legacy.data, legacy.minisig,
         "the package has a legacy (not prehashed) signature, which is not accepted"},
        {"altered trusted comment", good.data, with_line(good.minisig, 2, "trusted comment: release 9.9.9"),
         "the signature's trusted comment does not match its global signature"},
    };
    for (const auto& c : cases) {
        const auto sig = parse_signature(c.minisig);
        // All four forgeries are well formed, so the refusal has to come from verify and not from
        // the parser.
        ASSERT_TRUE(sig) << c.name << ": " << sig.error();
        const auto verified = verify(trusted_key(), *sig, c.data);
        ASSERT_FALSE(verified) << c.name;
        // The exact text is compared, so a refusal for some other reason does not pass for the
        // expected one.
        EXPECT_EQ(verified.error(), c.error) << c.name;
    }
}

TEST(MinisignTest, RefusesMalformedSignatureFiles) {
    TempDir dir;
    const auto good = sign(dir, "x", Keys::get().secret_key);
    const std::pair<std::string, std::string> cases[] = {
        {"", "the signature file does not have four lines"},
        {with_line(good.minisig, 0, "comment: x"), "the signature file lacks its untrusted comment"},
        {with_line(good.minisig, 1, "RUR8"), "the signature line does not decode"},
        {with_line(good.minisig, 2, "trusted: x"), "the signature file lacks its trusted comment"},
        {with_line(good.minisig, 3, "AAAA"), "the global signature line does not decode"},
        {good.minisig + "extra line\n", "the signature file does not have four lines"},
    };
    for (const auto& [text, error] : cases) {
        const auto sig = parse_signature(text);
        ASSERT_FALSE(sig) << text;
        EXPECT_EQ(sig.error(), error);
    }
}

TEST(MinisignTest, RefusesPublicKeysThatDoNotDecode) {
    const std::string file = read_text(Keys::get().dir / "trusted" / "minisign.pub");
    // Takes what follows the first newline: the key line with its own newline, which the size
    // check below counts.
    const std::string key_line = file.substr(file.find('\n') + 1);
    // The setting is Base64 around the whole key file, whose second line is Base64 again. The
    // third case wraps the key line without its comment line; the fourth has both lines, but a key
    // far shorter than 56 characters.
    const std::pair<std::string, std::string> cases[] = {
        {"", "the updater's public key is not set"},
        {"not base64!", "the updater's public key is not standard Base64"},
        {test::base64(key_line), "the updater's public key is not a two-line minisign public key file"},
        {test::base64("untrusted comment: k\nRWQAAAA=\n"),
         "the updater's public key does not decode: the public key line is not a minisign public key"},
    };
    for (const auto& [text, error] : cases) {
        const auto key = decode_public_key(text);
        ASSERT_FALSE(key) << text;
        EXPECT_EQ(key.error(), error);
    }
    // The whole two-line file, whose comment names the key id in hex
    // without leading zeros, so its length varies with the key.
    EXPECT_EQ(Keys::get().pubkey, test::base64(file));
    // 42 bytes are 14 groups of three, each written as four characters: 56, plus the newline makes
    // 57.
    EXPECT_EQ(key_line.size(), 57u) << "the Base64 of a 42-byte key and a newline";
    EXPECT_TRUE(decode_public_key(Keys::get().pubkey));
}

}  // namespace
}  // namespace tw::updates
