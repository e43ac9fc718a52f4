#pragma once
// Build-time settings. In a dev build the addresses and the signing key can be overridden from the
// environment (QLM_DOWNLOAD_BASE, QLM_SITE_URL, QLM_SITE_HOST, QLM_ACCOUNT_BASE, QLM_SIGNING_KEY_FILE)
// so tests can point the program at stand-ins on free ports; a release build ignores them.
#include <string>
#include <string_view>

namespace qlm::core::build {

inline constexpr bool dev =
#ifdef QLM_DEV_BUILD
    true;
#else
    false;
#endif

std::string download_base();  // https address without a trailing "/"
std::string site_url();       // https address without a trailing "/"
std::string site_host();      // the site's host name, as named in player-facing texts
std::string account_base();   // before BRISKEL_REGISTRY, which the account client applies itself
std::string signing_key_pem();
std::string_view app_id();
std::string_view credential_service();
std::string_view credential_account();
std::string_view client_version();

// PEM text of the trusted public roots (Debian's bundle; in a dev build also the test CA).
std::string_view trusted_roots_pem();

}  // namespace qlm::core::build
