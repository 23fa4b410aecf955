# The configure-time checks of the updater's endpoint and key (cmake/UpdaterConfigCheck.cmake).
# Run as: cmake -P updater_config_test.cmake. Each case runs the checks in a child cmake, since a refused
# value ends the script that checks it.

set(checks "${CMAKE_CURRENT_LIST_DIR}/../../cmake/UpdaterConfigCheck.cmake")

if(DEFINED CHECK_ENDPOINT OR DEFINED CHECK_PUBKEY)
  include("${checks}")
  if(DEFINED CHECK_ENDPOINT)
    mb_check_update_endpoint("${CHECK_ENDPOINT}")
  endif()
  if(DEFINED CHECK_PUBKEY)
    mb_check_update_pubkey("${CHECK_PUBKEY}")
  endif()
  return()
endif()

set(failures 0)
# expect(accepted|refused KIND VALUE [TEXT]): TEXT is part of the refusal message.
function(expect outcome kind value)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DCHECK_${kind}=${value}" -P "${CMAKE_CURRENT_LIST_FILE}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(ok TRUE)
  if(outcome STREQUAL "accepted" AND NOT code EQUAL 0)
    set(ok FALSE)
  elseif(outcome STREQUAL "refused")
    if(code EQUAL 0)
      set(ok FALSE)
    elseif(ARGC GREATER 3)
      string(FIND "${err}" "${ARGV3}" at)
      if(at EQUAL -1)
        set(ok FALSE)
      endif()
    endif()
  endif()
  if(NOT ok)
    message(SEND_ERROR "${kind} \"${value}\" was expected to be ${outcome}; exit ${code}: ${err}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

expect(accepted ENDPOINT "https://updates.meterbloom.app/updater/latest.json")
expect(accepted ENDPOINT "https://updates.meterbloom.app:8443/updater/latest.json")
expect(accepted ENDPOINT "https://127.0.0.1/updater/latest.json")
foreach(bad
    "http://updates.meterbloom.app/updater/latest.json"
    "HTTPS://updates.meterbloom.app/updater/latest.json"
    "https:///updater/latest.json"
    "https://updates.meterbloom.app/updater/latest.json?target=linux"
    "https://updates.meterbloom.app/updater/latest.json#x"
    "https://updates.meterbloom.app/{{target}}/updater/latest.json"
    "https://updates.meterbloom.app/releases/updater/latest.json"
    "https://updates.meterbloom.app/updater/latest.json/"
    "https://updates.meterbloom.app/updater/latest.jsonx"
    "https://user@updates.meterbloom.app/updater/latest.json"
    "https://updates.meterbloom.app/updater/latest.json https://b.example/updater/latest.json"
    "")
  expect(refused ENDPOINT "${bad}" "MB_UPDATE_ENDPOINT must be one https URL")
endforeach()

set(file_prefix "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkVDQTEwRUU0MTRFQjFBNQ")
expect(accepted PUBKEY
  "${file_prefix}pSV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVLdgo=")
# One character short, and one too many.
expect(refused PUBKEY
  "${file_prefix}pSV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVLdgo" "got 151")
expect(refused PUBKEY
  "${file_prefix}pSV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVLdgo==" "got 153")
# Not base64, and base64 whose last character carries bits no encoder writes.
expect(refused PUBKEY
  "${file_prefix}pSV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVLdg*=" "113 bytes")
expect(refused PUBKEY
  "${file_prefix}pSV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVLdgp=" "113 bytes")
# A 56-character comment line and a 55-character key line.
expect(refused PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkVDQTEwRUU0MTRFQjFBNVgKUldTbHNVNUI3aERLL2g0ZTFzT3FoT1lpUnZDNE9oSmtSNDg4NDllYmU1aktBN0t0UElVZHlFSwo="
  "line feed")
# The file ends in a blank instead of a line feed.
expect(refused PUBKEY
  "${file_prefix}pSV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVLdiA=" "line feed")
# The comment line is no untrusted comment.
expect(refused PUBKEY
  "dHJ1c3RlZGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkVDQTEwRUU0MTRFQjFBNQpSV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVLdgo="
  "untrusted comment")
# Key lines that are not 42 bytes of base64, and one whose key is not an Ed25519 key.
expect(refused PUBKEY
  "${file_prefix}pSV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVJPQo=" "42 bytes")
expect(refused PUBKEY
  "${file_prefix}oqV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVLdgo=" "42 bytes")
expect(refused PUBKEY
  "${file_prefix}pRV1Nsc1U1QjdoREsvaDRlMXNPcWhPWWlSdkM0T2hKa1I0ODg0OWViZTVqS0E3S3RQSVVkeUVLdgo=" "Ed25519")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} updater configuration case(s) failed")
endif()
