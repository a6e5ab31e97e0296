/*
 * Ties a version and target to a signature through its trusted comment. release_comment builds the
 * expected text, and verify_release compares it with the comment once verify_trusted_comment has
 * proven it. The package's bytes are not checked here.
 */
#include "updates/release_signature.h"

#include <vector>

namespace tw::updates {
namespace {

constexpr std::string_view product = "tidewharf-host";

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t end = text.find(' ');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

std::string release_comment(std::string_view version, std::string_view target) {
    return std::string(product) + " " + std::string(version) + " " + std::string(target);
}

Result<void> verify_release(const PublicKey& key, const Signature& signature, std::string_view version,
                            std::string_view target) {
    // This has to come first: until it succeeds the comment is unproven, and the messages below
    // report it as what was signed.
    TW_TRY(verify_trusted_comment(key, signature));
    const std::string& comment = signature.trusted_comment;
    if (comment == release_comment(version, target)) return {};

    // Names what was signed, so that a downgrade or a package of another
    // target reads as such.
    const auto parts = words(comment);
    // Acceptance was settled by the exact comparison above; the words only choose the message. If
    // version and target both differ, the version is reported. A comment with just a trailing
    // space added still splits into three matching words, so it falls through to the last message.
    if (parts.size() == 3 && parts[0] == product) {
        if (parts[1] != version)
            return fail("the feed offers version " + std::string(version) + ", but the package is signed as version " +
                        std::string(parts[1]));
        if (parts[2] != target)
            return fail("the package of version " + std::string(version) + " is signed for " + std::string(parts[2]) +
                        ", not for " + std::string(target));
    }
    return fail("the feed offers version " + std::string(version) + ", but the package's signed comment is \"" +
                comment + "\", not \"" + release_comment(version, target) + "\"");
}

}  // namespace tw::updates
