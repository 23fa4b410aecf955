# The updater's endpoint and public key: values the publisher supplies when building. Checked here, at
# configure time, so that a build never carries an endpoint or key the updater cannot use.
#
#   MB_UPDATE_ENDPOINT  exactly one https URL whose path is /updater/latest.json, no placeholders
#   MB_UPDATE_PUBKEY    a minisign public-key file (113 bytes: a 55-character untrusted-comment line and a
#                       line of 56 base64 characters encoding "Ed", an 8-byte key id and the 32-byte
#                       Ed25519 key, each ending in a line feed), itself base64-encoded: 152 characters
#
# The default key is the publisher's; its secret half is kept outside the repository.

set(MB_UPDATE_ENDPOINT "https://updates.meterbloom.app/updater/latest.json"
  CACHE STRING "The one update endpoint: https://HOST[:PORT]/updater/latest.json")
set(MB_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkVDQTEwRUU0MTRFQjFBNQpSV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVLdgo="
  CACHE STRING "The update signing key: a minisign public-key file, base64-encoded (152 characters)")

include("${CMAKE_CURRENT_LIST_DIR}/UpdaterConfigCheck.cmake")
mb_check_update_endpoint("${MB_UPDATE_ENDPOINT}")
mb_check_update_pubkey("${MB_UPDATE_PUBKEY}")
