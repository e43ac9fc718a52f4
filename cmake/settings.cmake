# Build-time settings. The `release` preset keeps the production values below; the `dev` preset points
# everything at loopback stand-ins, trusts a test CA made in the build folder, and lets tests override
# addresses and the signing key from the environment. None of the dev switches exist in a release build.
option(QLM_DEV "Development build: test CA trusted, environment overrides, WebDriver automation" OFF)

set(QLM_DOWNLOAD_BASE "https://files.quillmar.example" CACHE STRING "Download server base address (no trailing /)")
set(QLM_SITE_URL "https://qlmr.example" CACHE STRING "Web site address (no trailing /)")
set(QLM_SITE_HOST "qlmr.example" CACHE STRING "Web site host name, as named in player-facing texts")
set(QLM_ACCOUNT_BASE "https://accounts.qlmr.example" CACHE STRING "Account service base address")
set(QLM_SIGNING_KEY_FILE "${CMAKE_SOURCE_DIR}/keys/release-signing.pub.pem" CACHE FILEPATH
    "PEM public key that signs release pointers")
set(QLM_APP_ID "games.quillmar.client" CACHE STRING "Application identifier (names the settings folder)")
set(QLM_CREDENTIAL_SERVICE "Quillmar client" CACHE STRING "Credential store: service label")
set(QLM_CREDENTIAL_ACCOUNT "remembered sign-in" CACHE STRING "Credential store: account label")
set(QLM_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "Public root certificates built into the program")

# Test material, made at configure time into the build folder and never committed: a test CA with a
# loopback server certificate, and RSA signing keys of several sizes.
set(QLM_TEST_KEYS_DIR "${CMAKE_BINARY_DIR}/test-keys")
if(NOT EXISTS "${QLM_TEST_KEYS_DIR}/done")
  execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/cmake/make_test_keys.sh" "${QLM_TEST_KEYS_DIR}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not make the test keys")
  endif()
endif()

if(QLM_DEV)
  # A dev build signs with its own key unless told otherwise, so the demo can publish.
  if(QLM_SIGNING_KEY_FILE STREQUAL "${CMAKE_SOURCE_DIR}/keys/release-signing.pub.pem")
    set(QLM_SIGNING_KEY_FILE "${QLM_TEST_KEYS_DIR}/signing-3072.pub.pem")
  endif()
  set(QLM_EXTRA_ROOT_FILE "${QLM_TEST_KEYS_DIR}/ca.pem")
else()
  set(QLM_EXTRA_ROOT_FILE "")
endif()

file(READ "${QLM_SIGNING_KEY_FILE}" QLM_SIGNING_KEY_PEM)
string(STRIP "${QLM_SIGNING_KEY_PEM}" QLM_SIGNING_KEY_PEM)
