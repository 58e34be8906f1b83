# Build settings. There is no configuration file: every value is fixed when
# the program is built and written into one generated header, settings.h.
# DORVO_TEST_BUILD switches to loopback values for the end-to-end tests.
if(DORVO_TEST_BUILD)
  set(_panel_host "localhost")
  set(_platform_domain "localhost")
  set(_second_host "second.localhost")
  set(_api_base "https://localhost")
  set(_vault_service "dorvo-shared-signin-test")
else()
  set(_panel_host "panel.dorvo.app")
  set(_platform_domain "dorvo.app")
  set(_second_host "play.dorvo.app")
  set(_api_base "https://dorvo.app")
  set(_vault_service "dorvo-shared-signin")
endif()

set(PANEL_HOST "${_panel_host}" CACHE STRING "Host of the platform's panel pages")
set(PLATFORM_DOMAIN "${_platform_domain}" CACHE STRING "The platform's internet domain")
set(SECOND_PANEL_HOST "${_second_host}" CACHE STRING "A second panel host under the platform domain")
set(SIGNIN_API_BASE "${_api_base}" CACHE STRING "https origin of the platform's sign-in API")
set(SIGNIN_VAULT_SERVICE "${_vault_service}" CACHE STRING "Service name of the shared vault entry")
set(APP_IDENTIFIER "app.dorvo.coldchain" CACHE STRING "Reverse-domain application identifier; its second segment is the publisher folder")

# A test build trusts exactly one extra certificate, made at build time for
# the loopback servers of the tests.
set(DORVO_TEST_CERT_DIR "${PROJECT_BINARY_DIR}/test-cert")
if(DORVO_TEST_BUILD)
  set(DORVO_TEST_CERT "${DORVO_TEST_CERT_DIR}/cert.pem")
  set(DORVO_TEST_KEY "${DORVO_TEST_CERT_DIR}/key.pem")
  if(NOT EXISTS ${DORVO_TEST_CERT})
    file(MAKE_DIRECTORY ${DORVO_TEST_CERT_DIR})
    execute_process(
      COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 3650
              -keyout ${DORVO_TEST_KEY} -out ${DORVO_TEST_CERT}
              -subj /CN=localhost
              -addext "subjectAltName=DNS:localhost,DNS:*.localhost,DNS:second.localhost,IP:127.0.0.1"
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not make the test certificate with openssl (Debian package openssl)")
    endif()
  endif()
  set(DORVO_TEST_BUILD_VALUE 1)
else()
  set(DORVO_TEST_CERT "")
  set(DORVO_TEST_KEY "")
  set(DORVO_TEST_BUILD_VALUE 0)
endif()

# The public web-platform-tests data that the URL and URL-pattern tests read,
# kept in the repository (tests/data/wpt, with its source and licence).
set(DORVO_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")
foreach(_f url/resources/urltestdata.json url/resources/toascii.json url/resources/IdnaTestV2.json
           urlpattern/resources/urlpatterntestdata.json)
  if(DORVO_BUILD_TESTS AND NOT EXISTS "${DORVO_TESTDATA_DIR}/wpt/${_f}")
    message(FATAL_ERROR "test data file missing: ${DORVO_TESTDATA_DIR}/wpt/${_f}")
  endif()
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/settings.h.in
               ${PROJECT_BINARY_DIR}/generated/dorvo/settings.h @ONLY)
add_library(dorvo_settings INTERFACE)
add_library(dorvo::settings ALIAS dorvo_settings)
target_include_directories(dorvo_settings INTERFACE ${PROJECT_BINARY_DIR}/generated)
