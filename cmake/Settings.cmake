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

set(QOR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${QOR_GENERATED_DIR}/build_settings.hpp @ONLY)
