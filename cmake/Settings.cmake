# Compile-time settings of the program. The program reads no configuration file.
set(QOR_SERVICE_ORIGIN "https://qorapp.example" CACHE STRING "https origin of the service's web application")
set(QOR_STAGING_ORIGIN "https://staging.qorapp.example" CACHE STRING "https origin of the staging service")
set(QOR_IDENTIFIER "com.zarvon.qor" CACHE STRING "reverse-domain application identifier")
set(QOR_SUPPORT_EMAIL "support@qorapp.example" CACHE STRING "support e-mail address")
set(QOR_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzFCMTRBRjJDNkE4Q0EyMgpSV1FpeXFqRzhrcXh3Zjd6RWR6eVdJamdGMDdKSzFnanhSVXMvcW1oeE9HM1ZpeEpjUmt2c2diaQo="
    CACHE STRING "minisign public key of the updater (base64 of the key file)")
set(QOR_UPDATER_CA_FILE "" CACHE STRING
    "test builds only: a PEM file the updater trusts in place of the system's certificates")
set(QOR_PRODUCT_TAGLINE "Your team, one window away" CACHE STRING "product tagline of the package description")
set(QOR_DRIVER_INSTALL_URL "https://qorapp.example/driver/install.ps1" CACHE STRING "Cua Driver install-script location")
set(QOR_DRIVER_INSTALL_SHA256 "" CACHE STRING "SHA-256 (hex) of the Cua Driver install script; empty refuses to run it")
set(QOR_SERVICE_INSTALL_SHA256 "" CACHE STRING "SHA-256 (hex) of the service's install script; empty refuses to run it")

# Test builds: the updater trusts a key pair made here by minisign and the update test service's
# certificate (written by the end-to-end test to the path below). Never on for a release.
option(QOR_UPDATER_TEST_KEYS "test builds: updater key pair and service certificate made for the tests" OFF)
if(QOR_UPDATER_TEST_KEYS)
  set(QOR_UPDATER_TEST_DIR ${CMAKE_BINARY_DIR}/updater-test)
  # minisign writes the key id in its comment without leading zeros; a pair whose id has one is made
  # again, so that the comment names the id in full as key files usually do.
  foreach(attempt RANGE 16)
    if(EXISTS ${QOR_UPDATER_TEST_DIR}/minisign.key)
      file(STRINGS ${QOR_UPDATER_TEST_DIR}/minisign.pub key_comment LIMIT_COUNT 1)
      if(key_comment MATCHES "public key [0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]$")
        break()
      endif()
    endif()
    file(MAKE_DIRECTORY ${QOR_UPDATER_TEST_DIR})
    execute_process(COMMAND minisign -G -W -f -p ${QOR_UPDATER_TEST_DIR}/minisign.pub
                            -s ${QOR_UPDATER_TEST_DIR}/minisign.key
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  execute_process(COMMAND base64 -w0 ${QOR_UPDATER_TEST_DIR}/minisign.pub
                  OUTPUT_VARIABLE QOR_UPDATER_PUBKEY COMMAND_ERROR_IS_FATAL ANY)
  set(QOR_UPDATER_CA_FILE ${QOR_UPDATER_TEST_DIR}/service-cert.pem)
endif()

set(QOR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${QOR_GENERATED_DIR}/build_settings.hpp @ONLY)
