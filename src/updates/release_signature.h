#pragma once

#include <string>
#include <string_view>

#include "os/result.h"
#include "updates/minisign.h"

namespace tw::updates {

// The trusted comment that binds a package to one release for one target,
// exactly as tools/release/tw-release signs it:
// "tidewharf-host <version> <target>".
std::string release_comment(std::string_view version, std::string_view target);

// Accepts `signature` as the release of `version` for `target`: made with
// `key` (key id and global signature over the trusted comment) and its
// trusted comment equal, as text, to release_comment(version, target).
// The feed's version is unsigned; this ties it to the signed package, so an
// old package cannot be offered as a newer one, nor one of another target.
// Needs no package bytes, so an offer is refused before it is shown.
Result<void> verify_release(const PublicKey& key, const Signature& signature, std::string_view version,
                            std::string_view target);

}  // namespace tw::updates
