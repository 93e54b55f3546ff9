# Values an operator sets when building the launcher for a game server. The shipped
# launcher has no run-time override: players cannot be pointed at another server.
set(PELLWICK_UPDATE_HOST "127.0.0.1" CACHE STRING "Host name of the update server")
set(PELLWICK_UPDATE_SCHEME "http" CACHE STRING "How the update server is reached: http or https")
set_property(CACHE PELLWICK_UPDATE_SCHEME PROPERTY STRINGS http https)
set(PELLWICK_UPDATE_PORT "" CACHE STRING "TCP port of the update server; empty: 80 for http, 443 for https")
set(PELLWICK_UPDATE_MIRRORS "" CACHE STRING
    "Base addresses of mirrors after the update server, a ;-list of http[s]://host[:port][/path]; empty: none")
set(PELLWICK_UPDATE_CA "" CACHE FILEPATH
    "PEM file of the only CA trusted for the update server over https; empty: the system's CAs")
set(PELLWICK_UPDATE_MIRRORS_CA "system" CACHE STRING
    "How https mirrors are trusted: system (the system's CAs) or pinned (the CA of PELLWICK_UPDATE_CA, as the update server)")
set_property(CACHE PELLWICK_UPDATE_MIRRORS_CA PROPERTY STRINGS system pinned)
set(PELLWICK_RELEASE_KEY "" CACHE STRING
    "The operator's minisign public keys, a ;-list (each the base64 line of its .pub file, or the .pub file); any one verifies; empty: releases are not signed")
set(PELLWICK_NEWS_PAGE "127.0.0.1/launcher" CACHE STRING
    "News page shown in the launcher: host + /launcher (fetched over http), or a full http:// or https:// address")
set(PELLWICK_HOME_PAGE "http://127.0.0.1/" CACHE STRING "Game home page, full address ending in /")
set(PELLWICK_DONATE_PAGE "http://127.0.0.1/donate" CACHE STRING "Server page on a social network, full address")
set(PELLWICK_REGISTER_PAGE "http://127.0.0.1/register" CACHE STRING "Game group on a social network, full address")
set(PELLWICK_INSTANCE_KEY "6f1c2a9e-4b7d-4e35-9a0c-8d2f5b3e71a4" CACHE STRING
    "GUID naming the single-instance lock of a game folder")

# CMake's regular expressions have no {n}: spell the GUID's groups out.
string(REPEAT "[0-9a-f]" 4 _hex4)
string(REPEAT "[0-9a-f]" 8 _hex8)
string(REPEAT "[0-9a-f]" 12 _hex12)
if(NOT PELLWICK_INSTANCE_KEY MATCHES "^${_hex8}-${_hex4}-${_hex4}-${_hex4}-${_hex12}$")
    message(FATAL_ERROR "PELLWICK_INSTANCE_KEY must be a lower-case GUID")
endif()
# The host alone: a scheme, port or path written into it would be compiled into every request
# ("http://https://...:80/zeph2/..."), which no server answers.
if(NOT PELLWICK_UPDATE_HOST MATCHES "^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])$")
    message(FATAL_ERROR "PELLWICK_UPDATE_HOST must be a host name or address alone (\"updates.example.org\"), "
                        "not \"${PELLWICK_UPDATE_HOST}\": set the scheme with PELLWICK_UPDATE_SCHEME and the port "
                        "with PELLWICK_UPDATE_PORT; the path is always /zeph2/")
endif()
if(NOT PELLWICK_UPDATE_SCHEME MATCHES "^(http|https)$")
    message(FATAL_ERROR "PELLWICK_UPDATE_SCHEME must be http or https")
endif()
if(NOT PELLWICK_UPDATE_MIRRORS_CA MATCHES "^(system|pinned)$")
    message(FATAL_ERROR "PELLWICK_UPDATE_MIRRORS_CA must be system or pinned")
endif()
if(PELLWICK_UPDATE_MIRRORS_CA STREQUAL "pinned" AND PELLWICK_UPDATE_CA STREQUAL "")
    message(FATAL_ERROR "PELLWICK_UPDATE_MIRRORS_CA=pinned trusts the CA of PELLWICK_UPDATE_CA, which is not set")
endif()
if(PELLWICK_UPDATE_MIRRORS_CA STREQUAL "pinned")
    set(PELLWICK_UPDATE_MIRRORS_PINNED true)
else()
    set(PELLWICK_UPDATE_MIRRORS_PINNED false)
endif()
# The news page may name its scheme; without one it is fetched over http, as it always was.
if(PELLWICK_NEWS_PAGE MATCHES "^https?://")
    set(PELLWICK_NEWS_PAGE_URL "${PELLWICK_NEWS_PAGE}")
elseif(PELLWICK_NEWS_PAGE MATCHES "://")
    message(FATAL_ERROR "PELLWICK_NEWS_PAGE: \"${PELLWICK_NEWS_PAGE}\" names a scheme other than http or https")
else()
    set(PELLWICK_NEWS_PAGE_URL "http://${PELLWICK_NEWS_PAGE}")
endif()
set(PELLWICK_UPDATE_PORT_NUMBER "${PELLWICK_UPDATE_PORT}")
if(PELLWICK_UPDATE_PORT_NUMBER STREQUAL "")
    if(PELLWICK_UPDATE_SCHEME STREQUAL "https")
        set(PELLWICK_UPDATE_PORT_NUMBER 443)
    else()
        set(PELLWICK_UPDATE_PORT_NUMBER 80)
    endif()
endif()
if(NOT PELLWICK_UPDATE_PORT_NUMBER MATCHES "^[0-9]+$" OR PELLWICK_UPDATE_PORT_NUMBER GREATER 65535
   OR PELLWICK_UPDATE_PORT_NUMBER LESS 1)
    message(FATAL_ERROR "PELLWICK_UPDATE_PORT must be a TCP port number")
endif()

# Mirrors hold copies of the game files: every entry must be a plain base address, since a
# mistyped one dropped silently would leave the operator believing in a mirror that is not used.
# The launcher reads the same list again (MirrorList) with the rules a published list follows.
set(PELLWICK_UPDATE_MIRRORS_TEXT "")
set(_mirror_count 0)
foreach(_mirror IN LISTS PELLWICK_UPDATE_MIRRORS)
    string(STRIP "${_mirror}" _mirror)
    if(NOT _mirror MATCHES "^https?://([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(:([0-9]+))?(/[A-Za-z0-9._~%/-]*)?$")
        message(FATAL_ERROR "PELLWICK_UPDATE_MIRRORS: \"${_mirror}\" is not a base address "
                            "http[s]://host[:port][/path] (no user, query or fragment)")
    endif()
    if(NOT "${CMAKE_MATCH_4}" STREQUAL "" AND (CMAKE_MATCH_4 LESS 1 OR CMAKE_MATCH_4 GREATER 65535))
        message(FATAL_ERROR "PELLWICK_UPDATE_MIRRORS: \"${_mirror}\" has no valid TCP port")
    endif()
    math(EXPR _mirror_count "${_mirror_count} + 1")
    string(APPEND PELLWICK_UPDATE_MIRRORS_TEXT "${_mirror}\\n")
endforeach()
if(_mirror_count GREATER 16)
    message(FATAL_ERROR "PELLWICK_UPDATE_MIRRORS: at most 16 mirrors")
endif()

# The CA is compiled in, so the launcher trusts exactly what the operator built it with.
set(PELLWICK_UPDATE_CA_PEM "")
if(NOT PELLWICK_UPDATE_CA STREQUAL "")
    if(NOT PELLWICK_UPDATE_SCHEME STREQUAL "https")
        message(FATAL_ERROR "PELLWICK_UPDATE_CA is used only with PELLWICK_UPDATE_SCHEME=https")
    endif()
    if(NOT EXISTS "${PELLWICK_UPDATE_CA}" OR IS_DIRECTORY "${PELLWICK_UPDATE_CA}")
        message(FATAL_ERROR "PELLWICK_UPDATE_CA: no file \"${PELLWICK_UPDATE_CA}\"")
    endif()
    file(READ "${PELLWICK_UPDATE_CA}" PELLWICK_UPDATE_CA_PEM)
    if(NOT PELLWICK_UPDATE_CA_PEM MATCHES "-----BEGIN CERTIFICATE-----")
        message(FATAL_ERROR "PELLWICK_UPDATE_CA must be a PEM file holding a CA certificate")
    endif()
    if(PELLWICK_UPDATE_CA_PEM MATCHES "\\)pem\"")
        message(FATAL_ERROR "PELLWICK_UPDATE_CA holds text that cannot be compiled in")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PELLWICK_UPDATE_CA}")
endif()

# A minisign public key is "Ed", an 8-byte key id and a 32-byte Ed25519 key: 42 bytes, 56 base64
# characters without padding, of which the first two are always "RW". Several keys may be
# given, so that a launcher knowing the old and the new key carries players over a rotation.
string(REPEAT "[A-Za-z0-9+/]" 53 _b64x53)
set(PELLWICK_RELEASE_KEY_LINE "")
set(_release_keys "")
foreach(_key IN LISTS PELLWICK_RELEASE_KEY)
    string(STRIP "${_key}" _key)
    if(_key STREQUAL "")
        continue()
    endif()
    if(EXISTS "${_key}" AND NOT IS_DIRECTORY "${_key}")
        file(STRINGS "${_key}" _keylines REGEX "^RW")
        list(LENGTH _keylines _keycount)
        if(NOT _keycount EQUAL 1)
            message(FATAL_ERROR "PELLWICK_RELEASE_KEY: \"${_key}\" is not a minisign public key file")
        endif()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_key}")
        string(STRIP "${_keylines}" _key)
    endif()
    if(NOT _key MATCHES "^RW[QRST]${_b64x53}$")
        message(FATAL_ERROR "PELLWICK_RELEASE_KEY: \"${_key}\" is not a minisign Ed25519 public key (the line "
                            "starting with \"RW\" in the .pub file that minisign -G wrote), nor such a file")
    endif()
    list(APPEND _release_keys "${_key}")
endforeach()
list(REMOVE_DUPLICATES _release_keys)
list(JOIN _release_keys "\\n" PELLWICK_RELEASE_KEY_LINE)

# libsodium checks signed releases. It is optional so that builds without it still produce a
# launcher, but a launcher built with a release key must be able to check it. A Windows cross
# build finds the static one scripts/windows-sodium.sh makes when its prefix is in
# CMAKE_PREFIX_PATH. The test build links the library, so a library meant for another system
# than the one being built for (the Linux one, found by the same pkg-config) is not taken.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(SODIUM QUIET IMPORTED_TARGET libsodium)
endif()
if(SODIUM_FOUND)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_INCLUDES ${SODIUM_INCLUDE_DIRS})
    set(CMAKE_REQUIRED_LIBRARIES ${SODIUM_LINK_LIBRARIES})
    if(WIN32)
        list(APPEND CMAKE_REQUIRED_LIBRARIES advapi32)
    endif()
    check_cxx_source_compiles("#include <sodium.h>
        int main() { return sodium_init() < 0 || crypto_sign_ed25519_BYTES != 64; }" PELLWICK_HAVE_SODIUM)
    unset(CMAKE_REQUIRED_INCLUDES)
    unset(CMAKE_REQUIRED_LIBRARIES)
else()
    set(PELLWICK_HAVE_SODIUM OFF)
endif()
if(NOT PELLWICK_RELEASE_KEY_LINE STREQUAL "" AND NOT PELLWICK_HAVE_SODIUM)
    message(FATAL_ERROR "PELLWICK_RELEASE_KEY needs libsodium (Debian: libsodium-dev), found by pkg-config, "
                        "to check signed releases; it was not found for this build")
endif()

# The settings compiled into the launcher, also as a block of text in the image itself, so
# that the operators' tool can tell which server and keys a launcher it is about to publish
# was built for (tools: launchersettings). Lists are space-separated; a value never holds a line end.
set(_ca_digest "")
if(NOT PELLWICK_UPDATE_CA STREQUAL "")
    file(SHA256 "${PELLWICK_UPDATE_CA}" _ca_digest)
endif()
string(REPLACE ";" " " _settings_keys "${_release_keys}")
set(_settings_mirrors "")
foreach(_mirror IN LISTS PELLWICK_UPDATE_MIRRORS)
    string(STRIP "${_mirror}" _mirror)
    string(APPEND _settings_mirrors " ${_mirror}")
endforeach()
string(STRIP "${_settings_mirrors}" _settings_mirrors)
set(PELLWICK_SETTINGS_TEXT "PELLWICK-SETTINGS-v1\\n")
foreach(_pair
        "version=${PROJECT_VERSION}"
        "update_scheme=${PELLWICK_UPDATE_SCHEME}"
        "update_host=${PELLWICK_UPDATE_HOST}"
        "update_port=${PELLWICK_UPDATE_PORT_NUMBER}"
        "update_mirrors=${_settings_mirrors}"
        "update_ca_file_sha256=${_ca_digest}"
        "release_keys=${_settings_keys}"
        "news_page=${PELLWICK_NEWS_PAGE_URL}")
    string(REPLACE "\\" "\\\\" _pair "${_pair}")
    string(REPLACE "\"" "\\\"" _pair "${_pair}")
    string(APPEND PELLWICK_SETTINGS_TEXT "${_pair}\\n")
endforeach()
string(APPEND PELLWICK_SETTINGS_TEXT "PELLWICK-SETTINGS-END\\n")
