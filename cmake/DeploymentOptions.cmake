# Values an operator sets when building the launcher for a game server. The shipped
# launcher has no run-time override: players cannot be pointed at another server.
set(PELLWICK_UPDATE_HOST "127.0.0.1" CACHE STRING "Host name of the update server")
set(PELLWICK_UPDATE_PORT "80" CACHE STRING "TCP port of the update server")
set(PELLWICK_NEWS_PAGE "127.0.0.1/launcher" CACHE STRING "News page shown in the launcher, host + /launcher, no scheme")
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
if(NOT PELLWICK_UPDATE_PORT MATCHES "^[0-9]+$" OR PELLWICK_UPDATE_PORT GREATER 65535 OR PELLWICK_UPDATE_PORT LESS 1)
    message(FATAL_ERROR "PELLWICK_UPDATE_PORT must be a TCP port number")
endif()
