# The libraries of the Windows cross build. The header-only ones (Boost, nlohmann::json, fmt) are
# this machine's Debian headers, offered from a folder that holds only them: /usr/include itself
# on the include path would put glibc's headers before mingw-w64's. The compiled ones are the
# static Windows builds that scripts/mingw-deps installs into VELLUMO_MINGW_DEPS.
# Included from the top level, so every imported target here is seen by the whole tree; the
# folders' own find_package calls then find these packages already found.
set(VELLUMO_MINGW_DEPS "" CACHE PATH "Prefix of the Windows libraries that scripts/mingw-deps built")
if(NOT IS_DIRECTORY "${VELLUMO_MINGW_DEPS}/lib")
  message(FATAL_ERROR "VELLUMO_MINGW_DEPS (\"${VELLUMO_MINGW_DEPS}\") is not a prefix of "
    "scripts/mingw-deps: configure with -DVELLUMO_MINGW_DEPS=\"$(scripts/mingw-deps)\"")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${VELLUMO_MINGW_DEPS}")

# Header-only packages: an interface target on the headers folder, and a package configuration
# that find_package takes first (the redirects folder), versioned by the native package's own
# version file.
set(vellumo_debian_headers "${CMAKE_BINARY_DIR}/debian-headers")
file(MAKE_DIRECTORY "${vellumo_debian_headers}")
function(vellumo_header_package package target header_dir native_version_file)
  file(CREATE_LINK "/usr/include/${header_dir}" "${vellumo_debian_headers}/${header_dir}" SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${vellumo_debian_headers}")
  string(TOLOWER "${package}" lower)
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config.cmake"
    "# ${target} is defined by cmake/mingw-libraries.cmake.\n")
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config-version.cmake"
    "include(\"${native_version_file}\")\n")
endfunction()
file(GLOB boost_version_file /usr/lib/*/cmake/Boost-*/BoostConfigVersion.cmake)
file(GLOB fmt_version_file /usr/lib/*/cmake/fmt/fmt-config-version.cmake)
vellumo_header_package(Boost Boost::headers boost "${boost_version_file}")
vellumo_header_package(fmt fmt::fmt fmt "${fmt_version_file}")
vellumo_header_package(nlohmann_json nlohmann_json::nlohmann_json nlohmann
  /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
# Asio's sockets and its accepts (AcceptEx) on Windows.
set_target_properties(Boost::headers PROPERTIES INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# Static libraries: their users must not expect DLL imports, and link what they link.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
# The static libcurl and libarchive are the only ones of this build, so every target compiles with
# their definitions: the targets that share the subsystems' precompiled header must define what it
# was built with, whichever of the two they link.
add_compile_definitions(CURL_STATICLIB LIBARCHIVE_STATIC)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB bcrypt)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
set_property(TARGET ICU::i18n APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)
